// The desktop stream through the real service and its desktop agent process, on the shared
// seeded scenes (scene_bench.sh with SERVICE=1, beside a VNC server on the same display).
//
// A private machine is emulated below a temporary system root: the bench's user is logged on to
// the console session at the scene's X display, and `kelto_all_in_one --service` (a hard link of
// the built executable in a temporary folder, with its host settings beside it) serves it; for
// each client the service starts a desktop agent as its own process in that session. The client
// is the project's own client side in this process: an SRP login over an encrypted channel on
// 127.0.0.1 on a thread of its own, decoding every video packet into its picture.
//
// Scene mode (default): per encoder one client connects and plays every scene. For every
// (encoder, scene) one JSON line on stdout:
//   bytes_per_s        bytes the client received in the scene and a one-second frozen tail
//   psnr_db            the client's picture at the end of the tail against the frozen screen
//   sharp_after_s      time from the freeze until the picture reached sharp_db (zstd:
//                      identical); null when it did not within --sharp-wait seconds (or the
//                      longer KELTO_BENCH_FOLLOW_SECONDS)
//   sharp_db           the quality taken as sharp: 38 dB, or what --sharp-db gives for the
//                      encoder and scene
//   psnr_final_db      the picture at the end of the wait
//   psnr_followed_db   the picture when it was sharp, or at the end of the follow (see runScene)
//   screen_still_after_s, screen_moved   when the frozen screen stood still (the truth is taken
//                      then), whether it changed after that
//   last_packet_after_s  the last video packet, from the freeze
//   screen_stopped_after_s  the earliest the screen itself can have stopped: the start of the
//                      last capture that still saw another screen (0: the freeze)
//   sharp_after_stop_s sharp_after_s from the screen's own stop
//   screen             a digest of the frozen screen's pixels (which picture a scene ended on)
//   psnr_timeline      every change of the picture's PSNR from the freeze, as [s, dB]
//   pss_*_kb           proportional set size of the service and its desktop agents together
// and per encoder one "memory" line: idle (no client yet), peak and end of the scroll scene,
// after the client left.
//
// Session mode (--sessions N): the scroll scene plays while N clients in a row each connect,
// watch it for --session-seconds and leave; the memory after each is printed, then the ratio of
// the end figure to the idle one. Memory 5 s after the last client above 1.10x the idle figure
// is a failure (exit status 3, "FAIL" on stderr): what a session leaves behind. With
// Every process of the executable is also followed on its own over the sessions (with
// --churn-seconds S instead of N: as many sessions as fit into S seconds), and one that grew by
// more than 1 MB and 2 % from after the first session to after the last is a failure as well.
//
// Viewers mode (--viewers N): while the scroll scene plays, per encoder one client watches for
// --session-seconds, then N at once; one "viewers" line with the peak and mean memory of each,
// and what each viewer beyond the first adds. More than 8 MB is a failure (exit status 3); a
// viewer that gets no picture while the memory is sampled fails the run (exit status 1). With
// KELTO_BENCH_HOLD_SECONDS set, the service is kept that long after the end figure, for a look
// at its heap.
//
// Latency mode (--latency N): in --turns turns, per encoder, x0vncserver (--x0vncserver) is
// started on the display and read by a small RFB viewer (ZRLE, or raw with --rfb-encoding raw),
// then a client of the service connects with the encoder; for each, N character-sized changes
// and N whole-screen changes are drawn on the root window and timed from the X request's
// completion to the first decoded picture that shows them. One JSON line per turn, then a table
// of the medians with the ratios against x0vncserver and PASS/FAIL against the goals (exit
// status 3 when a goal fails).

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

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUser[] = "bench";
constexpr char kPassword[] = "Bench12345";
constexpr double kSharpDb = 38.0;
// Memory once every client has left, against the idle figure: above it a session left memory
// behind.
constexpr double kEndOverIdleLimit = 1.10;
// Growth of any one process over a churn, from after the first session to after the last: above
// both it kept something of each session.
constexpr int64_t kChurnGrowthLimitKb = 1024;
constexpr double kChurnGrowthLimitRatio = 0.02;
// The frozen screen is taken once two captures this far apart are identical, waiting at most
// the tail and kStillScreenWait after the freeze.
constexpr double kStillScreenStep = 0.1;
constexpr double kStillScreenWait = 5.0;
// What each viewer of the screen beyond the first may add to the service and agent.
constexpr int64_t kFurtherViewerLimitKb = 8 * 1024;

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

double sharpDb(const Options& options, const QString& encoder, const QString& scene)
{
    return options.sharp_db.value(encoder + QLatin1Char(':') + scene,
                                  options.sharp_db.value(encoder, kSharpDb));
}

void say(const char* format, const QString& text)
{
    std::fprintf(stderr, "[service_scene_bench] ");
    std::fprintf(stderr, format, qPrintable(text));
    std::fprintf(stderr, "\n");
}

bool waitFor(const std::function<bool()>& done, int timeout_ms)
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

void sleepFor(double seconds)
{
    waitFor([]() { return false; }, int(seconds * 1000));
}

uint16_t freePort()
{
    return base::testing::freeListenPorts();
}

bool writeJson(const QString& path, const QJsonObject& object)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(object).toJson());
    return file.commit();
}

QJsonValue decibels(double value)
{
    if (std::isnan(value))
        return QJsonValue(QJsonValue::Null);
    return std::isinf(value) ? QJsonValue(QStringLiteral("lossless")) : QJsonValue(std::round(value * 100) / 100);
}

// ------------------------------------------------------------------------------------------
// Memory of the service and its desktop agents.

QByteArray readProc(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

int64_t pssKb(int pid)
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
    // Every process of the executable: pid -> (role, PSS kB).
    std::map<int, std::pair<QString, int64_t>> processes;
    int64_t total() const { return service_kb + agents_kb; }
};

