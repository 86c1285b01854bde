// The session window of each session type, in one table: how it is made from a computer's
// session settings and which launchers open it. The console's address book and fast connect,
// the all-in-one connect page, the stand-alone client's window and a desktop session's tool bar
// all make their windows here; a new session type's window is one row in session_windows.cc.
// Kept beside the desktop window, whose library links every session window and whose tool bar
// opens some of them. GUI thread.

#ifndef CLIENT_DESKTOP_SESSION_WINDOWS_H
#define CLIENT_DESKTOP_SESSION_WINDOWS_H

#include "proto/address_book.pb.h"
#include "proto/peer.pb.h"

#include <cstdint>
#include <span>

namespace client {

class SessionWindow;

struct SessionWindowType
{
    proto::peer::SessionType type;
    // A new window without a parent, configured from the part of |config| the type takes (the
    // defaults when |config| lacks it).
    SessionWindow* (*create)(const proto::address_book::SessionConfig& config);
    // The stand-alone client's window opens it: it keeps the settings of every type it opens
    // (the desktop configurations), and none of port forwarding.
    bool from_client_window;
    // A desktop session's tool bar opens it beside the session, on a connection of its own
    // (system information shares the session's instead).
    bool beside_desktop;
};

// Every type that has a window.
std::span<const SessionWindowType> sessionWindowTypes();

// Null for a type without a window.
const SessionWindowType* findSessionWindowType(uint32_t session_type);

// The window for |session_type| made from |config|; null, after logging "Unknown session type: ",
// for a type without one.
SessionWindow* createSessionWindow(uint32_t session_type, const proto::address_book::SessionConfig& config);

} // namespace client

#endif // CLIENT_DESKTOP_SESSION_WINDOWS_H
