// A snapshot of one login session (id, connect state, window station, user, domain, lock
// state), taken when the object is made and never refreshed. The host's session managers,
// the screen capturer and the power controller read it. Every accessor is safe on an invalid
// object (a session that does not exist): false, 0 or an empty text.

#ifndef BASE_WIN_SESSION_INFO_H
#define BASE_WIN_SESSION_INFO_H

#include "base/sys/sessions.h"
#include "base/win/session_status.h"

#include <QObject>
#include <QString>

#include <optional>

namespace base {

class SessionInfo
{
    Q_GADGET

public:
    enum class ConnectState
    {
        ACTIVE = 0,
        CONNECTED = 1,
        CONNECT_QUERY = 2,
        SHADOW = 3,
        DISCONNECTED = 4,
        IDLE = 5,
        LISTEN = 6,
        RESET = 7,
        DOWN = 8,
        INIT = 9,
    };
    Q_ENUM(ConnectState)

    explicit SessionInfo(SessionId session_id);
    ~SessionInfo();

    bool isValid() const { return record_.has_value(); }

    SessionId sessionId() const;
    // DOWN for an invalid object.
    ConnectState connectState() const;
    // The X display of the session (":N").
    QString winStationName() const;
    QString userName() const;
    QString domain() const;
    bool isUserLocked() const;
    QString clientName() const;

private:
    std::optional<sys::SessionRecord> record_;
};

} // namespace base

Q_DECLARE_METATYPE(base::SessionInfo::ConnectState)

#endif // BASE_WIN_SESSION_INFO_H
