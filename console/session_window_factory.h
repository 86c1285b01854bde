// Makes the client session window for a computer's session type, configured from the computer's
// session settings. Returns null for a type without a window here (logged).

#ifndef CONSOLE_SESSION_WINDOW_FACTORY_H
#define CONSOLE_SESSION_WINDOW_FACTORY_H

#include "proto/address_book.pb.h"

namespace client {
class SessionWindow;
} // namespace client

namespace console {

client::SessionWindow* createSessionWindow(uint32_t session_type,
                                           const proto::address_book::SessionConfig& session_config);

} // namespace console

#endif // CONSOLE_SESSION_WINDOW_FACTORY_H
