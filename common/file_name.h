// The one rule for names that a user may give a file or folder (new folders, renaming).
// Names that the operating system refuses for other reasons (reserved device names, trailing
// dots or spaces, control characters) pass this rule. Callable from any thread.

#ifndef COMMON_FILE_NAME_H
#define COMMON_FILE_NAME_H

#include <QChar>
#include <QList>
#include <QString>

namespace common {

// "/", "\", ":", "*", "?", '"', "<", ">", "|" in this order, for the editor's message.
const QList<QChar>& invalidFileNameCharacters();

// 1..255 UTF-16 units, none of the invalid characters, and not "." or "..".
bool isValidFileName(const QString& name);

} // namespace common

#endif // COMMON_FILE_NAME_H
