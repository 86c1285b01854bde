// Starts a program that runs on by itself: the command line is split into words the way a
// shell splits quoted words, the program is looked up on the search path, and it starts in a
// session of its own with the caller's environment and folder, no descriptor but 0, 1 and 2
// inherited, not watched and never left as a zombie.

#ifndef BASE_SYS_DETACHED_PROCESS_H
#define BASE_SYS_DETACHED_PROCESS_H

#include <QString>
#include <QStringList>

namespace base {

// True once the program runs; false with |error| (when given) set when the command line is
// empty or the program cannot be started.
bool spawnDetached(const QString& command_line, QString* error = nullptr);
// The same with the program and its arguments as a list, never split again.
bool spawnDetached(const QStringList& words, QString* error = nullptr);

} // namespace base

#endif // BASE_SYS_DETACHED_PROCESS_H
