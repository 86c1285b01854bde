// What the service scene bench's modes share: its options, small helpers, the memory of the
// service and its desktop agents, and the service itself on an emulated machine. See
// service_scene_bench.cc for the modes and what they print.

#ifndef BENCH_SERVICE_SCENE_SERVICE_H
#define BENCH_SERVICE_SCENE_SERVICE_H

#include "base/codec/video_decoder.h"
#include "bench/bench_codecs.h"
#include "bench/rfb_probe.h"
#include "base/crypto/scoped_crypto_initializer.h"
#include "base/desktop/frame_simple.h"
#include "base/desktop/screen_capturer_gdi.h"
#include "base/net/tcp_channel.h"
#include "base/peer/client_authenticator.h"
#include "base/peer/user_list.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/scoped_sys_root.h"
#include "base/sys/x11_display.h"
#include "base/testing/free_ports.h"
#include "base/thread.h"
#include "host/system_settings.h"
#include "proto/desktop.pb.h"
#include "relay/settings.h"
#include "router/settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QProcess>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <limits>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

namespace bench::service_scene {

using Clock = std::chrono::steady_clock;

constexpr char kUser[] = "bench";
constexpr char kPassword[] = "Bench12345";
constexpr double kSharpDb = 38.0;

struct Options
{
    QString executable = QStringLiteral(KELTO_ALL_IN_ONE);
    QString display;
    QString scenes_py;
    QString log_dir;
    QStringList scenes = { "scroll", "drag", "slideshow", "idle" };
    QStringList encoders = { "zstd", "vp8", "vp9", "h264", "h265" };
    double duration = 10.0;
    double tail = 1.0;
    double lead = 6.0;
    double sharp_wait = 5.0;
    // "encoder:scene=dB" or "encoder=dB" entries; the rest take kSharpDb.
    QHash<QString, double> sharp_db;
    int seed = 1;
    int sessions = 0;
    double session_seconds = 3.0;
    // Sessions in a row until this many seconds have passed (0: --sessions of them).
    double churn_seconds = 0.0;
    int viewers = 0;
    // Latency mode: changes per kind, encoder and turn (0: off), the VNC server beside it.
    int latency = 0;
    int turns = 3;
    QString x0vncserver = QStringLiteral("/usr/bin/X0tigervnc");
    bool rfb_raw = false;
};

inline double sharpDb(const Options& options, const QString& encoder, const QString& scene)
{
    return options.sharp_db.value(encoder + QLatin1Char(':') + scene,
                                  options.sharp_db.value(encoder, kSharpDb));
}

inline void say(const char* format, const QString& text)
{
    std::fprintf(stderr, "[service_scene_bench] ");
    std::fprintf(stderr, format, qPrintable(text));
    std::fprintf(stderr, "\n");
}

inline bool waitFor(const std::function<bool()>& done, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!done())
    {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(10);
    }
    return true;
}

inline void sleepFor(double seconds)
{
    waitFor([]() { return false; }, int(seconds * 1000));
}

inline uint16_t freePort()
{
    return base::testing::freeListenPorts();
}

inline bool writeJson(const QString& path, const QJsonObject& object)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(object).toJson());
    return file.commit();
}

inline QJsonValue decibels(double value)
{
    if (std::isnan(value))
        return QJsonValue(QJsonValue::Null);
    return std::isinf(value) ? QJsonValue(QStringLiteral("lossless")) : QJsonValue(std::round(value * 100) / 100);
}

inline double epochNow()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

