// Where the service finds the system's own programs (systemctl, loginctl, journalctl, apt-get,
// pkexec): in the system's folders only, never through PATH. The service runs as root and
// inherits whatever environment started it; a PATH that names another folder first must not
// choose the program root runs.

#ifndef BASE_SYS_SYSTEM_PROGRAMS_H
#define BASE_SYS_SYSTEM_PROGRAMS_H

#include <QString>

namespace base::sys {

// The absolute path of program |name| in /usr/sbin, /usr/bin, /sbin or /bin (the first that
// has it); empty when none has it (starting an empty program fails).
QString systemProgram(const QString& name);

} // namespace base::sys

#endif // BASE_SYS_SYSTEM_PROGRAMS_H
