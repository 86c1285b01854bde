#include "base/sys/emulated_sessions.h"

#include "base/logging.h"
#include "base/sys/host_info.h"
#include "base/sys/identity.h"
#include "base/sys/local_service_manager.h"
#include "base/sys/state_file.h"
#include "base/sys/sys_root.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace base::sys {

namespace {

constexpr uint32_t kControlSessionChange = 14;
constexpr uint32_t kAcceptSessionChange = 0x80;

SessionRecord fromJson(const QJsonObject& object)
{
    SessionRecord record;
    record.id = static_cast<uint32_t>(object.value(QStringLiteral("id")).toInteger(kInvalidSessionId));
    record.name = object.value(QStringLiteral("name")).toString();
    record.state = static_cast<uint32_t>(object.value(QStringLiteral("state")).toInteger(SESSION_STATE_DOWN));
    record.user = object.value(QStringLiteral("user")).toString();
    record.domain = object.value(QStringLiteral("domain")).toString();
    record.display = object.value(QStringLiteral("display")).toString();
    record.locked = object.value(QStringLiteral("locked")).toBool();
    record.client_name = object.value(QStringLiteral("clientName")).toString();
    record.uid = object.value(QStringLiteral("uid")).toInteger(-1);
    if (record.state > SESSION_STATE_INIT)
        record.state = SESSION_STATE_DOWN;
    return record;
}

QJsonObject toJson(const SessionRecord& record)
{
    QJsonObject object;
    object[QStringLiteral("id")] = static_cast<qint64>(record.id);
    object[QStringLiteral("name")] = record.name;
    object[QStringLiteral("state")] = static_cast<qint64>(record.state);
    object[QStringLiteral("user")] = record.user;
    object[QStringLiteral("domain")] = record.domain;
    object[QStringLiteral("display")] = record.display;
    object[QStringLiteral("locked")] = record.locked;
    object[QStringLiteral("clientName")] = record.client_name;
    object[QStringLiteral("uid")] = static_cast<qint64>(record.uid);
    return object;
}

QList<SessionRecord> load()
{
    QList<SessionRecord> records;
    const QJsonArray array =
        readEmulatedState(EmulatedSessions::filePath()).value(QStringLiteral("sessions")).toArray();
    for (const QJsonValue& value : array)
    {
        SessionRecord record = fromJson(value.toObject());
        if (record.id != kInvalidSessionId)
            records.append(record);
    }
    return records;
}

bool save(const QList<SessionRecord>& records)
{
    QJsonArray array;
    for (const SessionRecord& record : records)
        array.append(toJson(record));
    QJsonObject object;
    object[QStringLiteral("sessions")] = array;
    return writeJsonObjectFile(EmulatedSessions::filePath(), object, kEmulatedStateWrite);
}

void sendEvent(uint32_t event, uint32_t id)
{
    if (event == 0)
        return;
    LocalServiceManager manager;
    manager.broadcastControl(kControlSessionChange, kAcceptSessionChange, event, id);
}

bool isRemote(const SessionRecord& record)
{
    return record.name.startsWith(QLatin1String("remote"));
}

// Ends the processes started in session |id| of this emulated system.
void terminateSessionProcesses(uint32_t id)
{
    const QByteArray root = "KELTO_SYS_ROOT=" + QFile::encodeName(sysRoot());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
    {
        bool ok = false;
        const int64_t pid = entry.toLongLong(&ok);
        if (!ok || pid == getpid())
            continue;
        if (taggedSessionOfProcess(pid) != id)
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly))
            continue;
        if (!environ.readAll().split('\0').contains(root))
            continue;
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
}

// ":1" and ":1.0" name the same display.
bool sameDisplay(const QString& a, const QString& b)
{
    const auto withoutScreen = [](const QString& name) {
        const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
        const qsizetype dot = name.indexOf(QLatin1Char('.'), colon < 0 ? 0 : colon);
        return dot < 0 ? name : name.left(dot);
    };
    return !a.isEmpty() && withoutScreen(a) == withoutScreen(b);
}

} // namespace

EmulatedSessions::EmulatedSessions() = default;
EmulatedSessions::~EmulatedSessions() = default;

// static
QString EmulatedSessions::filePath()
{
    return sysRootPath(QStringLiteral("sessions.json"));
}

QList<SessionRecord> EmulatedSessions::enumerate()
{
    return load();
}

std::optional<SessionRecord> EmulatedSessions::query(uint32_t id)
{
    for (const SessionRecord& record : load())
    {
        if (record.id == id)
            return record;
    }
    return std::nullopt;
}

