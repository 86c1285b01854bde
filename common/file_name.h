// The rules for file names and paths of file transfers.
//
// isValidFileName: the rule for names that a user may give a file or folder (new folders,
// renaming). Names that the operating system refuses for other reasons (reserved device names,
// trailing dots or spaces, control characters) pass this rule.
//
// isValidPathComponent: what every name taken from a listing (the peer's or our own) must be
// before it is joined to a folder: exactly one path component. A name that fails it is never
// used for a file-system call.
//
// isValidRequestPath: what a path in a file-transfer request must be before it is served.
//
// visibleFileName: a name or path as it is shown to the user, by the rule of every text a peer
// names (common::visibleText).
//
// Callable from any thread.

#ifndef COMMON_FILE_NAME_H
#define COMMON_FILE_NAME_H

#include <QChar>
#include <QList>
#include <QString>

namespace common {

// Longest file name, in bytes of UTF-8 (the unit Linux file systems count).
inline constexpr qsizetype kMaxFileNameBytes = 255;

// "/", "\", ":", "*", "?", '"', "<", ">", "|" in this order, for the editor's message.
const QList<QChar>& invalidFileNameCharacters();

// 1..255 bytes of UTF-8, none of the invalid characters, and not "." or "..".
bool isValidFileName(const QString& name);

// Not empty, not "." or "..", no "/" and no NUL, at most 255 bytes of UTF-8.
bool isValidPathComponent(const QString& name);

// Not empty, no NUL and no empty component ("//"); a single trailing "/" is allowed.
bool isValidRequestPath(const QString& path);

// |text| with every character that would not show as itself escaped as "\u{XXXX}".
QString visibleFileName(const QString& text);

// |folder| and |name| joined with exactly one "/" ("/" + "a" is "/a", "a/" + "b" is "a/b").
QString joinPath(const QString& folder, const QString& name);

} // namespace common

#endif // COMMON_FILE_NAME_H