// Every process that runs |executable| (the bench's own hard link of it).
Memory measureMemory(const QString& executable)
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
            memory.processes[pid] = { QStringLiteral("service"), kb };
        }
        else if (args.contains("--channel_id") && !args.contains("--file-transfer"))
        {
            memory.agents_kb += kb;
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
void keepMemoryMaps(const QString& executable, const QString& directory, const QString& tag)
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

QJsonObject memoryJson(const Memory& memory)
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
    void keepMemoryMaps(const QString& tag) const { ::keepMemoryMaps(executable_, options_.log_dir, tag); }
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

// ------------------------------------------------------------------------------------------
// A desktop client that decodes every packet.

// KELTO_BENCH_CLIENT_NICE: the nice value of the threads that receive, decode and look at the
// picture, e.g. the service's own beside a CPU hog, so that what is measured is the host and not
// a viewer starved on the host's machine (a real viewer has a machine of its own). Sets the
// calling thread's; returns its value before, or nothing when the variable is not set.
std::optional<int> setClientPriority()
{
    bool given = false;
    const int nice = qEnvironmentVariableIntValue("KELTO_BENCH_CLIENT_NICE", &given);
    if (!given)
        return std::nullopt;
    const id_t thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int before = ::getpriority(PRIO_PROCESS, thread);
    if (errno != 0)
        return std::nullopt;
    if (::setpriority(PRIO_PROCESS, thread, nice) != 0)
    {
        std::fprintf(stderr, "[service_scene_bench] a client thread keeps its priority: %s\n", std::strerror(errno));
        return std::nullopt;
    }
    return before;
}

class Client
{
public:
    Client()
    {
        thread_.start();
        context_.moveToThread(&thread_);
        QMetaObject::invokeMethod(&context_, []() { setClientPriority(); }, Qt::BlockingQueuedConnection);
    }

    ~Client()
    {
        QMetaObject::invokeMethod(&context_, [this]() {
            delete channel_;
            channel_ = nullptr;
            context_.moveToThread(QCoreApplication::instance()->thread());
        }, Qt::BlockingQueuedConnection);
        thread_.stop();
    }

    // Logs in, configures |encoding| and waits for a whole picture of |screen|.
    bool connect(uint16_t port, proto::desktop::VideoEncoding encoding, const QSize& screen)
    {
        decoder_ = base::VideoDecoder::create(encoding);
        if (!decoder_)
            return false;
        QMetaObject::invokeMethod(&context_, [this, port]() {
            auto* authenticator = new base::ClientAuthenticator();
            authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
            authenticator->setUserName(QLatin1String(kUser));
            authenticator->setPassword(QLatin1String(kPassword));
            authenticator->setSessionType(proto::peer::SESSION_TYPE_DESKTOP_MANAGE);
            channel_ = new base::TcpChannel(authenticator);
            QObject::connect(channel_, &base::TcpChannel::sig_authenticated, channel_, [this]() {
                channel_->resume();
                authenticated_ = true;
            });
            QObject::connect(channel_, &base::TcpChannel::sig_errorOccurred, channel_,
                             [this](base::TcpChannel::ErrorCode) { failed_ = true; });
            QObject::connect(channel_, &base::TcpChannel::sig_messageReceived, channel_,
                             [this](uint8_t, const QByteArray& buffer) { onMessage(buffer); });
            channel_->connectTo(QStringLiteral("127.0.0.1"), port);
        }, Qt::BlockingQueuedConnection);

        if (!waitFor([this]() { return (authenticated_ && capabilities_) || failed_; }, 60000) || failed_)
            return false;

        proto::desktop::ClientToHost message;
        proto::desktop::Config* config = message.mutable_config();
        config->set_flags(proto::desktop::ENABLE_CURSOR_SHAPE | proto::desktop::ENABLE_CLIPBOARD |
                          proto::desktop::DISABLE_EFFECTS | proto::desktop::DISABLE_WALLPAPER);
        config->set_video_encoding(encoding);
        // zstd in the 32-bit format.
        proto::desktop::PixelFormat* format = config->mutable_pixel_format();
        format->set_bits_per_pixel(32);
        format->set_red_max(255);
        format->set_green_max(255);
        format->set_blue_max(255);
        format->set_red_shift(16);
        format->set_green_shift(8);
        format->set_blue_shift(0);
        config->set_compress_ratio(8);
        config->set_audio_encoding(proto::desktop::AUDIO_ENCODING_OPUS);
        const QByteArray buffer = QByteArray::fromStdString(message.SerializeAsString());
        QMetaObject::invokeMethod(&context_, [this, buffer]() { channel_->send(0, buffer); },
                                  Qt::BlockingQueuedConnection);

        return waitFor([this, screen]() {
            QMutexLocker lock(&mutex_);
            return (picture_ && picture_->size() == screen) || failed_;
        }, 60000) && !failed_;
    }

    double bytes() const
    {
        QMutexLocker lock(&mutex_);
        return bytes_;
    }

    int packets() const
    {
        QMutexLocker lock(&mutex_);
        return packets_;
    }

    bool failed() const { return failed_; }

    // Every video packet from now on is written to |path| as one line: arrival (epoch seconds),
    // bytes of the message, whether it announced a size, the area of its dirty rectangles.
    void tracePackets(const QString& path)
    {
        QMutexLocker lock(&mutex_);
        trace_.setFileName(path);
        if (!trace_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            return;
        trace_.write("# epoch\tbytes\tformat\tdirty_area\n");
    }

    // A line of |text| in the trace, e.g. a scene's start and freeze.
    void traceNote(const QString& text)
    {
        QMutexLocker lock(&mutex_);
        if (trace_.isOpen())
            trace_.write(QStringLiteral("# %1\n").arg(text).toUtf8());
    }

    QSize pictureSize() const
    {
        QMutexLocker lock(&mutex_);
        return picture_ ? picture_->size() : QSize();
    }

    // From now on, the time of the first decoded picture that shows |probe| is kept.
    void expect(const bench::ColourProbe& probe)
    {
        QMutexLocker lock(&mutex_);
        probe_ = probe;
        seen_at_.reset();
    }

    std::optional<Clock::time_point> seenAt() const
    {
        QMutexLocker lock(&mutex_);
        return seen_at_;
    }

    Clock::time_point lastPacketAt() const
    {
        QMutexLocker lock(&mutex_);
        return last_packet_at_;
    }

    double psnrAgainst(const base::Frame& truth) const
    {
        QMutexLocker lock(&mutex_);
        if (!picture_ || picture_->size() != truth.size())
            return NAN;
        return bench::psnr(truth, *picture_);
    }

private:
    void onMessage(const QByteArray& buffer)
    {
        proto::desktop::HostToClient message;
        if (!message.ParseFromArray(buffer.constData(), int(buffer.size())))
            return;
        QMutexLocker lock(&mutex_);
        bytes_ += double(buffer.size());
        if (message.has_capabilities())
            capabilities_ = true;
        if (!message.has_video_packet() || message.video_packet().data().empty())
            return;
        const proto::desktop::VideoPacket& packet = message.video_packet();
        last_packet_at_ = Clock::now();
        if (trace_.isOpen())
        {
            qint64 area = 0;
            for (const proto::desktop::Rect& rect : packet.dirty_rect())
                area += qint64(rect.width()) * rect.height();
            trace_.write(QStringLiteral("%1\t%2\t%3\t%4\n")
                             .arg(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0, 0, 'f', 3)
                             .arg(buffer.size()).arg(packet.has_format() ? 1 : 0).arg(area)
                             .toUtf8());
        }
        if (packet.has_format())
        {
            picture_ = base::FrameSimple::create(
                QSize(packet.format().video_rect().width(), packet.format().video_rect().height()));
        }
        if (!picture_ || !decoder_->decode(packet, picture_.get()))
            failed_ = true;
        else if (probe_ && !seen_at_ &&
                 probe_->matches(reinterpret_cast<const uint32_t*>(picture_->frameData()),
                                 picture_->stride() / 4, picture_->size()))
            seen_at_ = Clock::now();
        ++packets_;
    }

    base::Thread thread_{ base::Thread::ASIO_DISPATCHER };
    QObject context_;
    base::TcpChannel* channel_ = nullptr;
    std::unique_ptr<base::VideoDecoder> decoder_;
    std::atomic<bool> authenticated_{ false };
    std::atomic<bool> capabilities_{ false };
    std::atomic<bool> failed_{ false };

    mutable QMutex mutex_;
    std::unique_ptr<base::FrameSimple> picture_;
    std::optional<bench::ColourProbe> probe_;
    std::optional<Clock::time_point> seen_at_;
    Clock::time_point last_packet_at_;
    double bytes_ = 0;
    int packets_ = 0;
    QFile trace_;
};

// ------------------------------------------------------------------------------------------
// The scene player.

QString readLine(QProcess* process, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!process->canReadLine())
    {
        if (deadline.hasExpired() || process->state() != QProcess::Running)
            return QString();
        process->waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 100)));
    }
    return QString::fromUtf8(process->readLine()).trimmed();
}