inline void printLine(const QJsonObject& line)
{
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

inline QSize screenSize(const QString& display)
{
    base::ScreenCapturerGdi capturer(display);
    base::ScreenCapturer::Error error;
    const base::Frame* frame = capturer.captureFrame(&error);
    return frame ? frame->size() : QSize();
}

// ------------------------------------------------------------------------------------------
// Memory of the service and its desktop agents.

inline QByteArray readProc(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The nice value of |pid| (its main thread), from the 19th field of /proc/<pid>/stat.
inline QJsonValue niceOf(int pid)
{
    const QByteArray text = readProc(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end_of_name = text.lastIndexOf(')');
    if (end_of_name < 0)
        return QJsonValue(QJsonValue::Null);
    // After the name: state is field 3, nice field 19.
    const QList<QByteArray> fields = text.mid(end_of_name + 2).split(' ');
    bool ok = false;
    const int nice = fields.value(16).toInt(&ok);
    return ok ? QJsonValue(nice) : QJsonValue(QJsonValue::Null);
}

inline int64_t pssKb(int pid)
{
    const QByteArray text = readProc(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    for (const QByteArray& line : text.split('\n'))
    {
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

struct Memory
{
    int64_t service_kb = 0;
    int64_t agents_kb = 0;
    int64_t others_kb = 0;  // Other processes of the executable (e.g. a file agent).
    int agents = 0;
    // Nice values of the service and of an agent (null when none runs).
    QJsonValue service_nice;
    QJsonValue agent_nice;
    // Every process of the executable: pid -> (role, PSS kB).
    std::map<int, std::pair<QString, int64_t>> processes;
    int64_t total() const { return service_kb + agents_kb; }
};

// Every process that runs |executable| (the bench's own hard link of it).
inline Memory measureMemory(const QString& executable)
{
    Memory memory;
    const QString wanted = QFileInfo(executable).canonicalFilePath();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
    {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok)
            continue;
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (exe != wanted)
            continue;
        const QList<QByteArray> args = readProc(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
        const int64_t kb = pssKb(pid);
        if (args.contains("--service"))
        {
            memory.service_kb += kb;
            memory.service_nice = niceOf(pid);
            memory.processes[pid] = { QStringLiteral("service"), kb };
        }
        else if (args.contains("--channel_id") && !args.contains("--file-transfer"))
        {
            memory.agents_kb += kb;
            memory.agent_nice = niceOf(pid);
            ++memory.agents;
            memory.processes[pid] = { QStringLiteral("agent"), kb };
        }
        else
        {
            memory.others_kb += kb;
            memory.processes[pid] = { QStringLiteral("other"), kb };
            static QSet<int> named;
            if (!named.contains(pid))
            {
                named.insert(pid);
                say("also running the executable: %s", QString::fromLocal8Bit(args.join(' ')));
            }
        }
    }
    return memory;
}

// Copies the memory maps of the service and its desktop agents into |directory| as
// <tag>-service-<pid>.smaps and <tag>-agent-<pid>.smaps: where their memory goes, by mapping.
inline void keepMemoryMaps(const QString& executable, const QString& directory, const QString& tag)
{
    if (directory.isEmpty())
        return;
    const QString wanted = QFileInfo(executable).canonicalFilePath();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
    {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok || QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() != wanted)
            continue;
        const QList<QByteArray> args = readProc(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
        const char* role = args.contains("--service")                                             ? "service"
                           : args.contains("--channel_id") && !args.contains("--file-transfer") ? "agent"
                                                                                                  : "other";
        QFile out(QStringLiteral("%1/%2-%3-%4.smaps").arg(directory, tag, QLatin1String(role)).arg(pid));
        if (out.open(QIODevice::WriteOnly))
            out.write(readProc(QStringLiteral("/proc/%1/smaps").arg(pid)));
    }
}

inline QJsonObject memoryJson(const Memory& memory)
{
    return QJsonObject{ { "total_kb", double(memory.total()) },
                        { "service_kb", double(memory.service_kb) },
                        { "agents_kb", double(memory.agents_kb) },
                        { "agents", memory.agents },
                        { "others_kb", double(memory.others_kb) } };
}

// ------------------------------------------------------------------------------------------
// The service on an emulated machine.

class Service
{
public:
    explicit Service(const Options& options) : options_(options) {}

    ~Service()
    {
        if (process_)
        {
            process_->terminate();
            if (!process_->waitForFinished(20000))
                process_->kill();
            process_->waitForFinished(5000);
        }
        if (console_id_ != base::sys::kInvalidSessionId)
            base::sys::EmulatedSessions().logoff(console_id_);
    }

    bool start()
    {
        if (!root_.isValid())
            return false;
        // Beside the built executable, so that a hard link (same file system) can be made; the
        // service keeps its host settings beside itself.
        folder_ = std::make_unique<QTemporaryDir>(QFileInfo(options_.executable).absolutePath() +
                                                  QStringLiteral("/service_scene_XXXXXX"));
        if (!folder_->isValid())
            return false;
        const QString bin = folder_->filePath(QStringLiteral("bin"));
        const QString run = folder_->filePath(QStringLiteral("run"));
        QDir().mkpath(bin);
        QDir().mkpath(run);
        QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        executable_ = bin + QStringLiteral("/kelto_all_in_one");
        if (::link(QFile::encodeName(options_.executable).constData(), QFile::encodeName(executable_).constData()) != 0 &&
            !QFile::copy(options_.executable, executable_))
        {
            say("cannot place the executable in %s", bin);
            return false;
        }

        port_ = freePort();
        host::SystemSettings settings(bin + QStringLiteral("/") + QLatin1String(host::SystemSettings::kFileName));
        settings.setTcpPort(port_);
        // The host would look for updates after five minutes; a bench reaches nothing beyond 127.0.0.1.
        settings.setAutoUpdateEnabled(false);
        settings.setHostEnabled(true);
        settings.setRouterEnabled(false);
        settings.setConnectConfirmationEnabled(false);
        base::UserList users;
        base::User user = base::User::create(QLatin1String(kUser), QLatin1String(kPassword));
        user.sessions = proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
        user.flags = base::User::FLAG_ENABLED;
        users.add(user);
        settings.setUserList(users);
        if (!settings.save())
            return false;
        // Only the ports differ from a clean machine: fixed ports would meet other runs.
        const uint16_t router_port = freePort();
        const QString local = QStringLiteral("127.0.0.1");
        if (!writeJson(router::Settings().filePath(),
                       QJsonObject{ { "port", router_port }, { "listen_interface", local } }) ||
            !writeJson(relay::Settings().filePath(), QJsonObject{ { "router_port", router_port },
                                                                  { "peer_port", freePort() },
                                                                  { "listen_interface", local } }))
        {
            return false;
        }

        const struct passwd* account = ::getpwuid(::geteuid());
        if (!account)
            return false;
        console_id_ = base::sys::EmulatedSessions().add(QString::fromLocal8Bit(account->pw_name), options_.display, false);
        if (console_id_ == base::sys::kInvalidSessionId)
            return false;

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KELTO_SYS_ROOT", root_.path());
        environment.insert("XDG_RUNTIME_DIR", run);
        environment.insert("KELTO_IPC_DIR", run);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.remove("KELTO_LOG_LEVEL");
        process_ = std::make_unique<QProcess>();
        process_->setProcessEnvironment(environment);
        const QString output = options_.log_dir.isEmpty() ? QStringLiteral("/dev/null")
                                                          : options_.log_dir + QStringLiteral("/service_output.txt");
        process_->setStandardOutputFile(output);
        process_->setStandardErrorFile(output, QIODevice::Append);
        process_->start(executable_, { QStringLiteral("--service") });
        if (!process_->waitForStarted(20000))
            return false;
        if (!waitFor([this]() { return log().contains("Host server started successfully"); }, 60000))
        {
            say("the service did not start its host server:\n%s", log().right(4000));
            return false;
        }
        return true;
    }

    // Copies the service's and the agents' logs into the log folder.
    void keepLogs() const
    {
        if (options_.log_dir.isEmpty())
            return;
        for (const char* name : { "log/kelto_service", "log/kelto_agent" })
        {
            const QDir dir(root_.filePath(QLatin1String(name)));
            for (const QFileInfo& info : dir.entryInfoList({ QStringLiteral("*.log") }, QDir::Files, QDir::Name))
                QFile::copy(info.filePath(), options_.log_dir + QStringLiteral("/") + info.fileName());
        }
    }

    QString log() const
    {
        QString text;
        const QDir dir(root_.filePath(QStringLiteral("log/kelto_service")));
        for (const QFileInfo& info : dir.entryInfoList({ QStringLiteral("*.log") }, QDir::Files, QDir::Name))
        {
            QFile file(info.filePath());
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    Memory memory() const { return measureMemory(executable_); }
    void keepMemoryMaps(const QString& tag) const { service_scene::keepMemoryMaps(executable_, options_.log_dir, tag); }
    uint16_t port() const { return port_; }
    bool running() const { return process_ && process_->state() == QProcess::Running; }

private:
    const Options& options_;
    base::sys::ScopedSysRoot root_;
    std::unique_ptr<QTemporaryDir> folder_;
    QString executable_;
    uint16_t port_ = 0;
    uint32_t console_id_ = base::sys::kInvalidSessionId;
    std::unique_ptr<QProcess> process_;
};

} // namespace bench::service_scene

#endif // BENCH_SERVICE_SCENE_SERVICE_H
