// Pictures for session types, drives, folders and files, shared by every window. On this
// platform the shell's stock icons become freedesktop theme icons, and a file's type comes from
// the MIME database by its extension alone (the file need not exist, names may be remote).
// Embedded SVGs stand in when no icon theme is installed. GUI thread.

#ifndef COMMON_UI_ICONS_H
#define COMMON_UI_ICONS_H

#include <QIcon>
#include <QString>

#include <cstdint>
#include <utility>

namespace common {

// The icon of one session type; a null icon for any other value.
QIcon sessionTypeToIcon(uint32_t session_type);

// The small icon of a shell stock-icon id (3 folder, 7 removable drive, 8 fixed drive, 9 network
// drive, 11 optical drive, 12 RAM drive, 34 desktop); ":/img/file.svg" for any other id or when
// neither the theme nor the embedded icons have one.
QIcon stockIcon(int id);

// Icon and type description of a file name, from its extension. The answers of the most
// recently asked kMaxFileTypeCacheEntries extensions are kept: a peer's folder may hold any
// number of distinct extensions.
std::pair<QIcon, QString> fileTypeInfo(const QString& file_name);
inline constexpr int kMaxFileTypeCacheEntries = 256;

// Number of extensions whose answer is kept now.
int fileTypeCacheSize();

} // namespace common

#endif // COMMON_UI_ICONS_H
