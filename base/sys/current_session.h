// The login session of the running process, for a user interface that hosts the server in
// its own process and must tell it which session it sits in.

#ifndef BASE_SYS_CURRENT_SESSION_H
#define BASE_SYS_CURRENT_SESSION_H

#include <cstdint>
#include <optional>

namespace base::sys {

// The session this process runs in: the one its KELTO_SESSION_ID names (the service sets it
// when it starts a process in a session), else the sessions backend's knowledge of this
// process, else the session showing this process's X display. Nullopt (after an error log)
// when none of them tells.
std::optional<uint32_t> currentSessionId();

} // namespace base::sys

#endif // BASE_SYS_CURRENT_SESSION_H