double epochNow()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

class Player
{
public:
    ~Player() { stop(); }

    // Starts |scene| at |start_epoch| for |duration| seconds; true once it is ready.
    bool start(const Options& options, const QString& scene, double start_epoch, double duration)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start("/usr/bin/python3",
                       { options.scenes_py, "play", "--control", "--display", options.display, "--seed",
                         QString::number(options.seed), "--scene", scene, "--duration", QString::number(duration),
                         "--start-at", QString::number(start_epoch, 'f', 3) });
        if (!process_.waitForStarted(10000))
            return false;
        return readLine(&process_, 60000).startsWith("READY");
    }

    bool waitFrozen(int timeout_ms) { return readLine(&process_, timeout_ms).startsWith("FROZEN"); }

    void stop()
    {
        if (process_.state() != QProcess::Running)
            return;
        process_.write("quit\n");
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000))
        {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

private:
    QProcess process_;
};

void printLine(const QJsonObject& line)
{
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

QSize screenSize(const QString& display)
{
    base::ScreenCapturerGdi capturer(display);
    base::ScreenCapturer::Error error;
    const base::Frame* frame = capturer.captureFrame(&error);
    return frame ? frame->size() : QSize();
}

// Samples the memory every 250 ms until |until|, keeping the peak.
Memory samplePeak(const Service& service, double until_epoch, Memory peak)
{
    while (epochNow() < until_epoch)
    {
        const Memory now = service.memory();
        if (now.total() > peak.total())
            peak = now;
        sleepFor(std::min(0.25, std::max(0.0, until_epoch - epochNow())));
    }
    return peak;
}

bool samePixels(const base::Frame& a, const base::Frame& b)
{
    if (a.size() != b.size())
        return false;
    const size_t row = size_t(a.size().width()) * 4;
    for (int y = 0; y < a.size().height(); ++y)
    {
        if (std::memcmp(a.frameDataAtPos(0, y), b.frameDataAtPos(0, y), row) != 0)
            return false;
    }
    return true;
}

// Names the picture on the screen: a 64-bit FNV-1a of its pixels, in hex.
QString screenDigest(const base::Frame& frame)
{
    uint64_t hash = 14695981039346656037ull;
    for (int y = 0; y < frame.size().height(); ++y)
    {
        const uint8_t* row = frame.frameDataAtPos(0, y);
        for (int i = 0; i < frame.size().width() * 4; ++i)
            hash = (hash ^ row[i]) * 1099511628211ull;
    }
    return QString::number(qulonglong(hash), 16);
}

// The screen once it stands still. Stopping a scene's processes does not stop what the X server
// still holds of theirs, nor the repaints of what they uncovered; with little processor time the
// X server draws them after the stop, so a single capture at the stop can be an older screen than
// the one it settles at. Taken when two captures kStillScreenStep apart are identical, or the
// last one at |until_epoch| (|still_at| stays NaN then). |changing_at| is when the capture before
// the two began, which still saw another screen: the screen stopped after it (NaN when the
// first two captures were alike).
std::unique_ptr<base::FrameSimple> stillScreen(base::ScreenCapturerGdi* capturer, double until_epoch,
                                               double* still_at, double* changing_at)
{
    std::unique_ptr<base::FrameSimple> kept;
    double kept_at = NAN;
    while (true)
    {
        const double started = epochNow();
        base::ScreenCapturer::Error error;
        const base::Frame* frame = capturer->captureFrame(&error);
        if (!frame)
            return kept;
        if (kept && samePixels(*frame, *kept))
        {
            *still_at = epochNow();
            return kept;
        }
        *changing_at = kept_at;
        kept_at = started;
        if (!kept || kept->size() != frame->size())
            kept = base::FrameSimple::create(frame->size());
        kept->copyPixelsFrom(*frame, QPoint(0, 0), QRect(QPoint(0, 0), frame->size()));
        if (epochNow() >= until_epoch)
            return kept;
        sleepFor(kStillScreenStep);
    }
}

bool runScene(const Options& options, Service& service, Client& client, const QString& encoder,
              const QString& scene, Memory* peak_out, Memory* end_out)
{
    const double start_epoch = epochNow() + options.lead;
    Player player;
    if (!player.start(options, scene, start_epoch, options.duration))
    {
        say("the scene %s did not get ready", scene);
        return false;
    }
    // Whatever the start of the scene sent (its windows) settles before the clock starts.
    sleepFor(std::max(0.0, start_epoch - epochNow()));
    const double bytes_before = client.bytes();
    const double freeze_epoch = start_epoch + options.duration;
    const double window_end = freeze_epoch + options.tail;
    client.traceNote(QStringLiteral("scene %1 start %2 freeze %3 end %4")
                         .arg(scene).arg(start_epoch, 0, 'f', 3).arg(freeze_epoch, 0, 'f', 3)
                         .arg(window_end, 0, 'f', 3));

    const Memory peak = samplePeak(service, freeze_epoch, Memory());
    const Memory end = service.memory();
    service.keepMemoryMaps(encoder + QStringLiteral("-") + scene + QStringLiteral("-end"));
    // From the freeze on, this thread looks at the screen and the picture as the client's does;
    // the scene's processes, started before, keep their own priority.
    const std::optional<int> priority_before = setClientPriority();
    auto restorePriority = qScopeGuard([&priority_before]() {
        if (priority_before)
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), *priority_before);
    });
    const bool frozen = player.waitFrozen(int((options.tail + 10) * 1000));
    if (!frozen)
        say("the scene %s did not freeze", scene);
    // The frozen screen, once it stands still (see stillScreen).
    base::ScreenCapturerGdi truth_capturer(options.display);
    double still_at = NAN;
    double changing_at = NAN;
    const std::unique_ptr<base::FrameSimple> truth_frame =
        stillScreen(&truth_capturer, epochNow() + options.tail + kStillScreenWait, &still_at, &changing_at);
    // The screen's own stop: the scene's, or later when the X server still drew after it.
    const double stop_epoch = std::isnan(changing_at) ? freeze_epoch : std::max(freeze_epoch, changing_at);
    const base::Frame* truth = truth_frame.get();

    // The picture is followed from the freeze until it is sharp (or the wait ends). With
    // KELTO_BENCH_FOLLOW_SECONDS longer than the wait, a picture not sharp by then is followed
    // on, which tells a late picture from one that never comes.
    const bool lossless = encoder == "zstd";
    double sharp_after = NAN;
    double at_tail = NAN;
    double at_wait = NAN;
    double bytes_window = NAN;
    double last = NAN;
    const double wait_end = freeze_epoch + std::max(options.sharp_wait, options.tail);
    const double follow_end =
        std::max(wait_end, freeze_epoch + qEnvironmentVariableIntValue("KELTO_BENCH_FOLLOW_SECONDS"));
    const double sharp_db = sharpDb(options, encoder, scene);
    // Every change of the picture's quality from the freeze on, as [seconds, dB or null].
    QJsonArray timeline;
    while (truth)
    {
        const double now = epochNow();
        const double previous = last;
        last = client.psnrAgainst(*truth);
        const bool same = (std::isnan(previous) && std::isnan(last)) || previous == last ||
                          std::abs(previous - last) < 0.01;
        if (timeline.isEmpty() || !same)
            timeline.append(QJsonArray{ std::round((now - freeze_epoch) * 1000) / 1000, decibels(last) });
        const bool sharp = lossless ? std::isinf(last) : last >= sharp_db;
        if (sharp && std::isnan(sharp_after))
            sharp_after = std::max(0.0, now - freeze_epoch);
        if (now >= window_end && std::isnan(bytes_window))
        {
            bytes_window = client.bytes() - bytes_before;
            at_tail = last;
        }
        if (now >= wait_end && std::isnan(at_wait))
            at_wait = last;
        if (now >= follow_end || (!std::isnan(sharp_after) && !std::isnan(bytes_window)))
            break;
        sleepFor(0.05);
    }
    if (std::isnan(bytes_window))
        bytes_window = client.bytes() - bytes_before;
    if (std::isnan(at_wait))
        at_wait = last;
    // Whether the screen still changed after it was taken: then the figures above measured
    // against an older screen.
    bool screen_moved = false;
    if (truth)
    {
        base::ScreenCapturer::Error error;
        const base::Frame* now = truth_capturer.captureFrame(&error);
        screen_moved = !now || !samePixels(*now, *truth);
    }
    const double last_packet_after =
        epochNow() - std::chrono::duration<double>(Clock::now() - client.lastPacketAt()).count() - freeze_epoch;
    player.stop();

    const double window = window_end - start_epoch;
    QJsonObject line{ { "server", "kelto-service" },
                      { "encoding", encoder },
                      { "scene", scene },
                      { "seed", options.seed },
                      { "window_s", window },
                      { "bytes_per_s", std::round(bytes_window / window) },
                      { "psnr_db", decibels(at_tail) },
                      { "lossless", std::isinf(at_tail) },
                      { "sharp_after_s", std::isnan(sharp_after) ? QJsonValue(QJsonValue::Null)
                                                                 : QJsonValue(std::round(sharp_after * 100) / 100) },
                      { "psnr_final_db", decibels(at_wait) },
                      { "psnr_followed_db", decibels(last) },
                      { "sharp_db", lossless ? QJsonValue(QJsonValue::Null) : QJsonValue(sharp_db) },
                      { "picture", QStringLiteral("%1x%2").arg(client.pictureSize().width()).arg(client.pictureSize().height()) },
                      { "packets", client.packets() },
                      { "pss_peak_kb", double(peak.total()) },
                      { "pss_end_kb", double(end.total()) },
                      { "frozen", frozen },
                      { "screen_still_after_s", std::isnan(still_at) ? QJsonValue(QJsonValue::Null)
                                                                     : QJsonValue(std::round((still_at - freeze_epoch) * 100) / 100) },
                      { "screen_moved", screen_moved },
                      { "screen_stopped_after_s", std::round((stop_epoch - freeze_epoch) * 100) / 100 },
                      { "sharp_after_stop_s", std::isnan(sharp_after) ? QJsonValue(QJsonValue::Null)
                                                                      : QJsonValue(std::round(std::max(0.0, sharp_after - (stop_epoch - freeze_epoch)) * 100) / 100) },
                      { "last_packet_after_s", std::round(last_packet_after * 100) / 100 },
                      { "screen", truth ? screenDigest(*truth) : QString() },
                      { "psnr_timeline", timeline },
                      { "failed", client.failed() || !truth } };
    printLine(line);
    if (peak_out)
        *peak_out = peak;
    if (end_out)
        *end_out = end;
    return !client.failed() && truth;
}

