// The kinds of session change that the service body and the host receive, numbered as the
// session-change notifications number them, and the id of a session.

#ifndef BASE_WIN_SESSION_STATUS_H
#define BASE_WIN_SESSION_STATUS_H

#include <cstdint>

namespace base {

using SessionId = uint32_t;

enum class SessionStatus : uint32_t
{
    CONSOLE_CONNECT = 1,
    CONSOLE_DISCONNECT = 2,
    REMOTE_CONNECT = 3,
    REMOTE_DISCONNECT = 4,
    SESSION_LOGON = 5,
    SESSION_LOGOFF = 6,
    SESSION_LOCK = 7,
    SESSION_UNLOCK = 8,
    SESSION_REMOTE_CONTROL = 9,
    SESSION_CREATE = 10,
    SESSION_TERMINATE = 11,
};

// "CONSOLE_CONNECT" … "SESSION_TERMINATE"; "UNKNOWN" for any other value.
const char* sessionStatusToString(SessionStatus status);

} // namespace base

#endif // BASE_WIN_SESSION_STATUS_H