uint32_t EmulatedSessions::consoleSessionId()
{
    for (const SessionRecord& record : load())
    {
        if (record.name == QLatin1String("console") && record.state == SESSION_STATE_ACTIVE)
            return record.id;
    }
    return kInvalidSessionId;
}

uint32_t EmulatedSessions::sessionOfProcess(int64_t pid)
{
    if (const std::optional<uint32_t> tagged = taggedSessionOfProcess(pid))
        return *tagged;

    // A program the person started in their session (not one the service started) carries no
    // tag: it belongs to its own user's session on the X display it names. Only a session of
    // the process's own user counts, so naming the display of someone else claims nothing.
    const QFileInfo process(QStringLiteral("/proc/%1").arg(pid));
    const std::optional<QByteArray> display = environmentOfProcess(pid, QByteArrayLiteral("DISPLAY"));
    if (!process.exists() || !display || display->isEmpty())
        return 0;
    for (const SessionRecord& record : load())
    {
        if (record.uid >= 0 && static_cast<uint>(record.uid) == process.ownerId() && !record.user.isEmpty() &&
            sameDisplay(record.display, QString::fromLocal8Bit(*display)))
        {
            return record.id;
        }
    }
    return 0;
}

template <typename Change>
bool EmulatedSessions::edit(uint32_t id, Change&& change)
{
    int64_t event = 0;
    {
        FileLock lock(filePath());
        QList<SessionRecord> records = load();
        qsizetype index = -1;
        for (qsizetype i = 0; i < records.size(); ++i)
        {
            if (records[i].id == id)
                index = i;
        }
        if (index < 0)
            return false;
        event = change(records, index);
        if (event < 0 || !save(records))
            return false;
    }
    sendEvent(static_cast<uint32_t>(event), id);
    return true;
}

uint32_t EmulatedSessions::add(const QString& user, const QString& display, bool remote)
{
    SessionRecord record;
    {
        FileLock lock(filePath());
        QList<SessionRecord> records = load();
        uint32_t next_id = 1;
        bool has_console = false;
        int remote_count = 0;
        for (const SessionRecord& existing : records)
        {
            next_id = std::max(next_id, existing.id + 1);
            has_console = has_console || existing.name == QLatin1String("console");
            remote_count += isRemote(existing) ? 1 : 0;
        }
        if (!remote && has_console)
            return kInvalidSessionId;

        record.id = next_id;
        record.name = remote ? QStringLiteral("remote#%1").arg(remote_count + 1) : QStringLiteral("console");
        record.state = SESSION_STATE_ACTIVE;
        record.user = user;
        record.domain = hostName();
        record.display = display;
        uint32_t uid = 0;
        uint32_t gid = 0;
        if (userIdsOf(user, &uid, &gid))
            record.uid = uid;
        records.append(record);
        if (!save(records))
            return kInvalidSessionId;
    }
    sendEvent(remote ? SESSION_EVENT_REMOTE_CONNECT : SESSION_EVENT_CONSOLE_CONNECT, record.id);
    if (!user.isEmpty())
        sendEvent(SESSION_EVENT_LOGON, record.id);
    return record.id;
}

bool EmulatedSessions::connect(uint32_t id)
{
    return edit(id, [](QList<SessionRecord>& records, qsizetype index) -> int64_t {
        records[index].state = SESSION_STATE_ACTIVE;
        return isRemote(records[index]) ? SESSION_EVENT_REMOTE_CONNECT : SESSION_EVENT_CONSOLE_CONNECT;
    });
}

bool EmulatedSessions::disconnect(uint32_t id)
{
    return edit(id, [](QList<SessionRecord>& records, qsizetype index) -> int64_t {
        records[index].state = SESSION_STATE_DISCONNECTED;
        return isRemote(records[index]) ? SESSION_EVENT_REMOTE_DISCONNECT : SESSION_EVENT_CONSOLE_DISCONNECT;
    });
}

bool EmulatedSessions::lock(uint32_t id)
{
    return edit(id, [](QList<SessionRecord>& records, qsizetype index) -> int64_t {
        if (records[index].user.isEmpty())
            return -1;
        records[index].locked = true;
        return SESSION_EVENT_LOCK;
    });
}

bool EmulatedSessions::unlock(uint32_t id)
{
    return edit(id, [](QList<SessionRecord>& records, qsizetype index) -> int64_t {
        if (!records[index].locked)
            return 0;
        records[index].locked = false;
        return SESSION_EVENT_UNLOCK;
    });
}

bool EmulatedSessions::logoff(uint32_t id)
{
    const bool done = edit(id, [](QList<SessionRecord>& records, qsizetype index) -> int64_t {
        records.removeAt(index);
        return SESSION_EVENT_LOGOFF;
    });
    if (done)
        terminateSessionProcesses(id);
    return done;
}

} // namespace base::sys