Memory settledMemory(const Service& service, double seconds)
{
    sleepFor(seconds);
    return service.memory();
}

int runScenes(const Options& options, Service& service, const QSize& screen)
{
    int rc = 0;
    for (const QString& encoder : options.encoders)
    {
        const Memory idle = settledMemory(service, 2.0);
        service.keepMemoryMaps(encoder + QStringLiteral("-idle"));
        Memory peak;
        Memory end;
        {
            Client client;
            if (!client.connect(service.port(), bench::encodingOf(encoder), screen))
            {
                say("the client did not get a picture with %s", encoder);
                rc = 1;
                continue;
            }
            if (!options.log_dir.isEmpty())
                client.tracePackets(options.log_dir + QStringLiteral("/packets-") + encoder + QStringLiteral(".tsv"));
            for (const QString& scene : options.scenes)
            {
                Memory scene_peak;
                Memory scene_end;
                if (!runScene(options, service, client, encoder, scene, &scene_peak, &scene_end))
                    rc = 1;
                if (scene == "scroll")
                {
                    peak = scene_peak;
                    end = scene_end;
                }
                if (!service.running())
                {
                    say("the service ended during %s", scene);
                    return 1;
                }
            }
        }
        const Memory left = settledMemory(service, 5.0);
        service.keepMemoryMaps(encoder + QStringLiteral("-left"));
        printLine(QJsonObject{ { "kind", "memory" },
                               { "encoding", encoder },
                               { "idle", memoryJson(idle) },
                               { "scroll_peak", memoryJson(peak) },
                               { "scroll_end", memoryJson(end) },
                               { "after_client_left", memoryJson(left) } });
    }
    return rc;
}

