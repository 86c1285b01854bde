// The boot record that stands in for the boot configuration: there is no safe mode with
// networking to boot into, so the record (<sys root>/boot.json) only keeps what was set, for
// the service to read back at its next start. The safe-mode switch changes it in-process: the
// service runs as root, and no program found through the environment or the search path may
// be run on its behalf. "kelto-sys bootcfg …" changes the same record from scripts.

#ifndef BASE_SYS_BOOT_CONFIG_H
#define BASE_SYS_BOOT_CONFIG_H

#include <QString>
#include <QStringList>

namespace base::sys {

class BootConfig
{
public:
    enum Result : int
    {
        DONE = 0,
        BAD_ARGUMENTS = 1,
        NOT_WRITTEN = 2,  // The record cannot be written.
    };

    // A configuration command, as a configuration tool takes it: "set <element> <value>" or
    // "deletevalue <element>". The result doubles as the tool's exit code.
    static Result runTool(const QStringList& args);

    // The value of |element| in the record; empty when unset.
    static QString value(const QString& element);

    static QString recordPath();
};

} // namespace base::sys

#endif // BASE_SYS_BOOT_CONFIG_H
