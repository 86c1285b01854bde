// The boot record that stands in for the boot configuration: there is no safe mode with
// networking to boot into, so the record (<sys root>/boot.json) only keeps what was set, for
// the service to read back at its next start. The safe-mode switch changes it by running the
// test tool "kelto-sys bootcfg …" as a child process, so that its child-process, time-out and
// exit-code paths stay those of a real configuration tool.

#ifndef BASE_SYS_BOOT_CONFIG_H
#define BASE_SYS_BOOT_CONFIG_H

#include <QString>
#include <QStringList>

namespace base::sys {

class BootConfig
{
public:
    // The configuration tool: KELTO_BOOTCFG_TOOL, else "kelto-sys" beside the executable,
    // else "kelto-sys" from the PATH. Its first argument is always "bootcfg".
    static QString toolPath();

    // The tool's own work. "set <element> <value>" and "deletevalue <element>"; returns the
    // exit code (0 = done, 1 = bad arguments, 2 = the record cannot be written).
    static int runTool(const QStringList& args);

    // The value of |element| in the record; empty when unset.
    static QString value(const QString& element);

    static QString recordPath();
};

} // namespace base::sys

#endif // BASE_SYS_BOOT_CONFIG_H