int runSessions(const Options& options, Service& service, const QSize& screen)
{
    const QString encoder = options.encoders.value(0, QStringLiteral("vp8"));
    const Memory idle = settledMemory(service, 2.0);
    service.keepMemoryMaps(QStringLiteral("sessions-idle"));
    const double per_session = options.session_seconds + 4.0;
    const double start_epoch = epochNow() + 2.0;
    const double scene_seconds = options.churn_seconds > 0 ? options.churn_seconds * 1.5 + 120
                                                           : options.sessions * per_session * 3 + 60;
    Player player;
    if (!player.start(options, QStringLiteral("scroll"), start_epoch, scene_seconds))
    {
        say("the scroll scene did not get ready", QString());
        return 1;
    }
    sleepFor(std::max(0.0, start_epoch - epochNow()));
    Memory peak;
    QJsonArray after;
    // Per process, its figure after every session.
    std::map<int, std::pair<QString, std::vector<int64_t>>> series;
    int failures = 0;
    int sessions = 0;
    const double churn_end = epochNow() + options.churn_seconds;
    for (int i = 0; options.churn_seconds > 0 ? epochNow() < churn_end : i < options.sessions; ++i)
    {
        ++sessions;
        {
            Client client;
            if (!client.connect(service.port(), bench::encodingOf(encoder), screen))
                ++failures;
            peak = samplePeak(service, epochNow() + options.session_seconds, peak);
        }
        const Memory left = settledMemory(service, 1.0);
        after.append(double(left.total()));
        for (const auto& [pid, figure] : left.processes)
        {
            auto& [role, values] = series[pid];
            role = figure.first;
            values.resize(size_t(i), -1);  // -1: not running after that session.
            values.push_back(figure.second);
        }
        std::fprintf(stderr, "[service_scene_bench] session %d: peak %lld kB, after %lld kB\n", i + 1,
                     static_cast<long long>(peak.total()), static_cast<long long>(left.total()));
        if (!service.running())
            return 1;
    }
    player.stop();
    const Memory end = settledMemory(service, 5.0);
    service.keepMemoryMaps(QStringLiteral("sessions-end"));
    if (const int hold = qEnvironmentVariableIntValue("KELTO_BENCH_HOLD_SECONDS"); hold > 0)
    {
        std::fprintf(stderr, "[service_scene_bench] holding %d s\n", hold);
        sleepFor(hold);
    }
    // Every process that ran from the first session to the last: its growth between the two.
    QJsonArray processes;
    QStringList grown;
    for (const auto& [pid, entry] : series)
    {
        const auto& [role, values] = entry;
        const bool throughout = int(values.size()) == sessions && values.front() >= 0;
        const int64_t first = values.front();
        const int64_t last = values.back();
        const int64_t growth = last - first;
        // Least-squares slope over the sessions it was there for.
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (size_t k = 0; k < values.size(); ++k)
        {
            if (values[k] < 0)
                continue;
            n += 1;
            sx += double(k);
            sy += double(values[k]);
            sxx += double(k) * double(k);
            sxy += double(k) * double(values[k]);
        }
        const double slope = n > 1 && (n * sxx - sx * sx) != 0 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0.0;
        const int64_t end_kb = end.processes.count(pid) ? end.processes.at(pid).second : -1;
        processes.append(QJsonObject{ { "pid", pid },
                                      { "role", role },
                                      { "throughout", throughout },
                                      { "after_first_kb", double(first) },
                                      { "after_last_kb", double(last) },
                                      { "end_kb", double(end_kb) },
                                      { "growth_kb", double(growth) },
                                      { "kb_per_session", std::round(slope * 100) / 100 } });
        std::fprintf(stderr, "[service_scene_bench] %s %d: after the first session %lld kB, after the last %lld kB "
                             "(%+lld kB, %.2f kB a session)%s\n",
                     qPrintable(role), pid, static_cast<long long>(first), static_cast<long long>(last),
                     static_cast<long long>(growth), slope, throughout ? "" : ", not there throughout");
        if (throughout && growth > kChurnGrowthLimitKb && double(growth) > kChurnGrowthLimitRatio * double(first))
            grown.append(QStringLiteral("%1 %2 grew %3 kB (%4 -> %5 kB)").arg(role).arg(pid).arg(growth).arg(first).arg(last));
    }
    printLine(QJsonObject{ { "kind", "sessions" },
                           { "encoding", encoder },
                           { "sessions", sessions },
                           { "seconds", std::round(epochNow() - start_epoch) },
                           { "processes", processes },
                           { "growth_limit_kb", double(kChurnGrowthLimitKb) },
                           { "growth_limit_ratio", kChurnGrowthLimitRatio },
                           { "failed_connections", failures },
                           { "idle", memoryJson(idle) },
                           { "peak", memoryJson(peak) },
                           { "after_each_kb", after },
                           { "end", memoryJson(end) },
                           { "end_over_idle", idle.total() ? double(end.total()) / double(idle.total()) : 0.0 } });
    if (failures)
        return 1;
    int rc = 0;
    for (const QString& text : grown)
    {
        std::fprintf(stderr, "[service_scene_bench] FAIL: over %d sessions the %s\n", sessions, qPrintable(text));
        rc = 3;
    }
    if (double(end.total()) > kEndOverIdleLimit * double(idle.total()))
    {
        std::fprintf(stderr, "[service_scene_bench] FAIL: after %d sessions the service and agent hold %lld kB, "
                             "%.2fx the idle %lld kB (at most %.2fx)\n",
                     options.sessions, static_cast<long long>(end.total()),
                     double(end.total()) / double(std::max<int64_t>(idle.total(), 1)),
                     static_cast<long long>(idle.total()), kEndOverIdleLimit);
        return 3;
    }
    return rc;
}

