// Makes the client session window for a computer's session type, configured from the computer's
// session settings. Returns null for a type without a window (logged). The windows and how each
// is made are the client's session-window table.

#ifndef CONSOLE_SESSION_WINDOW_FACTORY_H
#define CONSOLE_SESSION_WINDOW_FACTORY_H

#include "client/desktop/session_windows.h"

namespace console {

using client::createSessionWindow;

} // namespace console

#endif // CONSOLE_SESSION_WINDOW_FACTORY_H
