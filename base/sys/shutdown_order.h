// Where the interactive processes of a user session end when the session ends. Linux has no
// per-application shutdown order for X clients, so asking to end last always succeeds and
// changes nothing; callers keep their failure path for systems where it can fail.

#ifndef BASE_SYS_SHUTDOWN_ORDER_H
#define BASE_SYS_SHUTDOWN_ORDER_H

namespace base::sys {

// Asks to be ended among the last applications of the session, without a retry prompt.
// False when the system refused.
bool setShutdownOrderLast();

} // namespace base::sys

#endif // BASE_SYS_SHUTDOWN_ORDER_H