// Viewers mode: while the scroll scene plays, one client watches, then --viewers of them at
// once; what each viewer beyond the first adds to the service and agent.
int runViewers(const Options& options, Service& service, const QSize& screen)
{
    const double window = std::max(options.session_seconds, 2.0);
    const double start_epoch = epochNow() + 2.0;
    Player player;
    if (!player.start(options, QStringLiteral("scroll"), start_epoch,
                      options.encoders.size() * (window * 2 + 90 + options.viewers * 10) + 60))
    {
        say("the scroll scene did not get ready", QString());
        return 1;
    }
    sleepFor(std::max(0.0, start_epoch - epochNow()));
    int rc = 0;
    for (const QString& encoder : options.encoders)
    {
        const Memory idle = settledMemory(service, 2.0);
        std::vector<std::unique_ptr<Client>> clients;
        int64_t least_packets = std::numeric_limits<int64_t>::max();
        auto watch = [&](int count, Memory* peak, double* mean) {
            while (int(clients.size()) < count)
            {
                clients.push_back(std::make_unique<Client>());
                if (!clients.back()->connect(service.port(), bench::encodingOf(encoder), screen))
                    return false;
            }
            // Whatever the connections cost settles before the window starts.
            sleepFor(1.0);
            std::vector<int64_t> packets_before;
            for (const auto& client : clients)
                packets_before.push_back(int64_t(client->packets()));
            double sum = 0;
            int samples = 0;
            const double until = epochNow() + window;
            while (epochNow() < until)
            {
                const Memory now = service.memory();
                if (now.total() > peak->total())
                    *peak = now;
                sum += double(now.total());
                ++samples;
                sleepFor(0.25);
            }
            *mean = samples ? sum / samples : 0.0;
            // Every viewer goes on getting the scene's pictures: one that shares another's
            // encoder must not be left behind.
            for (size_t i = 0; i < clients.size(); ++i)
            {
                const int64_t got = int64_t(clients[i]->packets()) - packets_before[i];
                least_packets = std::min(least_packets, got);
                if (got <= 0)
                    return false;
            }
            return true;
        };
        Memory one_peak;
        Memory all_peak;
        double one_mean = 0;
        double all_mean = 0;
        const bool ok = watch(1, &one_peak, &one_mean) && watch(options.viewers, &all_peak, &all_mean);
        service.keepMemoryMaps(encoder + QStringLiteral("-viewers"));
        bool failed = !ok;
        for (const auto& client : clients)
            failed = failed || client->failed();
        clients.clear();
        const Memory left = settledMemory(service, 5.0);
        if (failed)
        {
            say("a viewer did not get its pictures with %s", encoder);
            rc = 1;
            continue;
        }
        const int further = std::max(options.viewers - 1, 1);
        const double per_viewer_kb = (double(all_peak.total()) - double(one_peak.total())) / further;
        const double per_viewer_mean_kb = (all_mean - one_mean) / further;
        printLine(QJsonObject{ { "kind", "viewers" },
                               { "encoding", encoder },
                               { "viewers", options.viewers },
                               { "screen", QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()) },
                               { "idle", memoryJson(idle) },
                               { "one_peak", memoryJson(one_peak) },
                               { "all_peak", memoryJson(all_peak) },
                               { "one_mean_kb", std::round(one_mean) },
                               { "all_mean_kb", std::round(all_mean) },
                               { "further_viewer_kb", std::round(per_viewer_kb) },
                               { "further_viewer_mean_kb", std::round(per_viewer_mean_kb) },
                               { "least_viewer_packets", double(least_packets) },
                               { "after_left", memoryJson(left) } });
        if (per_viewer_kb > double(kFurtherViewerLimitKb))
        {
            std::fprintf(stderr, "[service_scene_bench] FAIL: with %s each further viewer adds %.0f kB "
                                 "(at most %lld kB)\n",
                         qPrintable(encoder), per_viewer_kb, static_cast<long long>(kFurtherViewerLimitKb));
            rc = rc ? rc : 3;
        }
        if (!service.running())
            return 1;
    }
    player.stop();
    return rc;
}

// ------------------------------------------------------------------------------------------
// Latency mode: change on the X display -> first decoded picture that shows it, through the
// service and its agent per encoder, and through x0vncserver read by a small RFB viewer of our
// own, in turns.

struct Latencies
{
    std::vector<double> small_ms;
    std::vector<double> full_ms;
    int lost = 0;
};

double medianOf(std::vector<double> values)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString loadAverage()
{
    return QString::fromLatin1(readProc(QStringLiteral("/proc/loadavg"))).section(' ', 0, 2);
}

