// Private folders for logs and crash files. /tmp is shared by every user, so the layer never
// hands a shared world-writable path to a process running as root.

#ifndef BASE_SYS_PATHS_H
#define BASE_SYS_PATHS_H

#include <QString>

namespace base::sys {

// The folder that stands in for the user's temporary directory:
// "/var/log" for root, else $XDG_RUNTIME_DIR when it is set and is a directory of the effective
// user, else ~/.cache.
QString privateTempPath();

// Creates |path| (with missing parents) so that its last component is a real directory owned
// by the effective user with mode 0700. Refuses a path whose last component is a symbolic link
// or a directory of another owner. Returns false on failure.
bool makePrivateDirectory(const QString& path);

// True when |path| is a real directory (not a symbolic link) owned by the effective user that
// neither its group nor others may write to: a folder a root process may write files into.
bool isTrustedDirectory(const QString& path);

} // namespace base::sys

#endif // BASE_SYS_PATHS_H
