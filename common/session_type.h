// The session types (the single-bit values of proto::peer::SessionType) in one table: each
// type's words and icon, the key its actions are named by, its place in the account pickers and
// what sets it apart where the program treats types differently (the desktop it binds, the
// console's property page, the desktop tool bar's entry). Every window that lists the types
// iterates this table; a new session type is one row in session_type.cc, plus its host session
// (host/server/register_client_sessions.cc) and its client window
// (client/desktop/session_windows.cc).
//
// Texts are translated in the context "SessionType"; a value that is not exactly one known type
// (0, a combination, SESSION_TYPE_ALL) gives an empty text.
// Stateless; callable from any thread once the application's translators are installed.

#ifndef COMMON_SESSION_TYPE_H
#define COMMON_SESSION_TYPE_H

#include "proto/peer.pb.h"

#include <QString>

#include <cstdint>
#include <span>
#include <vector>

namespace common {

struct SessionTypeInfo
{
    proto::peer::SessionType type;
    // "Desktop Manage", "File Transfer", ... (untranslated).
    const char* name;
    // "Manage", "Files", ... (untranslated).
    const char* short_name;
    // The ":/img/..." resource of the type's icon.
    const char* icon;
    // Windows name the type's actions "action_" and this key.
    const char* key;
    // Place in the pickers of what an account (or the one-time account) may open: the shell
    // comes before port forwarding there.
    int account_order;
    // The account pickers' words: with the type's emoji for the list, plain for a summary
    // ("🖥️ Desktop Control", "Desktop Control"; untranslated).
    const char* account_label;
    const char* account_plain;
    // The one-time account, and an account made for a fixed password, may open the type
    // unless the person at the host narrows it.
    bool one_time_default;
    // Shows the user's desktop: it attaches the desktop session, counts for the desktop's holds
    // and is refused while the session is locked.
    bool binds_desktop;
    // Acts as the user on the user's files: it ends when the user's session goes away.
    bool ends_with_user_session;
    // The console's computer dialog has a page of the type's own settings.
    bool property_page;
    // The desktop tool bar starts the type beside the desktop: the log line of its request
    // ("Text chat requested"); null when the tool bar has no entry for it. The entry is the
    // action named "action_" and |key|.
    const char* toolbar_request;
};

// Every type, in the order the session-type boxes offer them (the values' order).
std::span<const SessionTypeInfo> sessionTypes();

// Every type in the order the account pickers show them.
std::vector<const SessionTypeInfo*> accountSessionTypes();

// The bits of every type in sessionTypes(): all an account can be granted.
uint32_t allSessionTypes();

// Null for a value that is not exactly one known type.
const SessionTypeInfo* findSessionType(uint32_t session_type);

// "Desktop Manage", "File Transfer", ...
QString sessionTypeToString(uint32_t session_type);
// "Manage", "Files", ...
QString sessionTypeToShortString(uint32_t session_type);
// The ":/img/..." resource of the type's icon; empty for other values.
QString sessionTypeIconPath(uint32_t session_type);

} // namespace common

#endif // COMMON_SESSION_TYPE_H