// A character-sized change (a filled 10 x 16 rectangle) and a whole-screen change, each
// waited for until the viewer's decoded picture shows it. Each change is measured on its own:
// it starts |settle_ms| after the last and once the viewer has received nothing for
// kQuietMs (the sharpening passes of the one before are over), at most kQuietWaitMs.
constexpr int kQuietMs = 400;
constexpr int kQuietWaitMs = 10000;

Latencies measureChanges(base::sys::X11Display* display, const QSize& screen, int count, int settle_ms,
                         const std::function<void(const bench::ColourProbe&)>& expect,
                         const std::function<std::optional<Clock::time_point>()>& seen_at,
                         const std::function<Clock::time_point()>& last_received_at)
{
    Latencies result;
    auto one = [&](const QRect& rect, QRgb colour, const bench::ColourProbe& probe, int settle,
                   std::vector<double>* out) {
        sleepFor(settle / 1000.0);
        waitFor([&]() { return Clock::now() - last_received_at() >= std::chrono::milliseconds(kQuietMs); },
                kQuietWaitMs);
        expect(probe);
        display->fillRectForTesting(rect, colour & 0xFFFFFF);  // Returns after XSync.
        const Clock::time_point start = Clock::now();
        if (!waitFor([&]() { return seen_at().has_value(); }, 5000))
        {
            ++result.lost;
            return;
        }
        out->push_back(std::max(0.0, std::chrono::duration<double, std::milli>(*seen_at() - start).count()));
    };

    const QRect small(screen.width() / 4, screen.height() / 4, 10, 16);
    for (int i = 0; i < count; ++i)
    {
        const QRgb colour = (i % 2) ? qRgb(250, 30, 30) : qRgb(30, 30, 250);
        one(small, colour, bench::ColourProbe{ { { small.center(), colour } } }, settle_ms, &result.small_ms);
    }
    const int w = screen.width(), h = screen.height();
    for (int i = 0; i < count; ++i)
    {
        const QRgb colour = (i % 2) ? qRgb(30, 200, 30) : qRgb(220, 220, 40);
        bench::ColourProbe probe;
        for (const QPoint& point : { QPoint(w / 8, h / 8), QPoint(w * 7 / 8, h / 8), QPoint(w / 2, h / 2),
                                     QPoint(w / 8, h * 7 / 8), QPoint(w * 7 / 8, h * 7 / 8 - 16) })
            probe.points.emplace_back(point, colour);
        one(QRect(QPoint(0, 0), screen), colour, probe, settle_ms, &result.full_ms);
    }
    return result;
}

bool measureX0vncserver(const Options& options, base::sys::X11Display* display, const QSize& screen,
                        Latencies* out)
{
    const uint16_t port = freePort();
    QProcess server;
    server.setStandardOutputFile(QStringLiteral("/dev/null"));
    server.setStandardErrorFile(QStringLiteral("/dev/null"));
    server.start(options.x0vncserver, { "-display", options.display, "-rfbport", QString::number(port),
                                        "-interface", "127.0.0.1", "-localhost", "-SecurityTypes", "None" });
    if (!server.waitForStarted(10000))
    {
        say("%s did not start", options.x0vncserver);
        return false;
    }
    bool ok = false;
    {
        std::unique_ptr<bench::RfbProbe> probe;
        QString error;
        waitFor([&]() {
            probe = std::make_unique<bench::RfbProbe>();
            return probe->connect(port, options.rfb_raw, &error);
        }, 10000);
        if (!probe || !probe->waitForPicture(20000))
        {
            say("no picture from x0vncserver: %s", probe ? probe->error() : error);
        }
        else
        {
            sleepFor(1.0);
            *out = measureChanges(display, screen, options.latency, 300,
                                  [&](const bench::ColourProbe& p) { probe->expect(p); },
                                  [&]() { return probe->seenAt(); },
                                  [&]() { return probe->lastUpdateAt(); });
            ok = !probe->failed();
            if (!ok)
                say("the RFB viewer failed: %s", probe->error());
        }
    }
    server.terminate();
    if (!server.waitForFinished(5000))
    {
        server.kill();
        server.waitForFinished(5000);
    }
    return ok;
}

bool measureKelto(const Options& options, Service& service, base::sys::X11Display* display,
                  const QSize& screen, const QString& encoder, Latencies* out)
{
    Client client;
    if (!client.connect(service.port(), bench::encodingOf(encoder), screen))
    {
        say("the client did not get a picture with %s", encoder);
        return false;
    }
    sleepFor(1.0);
    *out = measureChanges(display, screen, options.latency, 300,
                          [&](const bench::ColourProbe& p) { client.expect(p); },
                          [&]() { return client.seenAt(); },
                          [&]() { return client.lastPacketAt(); });
    return !client.failed();
}

void append(Latencies* to, const Latencies& from)
{
    to->small_ms.insert(to->small_ms.end(), from.small_ms.begin(), from.small_ms.end());
    to->full_ms.insert(to->full_ms.end(), from.full_ms.begin(), from.full_ms.end());
    to->lost += from.lost;
}

QJsonArray toJson(const std::vector<double>& values)
{
    QJsonArray array;
    for (double value : values)
        array.append(std::round(value * 10) / 10);
    return array;
}

QJsonObject latencyJson(const QString& server, const QString& encoder, const Latencies& l)
{
    return QJsonObject{ { "kind", "latency" },
                        { "server", server },
                        { "encoding", encoder },
                        { "small_ms_p50", std::round(medianOf(l.small_ms) * 10) / 10 },
                        { "full_ms_p50", std::round(medianOf(l.full_ms) * 10) / 10 },
                        { "small_n", int(l.small_ms.size()) },
                        { "full_n", int(l.full_ms.size()) },
                        { "lost", l.lost },
                        { "small_ms", toJson(l.small_ms) },
                        { "full_ms", toJson(l.full_ms) },
                        { "loadavg", loadAverage() } };
}

