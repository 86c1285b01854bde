#include "base/sys/sessions.h"

#include "base/logging.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/logind_sessions.h"
#include "base/sys/sys_root.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <mutex>

namespace base::sys {

namespace {

constexpr int kLogindProbeTimeoutMs = 5000;
// A logind that did not answer is asked again after this time: it may start after the service.
constexpr int kLogindRetryMs = 30000;

struct LogindProbe
{
    std::mutex lock;
    QString program = QStringLiteral("loginctl");
    bool answered = false;
    QElapsedTimer last_failure;
};

LogindProbe& logindProbe()
{
    static LogindProbe probe;
    return probe;
}

} // namespace

// static
bool Sessions::isLogindRunning()
{
    // A folder such as /run/systemd/seats proves nothing (images and containers keep it without a
    // running logind): logind runs when it answers a request.
    LogindProbe& probe = logindProbe();
    std::lock_guard guard(probe.lock);
    if (probe.answered)
        return true;
    if (probe.last_failure.isValid() && !probe.last_failure.hasExpired(kLogindRetryMs))
        return false;

    QProcess loginctl;
    loginctl.start(probe.program, { QStringLiteral("--no-pager"), QStringLiteral("--no-legend"),
                                    QStringLiteral("list-sessions") });
    const bool finished = loginctl.waitForStarted(kLogindProbeTimeoutMs) &&
                          loginctl.waitForFinished(kLogindProbeTimeoutMs);
    if (!finished)
    {
        loginctl.kill();
        loginctl.waitForFinished(1000);
    }
    probe.answered = finished && loginctl.exitStatus() == QProcess::NormalExit && loginctl.exitCode() == 0;
    if (!probe.answered)
    {
        const QString reason = QString::fromLocal8Bit(loginctl.readAllStandardError()).trimmed();
        LOG(INFO) << "logind does not answer (" << (reason.isEmpty() ? loginctl.errorString() : reason) << ")";
        probe.last_failure.start();
    }
    return probe.answered;
}

// static
void Sessions::setLoginctlForTesting(const QString& program)
{
    LogindProbe& probe = logindProbe();
    std::lock_guard guard(probe.lock);
    probe.program = program.isEmpty() ? QStringLiteral("loginctl") : program;
    probe.answered = false;
    probe.last_failure.invalidate();
}

// static
std::unique_ptr<Sessions> Sessions::create()
{
    if (isEmulated())
        return std::make_unique<EmulatedSessions>();
    if (!isLogindRunning())
    {
        static bool logged = false;
        if (!logged)
        {
            logged = true;
            LOG(INFO) << "logind is not running; sessions come from" << EmulatedSessions::filePath();
        }
        return std::make_unique<EmulatedSessions>();
    }
    return std::make_unique<LogindSessions>();
}

QList<SessionChange> sessionChanges(const QList<SessionRecord>& before, const QList<SessionRecord>& after)
{
    auto find = [](const QList<SessionRecord>& records, uint32_t id) -> const SessionRecord* {
        for (const SessionRecord& record : records)
        {
            if (record.id == id)
                return &record;
        }
        return nullptr;
    };
    auto isRemote = [](const SessionRecord& record) { return record.name.startsWith(QLatin1String("remote")); };

    QList<SessionChange> changes;
    for (const SessionRecord& now : after)
    {
        const SessionRecord* old = find(before, now.id);
        const bool active = now.state == SESSION_STATE_ACTIVE;
        if (!old)
        {
            if (active)
                changes.append({ isRemote(now) ? SESSION_EVENT_REMOTE_CONNECT : SESSION_EVENT_CONSOLE_CONNECT, now.id });
            if (!now.user.isEmpty())
                changes.append({ SESSION_EVENT_LOGON, now.id });
            if (now.locked)
                changes.append({ SESSION_EVENT_LOCK, now.id });
            continue;
        }
        if (old->locked != now.locked)
            changes.append({ now.locked ? SESSION_EVENT_LOCK : SESSION_EVENT_UNLOCK, now.id });
        const bool was_active = old->state == SESSION_STATE_ACTIVE;
        if (was_active != active)
        {
            const bool remote = isRemote(now);
            const uint32_t event = active ? (remote ? SESSION_EVENT_REMOTE_CONNECT : SESSION_EVENT_CONSOLE_CONNECT)
                                          : (remote ? SESSION_EVENT_REMOTE_DISCONNECT : SESSION_EVENT_CONSOLE_DISCONNECT);
            changes.append({ event, now.id });
        }
    }
    for (const SessionRecord& old : before)
    {
        if (!find(after, old.id))
            changes.append({ SESSION_EVENT_LOGOFF, old.id });
    }
    return changes;
}

std::optional<QByteArray> environmentOfProcess(int64_t pid, const QByteArray& name)
{
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!environ.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Environments are limited to a few megabytes by the kernel's argument limits.
    const QByteArray prefix = name + '=';
    for (const QByteArray& entry : environ.readAll().split('\0'))
    {
        if (entry.startsWith(prefix))
            return entry.mid(prefix.size());
    }
    return std::nullopt;
}

std::optional<uint32_t> taggedSessionOfProcess(int64_t pid)
{
    const std::optional<QByteArray> tag = environmentOfProcess(pid, QByteArrayLiteral("KELTO_SESSION_ID"));
    if (!tag)
        return std::nullopt;
    bool ok = false;
    const uint32_t id = tag->toUInt(&ok);
    if (ok)
        return id;
    return std::nullopt;
}

} // namespace base::sys
