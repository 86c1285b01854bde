#include "base/sys/logind_sessions.h"

#include "base/logging.h"
#include "base/sys/host_info.h"

#include <QFile>
#include <QProcess>

namespace base::sys {

namespace {

constexpr int kLoginctlTimeoutMs = 10000;

} // namespace

LogindSessions::LogindSessions(const QString& loginctl)
    : loginctl_(loginctl)
{
}

LogindSessions::~LogindSessions() = default;

// static
uint32_t LogindSessions::idFromName(const QString& name)
{
    bool ok = false;
    const uint32_t number = name.toUInt(&ok);
    if (ok && number >= 1 && number < 0x10000)
        return number;
    // Greeter and other lettered sessions ("c1") get numbers above the plain ones.
    if (name.size() > 1 && name.front().isLetter())
    {
        const uint32_t suffix = name.mid(1).toUInt(&ok);
        if (ok && suffix < 0x10000)
            return 0x10000u * (static_cast<uint32_t>(name.front().toLatin1()) & 0x1F) + suffix;
    }
    return 0x40000000u | (qHash(name) & 0x3FFFFFFFu);
}

// static
SessionRecord LogindSessions::recordFromProperties(const QMap<QString, QString>& properties)
{
    SessionRecord record;
    record.id = idFromName(properties.value(QStringLiteral("Id")));
    record.user = properties.value(QStringLiteral("Name"));
    record.domain = hostName();
    record.display = properties.value(QStringLiteral("Display"));
    record.locked = properties.value(QStringLiteral("LockedHint")) == QLatin1String("yes");
    record.client_name = properties.value(QStringLiteral("RemoteHost"));
    bool ok = false;
    const qint64 uid = properties.value(QStringLiteral("User")).toLongLong(&ok);
    record.uid = ok ? uid : -1;

    const bool remote = properties.value(QStringLiteral("Remote")) == QLatin1String("yes");
    record.name = remote ? QStringLiteral("remote#%1").arg(record.id) : QStringLiteral("console");

    const QString state = properties.value(QStringLiteral("State"));
    const bool active = properties.value(QStringLiteral("Active")) == QLatin1String("yes");
    if (state == QLatin1String("active") || (state == QLatin1String("online") && active))
        record.state = SESSION_STATE_ACTIVE;
    else if (state == QLatin1String("online"))
        record.state = SESSION_STATE_CONNECTED;
    else if (state == QLatin1String("closing"))
        record.state = SESSION_STATE_DISCONNECTED;
    else
        record.state = SESSION_STATE_DOWN;
    return record;
}

bool LogindSessions::run(const QStringList& args, QString* output)
{
    QProcess process;
    process.start(loginctl_, args);
    if (!process.waitForStarted(kLoginctlTimeoutMs) || !process.waitForFinished(kLoginctlTimeoutMs))
    {
        LOG(ERROR) << "loginctl" << args << "did not run";
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QStringList LogindSessions::sessionNames()
{
    QString output;
    QStringList names;
    if (!run({ QStringLiteral("list-sessions"), QStringLiteral("--no-legend"), QStringLiteral("--no-pager") },
             &output))
    {
        return names;
    }
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    {
        const QString name = line.simplified().section(QLatin1Char(' '), 0, 0);
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

std::optional<QString> LogindSessions::nameOf(uint32_t id)
{
    for (const QString& name : sessionNames())
    {
        if (idFromName(name) == id)
            return name;
    }
    return std::nullopt;
}

QList<SessionRecord> LogindSessions::enumerate()
{
    QList<SessionRecord> records;
    for (const QString& name : sessionNames())
    {
        if (std::optional<SessionRecord> record = query(idFromName(name)))
            records.append(*record);
    }
    return records;
}

std::optional<SessionRecord> LogindSessions::query(uint32_t id)
{
    const std::optional<QString> name = nameOf(id);
    if (!name)
        return std::nullopt;
    QString output;
    if (!run({ QStringLiteral("show-session"), *name, QStringLiteral("--no-pager"), QStringLiteral("-p"),
               QStringLiteral("Id,Name,State,Active,LockedHint,Display,Remote,RemoteHost,User") },
             &output))
    {
        return std::nullopt;
    }
    QMap<QString, QString> properties;
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            properties.insert(line.left(equals), line.mid(equals + 1));
    }
    return recordFromProperties(properties);
}

uint32_t LogindSessions::consoleSessionId()
{
    for (const SessionRecord& record : enumerate())
    {
        if (record.name == QLatin1String("console") && record.state == SESSION_STATE_ACTIVE)
            return record.id;
    }
    return kInvalidSessionId;
}

uint32_t LogindSessions::sessionOfProcess(int64_t pid)
{
    // The kernel's record comes first: a process cannot leave its session's scope, while its
    // environment is its own to write. The tag counts only for processes outside any session
    // scope (those the service started, which inherit its own cgroup).
    // "0::/user.slice/user-1000.slice/session-2.scope"
    QFile cgroup(QStringLiteral("/proc/%1/cgroup").arg(pid));
    if (cgroup.open(QIODevice::ReadOnly))
    {
        const QString text = QString::fromLatin1(cgroup.read(64 * 1024));
        const qsizetype start = text.indexOf(QLatin1String("/session-"));
        const qsizetype end = start >= 0 ? text.indexOf(QLatin1String(".scope"), start) : -1;
        if (end >= 0)
            return idFromName(text.mid(start + 9, end - start - 9));
    }
    return taggedSessionOfProcess(pid).value_or(0);
}

bool LogindSessions::logoff(uint32_t id)
{
    const std::optional<QString> name = nameOf(id);
    return name && run({ QStringLiteral("terminate-session"), *name }, nullptr);
}

bool LogindSessions::lock(uint32_t id)
{
    const std::optional<QString> name = nameOf(id);
    return name && run({ QStringLiteral("lock-session"), *name }, nullptr);
}

bool LogindSessions::unlock(uint32_t id)
{
    const std::optional<QString> name = nameOf(id);
    return name && run({ QStringLiteral("unlock-session"), *name }, nullptr);
}

} // namespace base::sys