int runLatency(const Options& options, Service& service, const QSize& screen)
{
    std::unique_ptr<base::sys::X11Display> display = base::sys::X11Display::open(options.display);
    if (!display)
    {
        say("cannot open the display %s", options.display);
        return 1;
    }
    const QString load_before = loadAverage();
    // Per encoder: its own changes and x0vncserver's in the turns right before them.
    QMap<QString, Latencies> kelto;
    QMap<QString, Latencies> baseline;
    int rc = 0;
    for (int turn = 0; turn < options.turns; ++turn)
    {
        for (const QString& encoder : options.encoders)
        {
            Latencies vnc;
            if (!measureX0vncserver(options, display.get(), screen, &vnc))
                rc = 1;
            printLine(latencyJson(QStringLiteral("x0vncserver"), encoder, vnc));
            append(&baseline[encoder], vnc);
            Latencies ours;
            if (!measureKelto(options, service, display.get(), screen, encoder, &ours))
                rc = 1;
            printLine(latencyJson(QStringLiteral("kelto-service"), encoder, ours));
            append(&kelto[encoder], ours);
            if (!service.running())
            {
                say("the service ended", QString());
                return 1;
            }
        }
    }

    // The goals: a small change and a whole-screen change at most as late as x0vncserver's
    // (H.265: twice).
    std::printf("\nChange -> decoded picture, medians in ms over %d turns of %d changes per kind "
                "(x0vncserver: the turns right before each encoder's; load average %s -> %s)\n\n",
                options.turns, options.latency, qPrintable(load_before), qPrintable(loadAverage()));
    std::printf("| encoder | small: kelto / x0vncserver ms | ratio | goal | full screen: kelto / x0vncserver ms | ratio | goal | lost |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    int failures = 0;
    for (const QString& encoder : options.encoders)
    {
        const double limit = encoder == "h265" ? 2.0 : 1.0;
        const Latencies& k = kelto[encoder];
        const Latencies& b = baseline[encoder];
        const double small_ratio = medianOf(k.small_ms) / medianOf(b.small_ms);
        const double full_ratio = medianOf(k.full_ms) / medianOf(b.full_ms);
        const bool small_pass = small_ratio <= limit;
        const bool full_pass = full_ratio <= limit;
        failures += !small_pass + !full_pass;
        std::printf("| %s | %.1f / %.1f | %.2fx | <= %.0fx %s | %.1f / %.1f | %.2fx | <= %.0fx %s | %d / %d |\n",
                    qPrintable(encoder), medianOf(k.small_ms), medianOf(b.small_ms), small_ratio, limit,
                    small_pass ? "PASS" : "FAIL", medianOf(k.full_ms), medianOf(b.full_ms), full_ratio, limit,
                    full_pass ? "PASS" : "FAIL", k.lost, b.lost);
    }
    std::fflush(stdout);
    if (rc == 0 && failures > 0)
        rc = 3;
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);

    Options options;
    const QStringList args = application.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2)
    {
        const QString& key = args[i];
        const QString& value = args[i + 1];
        if (key == "--executable")
            options.executable = value;
        else if (key == "--display")
            options.display = value;
        else if (key == "--scenes-py")
            options.scenes_py = value;
        else if (key == "--log-dir")
            options.log_dir = value;
        else if (key == "--scenes")
            options.scenes = value.split(',', Qt::SkipEmptyParts);
        else if (key == "--encoders")
            options.encoders = value.split(',', Qt::SkipEmptyParts);
        else if (key == "--duration")
            options.duration = value.toDouble();
        else if (key == "--sharp-wait")
            options.sharp_wait = value.toDouble();
        else if (key == "--sharp-db")
        {
            for (const QString& entry : value.split(',', Qt::SkipEmptyParts))
            {
                const QStringList parts = entry.split('=');
                bool ok = false;
                const double db = parts.value(1).toDouble(&ok);
                if (parts.size() != 2 || !ok)
                {
                    std::fprintf(stderr, "bad --sharp-db entry %s\n", qPrintable(entry));
                    return 2;
                }
                options.sharp_db.insert(parts[0], db);
            }
        }
        else if (key == "--seed")
            options.seed = value.toInt();
        else if (key == "--sessions")
            options.sessions = std::clamp(value.toInt(), 0, 1000);
        else if (key == "--session-seconds")
            options.session_seconds = value.toDouble();
        else if (key == "--churn-seconds")
            options.churn_seconds = std::clamp(value.toDouble(), 0.0, 24 * 3600.0);
        else if (key == "--viewers")
            options.viewers = std::clamp(value.toInt(), 0, 200);
        else if (key == "--latency")
            options.latency = std::clamp(value.toInt(), 0, 1000);
        else if (key == "--turns")
            options.turns = std::clamp(value.toInt(), 1, 100);
        else if (key == "--x0vncserver")
            options.x0vncserver = value;
        else if (key == "--rfb-encoding")
            options.rfb_raw = value == "raw";
        else
        {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(key));
            return 2;
        }
    }
    if (options.display.isEmpty() || (options.scenes_py.isEmpty() && options.latency == 0))
    {
        std::fprintf(stderr, "usage: kelto_service_scene_bench --display :N --scenes-py PATH [--executable PATH] "
                             "[--log-dir DIR] [--scenes a,b] [--encoders a,b] [--duration S] [--sharp-wait S] "
                             "[--sharp-db enc[:scene]=dB,...] [--seed N] [--sessions N] [--session-seconds S] "
                             "[--churn-seconds S] [--viewers N] "
                             "[--latency N [--turns T] [--x0vncserver PATH] [--rfb-encoding zrle|raw]]\n");
        return 2;
    }
    for (const QString& name : options.encoders)
    {
        if (bench::encodingOf(name) == proto::desktop::VIDEO_ENCODING_UNKNOWN)
        {
            std::fprintf(stderr, "unknown encoder %s\n", qPrintable(name));
            return 2;
        }
    }

    base::ScopedCryptoInitializer crypto;
    if (!crypto.isSucceeded())
        return 1;
    const QSize screen = screenSize(options.display);
    if (screen.isEmpty())
    {
        say("cannot capture the display %s", options.display);
        return 1;
    }

    int rc = 1;
    {
        Service service(options);
        if (service.start())
            rc = options.latency > 0                                     ? runLatency(options, service, screen)
                 : options.viewers > 0                                  ? runViewers(options, service, screen)
                 : options.sessions > 0 || options.churn_seconds > 0 ? runSessions(options, service, screen)
                                                                     : runScenes(options, service, screen);
        else
            say("the service did not start", QString());
        service.keepLogs();
    }
    return rc;
}
