// The words every window uses for the session types (the single-bit values of
// proto::peer::SessionType). Texts are translated in the context "SessionType"; a value that is
// not exactly one known type (0, a combination, SESSION_TYPE_ALL) gives an empty text.
// Stateless; callable from any thread once the application's translators are installed.

#ifndef COMMON_SESSION_TYPE_H
#define COMMON_SESSION_TYPE_H

#include <QString>

#include <cstdint>

namespace common {

// "Desktop Manage", "File Transfer", ...
QString sessionTypeToString(uint32_t session_type);
// "Manage", "Files", ...
QString sessionTypeToShortString(uint32_t session_type);
// The ":/img/..." resource of the type's icon; empty for other values.
QString sessionTypeIconPath(uint32_t session_type);

} // namespace common

#endif // COMMON_SESSION_TYPE_H
