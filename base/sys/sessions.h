// The login sessions of this machine, for the session helpers, the power controller and the
// host: list them, read one, find the session of a process, log one off, lock or unlock it.
// Two backends: logind through loginctl (when logind runs and no sys root is set), and an
// emulated one that keeps <sys root>/sessions.json, where each session is an X display (Xvfb
// in tests) with its user. Every change made to an emulated session is sent as a
// session-change control (event 1..11, the session's id) to each running service that accepts
// it. Objects are not shared between threads; calls block for at most a few seconds.

#ifndef BASE_SYS_SESSIONS_H
#define BASE_SYS_SESSIONS_H

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace base::sys {

// Connection states, numbered as the session helpers' ConnectState.
enum SessionState : uint32_t
{
    SESSION_STATE_ACTIVE = 0,
    SESSION_STATE_CONNECTED = 1,
    SESSION_STATE_CONNECT_QUERY = 2,
    SESSION_STATE_SHADOW = 3,
    SESSION_STATE_DISCONNECTED = 4,
    SESSION_STATE_IDLE = 5,
    SESSION_STATE_LISTEN = 6,
    SESSION_STATE_RESET = 7,
    SESSION_STATE_DOWN = 8,
    SESSION_STATE_INIT = 9,
};

// Session-change events, numbered as the service's session events.
enum SessionEvent : uint32_t
{
    SESSION_EVENT_CONSOLE_CONNECT = 1,
    SESSION_EVENT_CONSOLE_DISCONNECT = 2,
    SESSION_EVENT_REMOTE_CONNECT = 3,
    SESSION_EVENT_REMOTE_DISCONNECT = 4,
    SESSION_EVENT_LOGON = 5,
    SESSION_EVENT_LOGOFF = 6,
    SESSION_EVENT_LOCK = 7,
    SESSION_EVENT_UNLOCK = 8,
};

// The id used for "no session" and "the current session".
constexpr uint32_t kInvalidSessionId = 0xFFFFFFFF;

struct SessionRecord
{
    uint32_t id = kInvalidSessionId;
    QString name;     // "console" or "remote#<n>".
    uint32_t state = SESSION_STATE_DOWN;
    QString user;     // Empty when nobody is logged on.
    QString domain;   // The host name.
    QString display;  // The X display, for example ":120" (the window station).
    bool locked = false;
    QString client_name;
    int64_t uid = -1;
};

class Sessions
{
public:
    virtual ~Sessions() = default;

    static std::unique_ptr<Sessions> create();
    // True when logind answers (loginctl lists its sessions); a machine without it keeps its
    // sessions in the emulated registry below the sys root, the documented fallback. An answer
    // is kept; a failure is asked again after half a minute.
    static bool isLogindRunning();
    // The program asked instead of "loginctl"; empty restores it. Forgets earlier answers.
    static void setLoginctlForTesting(const QString& program);

    virtual QList<SessionRecord> enumerate() = 0;
    virtual std::optional<SessionRecord> query(uint32_t id) = 0;
    // The id of the session shown on the local console; kInvalidSessionId when none.
    virtual uint32_t consoleSessionId() = 0;
    // The session of process |pid|: its KELTO_SESSION_ID, else the backend's knowledge, else 0.
    virtual uint32_t sessionOfProcess(int64_t pid) = 0;
    virtual bool logoff(uint32_t id) = 0;
    virtual bool lock(uint32_t id) = 0;
    virtual bool unlock(uint32_t id) = 0;
};

struct SessionChange
{
    uint32_t event;
    uint32_t session_id;
    bool operator==(const SessionChange& other) const
    {
        return event == other.event && session_id == other.session_id;
    }
};

// The session-change events that lead from snapshot |before| to snapshot |after|, in the
// order a service would see them: connects and log-ons of new sessions, lock changes, state
// changes, then log-offs of sessions that went away.
QList<SessionChange> sessionChanges(const QList<SessionRecord>& before, const QList<SessionRecord>& after);

// The value of variable |name| in the environment of process |pid| (/proc/<pid>/environ);
// nullopt when it is not set or the environment cannot be read.
std::optional<QByteArray> environmentOfProcess(int64_t pid, const QByteArray& name);

// The session id a process was started in (KELTO_SESSION_ID of /proc/<pid>/environ); nullopt
// when it carries none.
std::optional<uint32_t> taggedSessionOfProcess(int64_t pid);

} // namespace base::sys

#endif // BASE_SYS_SESSIONS_H
