#include "base/sys/boot_config.h"

#include "base/sys/state_file.h"
#include "base/sys/sys_root.h"

#include <QJsonObject>

namespace base::sys {

// static
QString BootConfig::recordPath()
{
    return sysRootPath(QStringLiteral("boot.json"));
}

// static
BootConfig::Result BootConfig::runTool(const QStringList& args)
{
    FileLock lock(recordPath());
    QJsonObject record = readEmulatedState(recordPath());
    if (args.size() == 3 && args[0] == QLatin1String("set") && !args[1].isEmpty())
        record[args[1]] = args[2];
    else if (args.size() == 2 && args[0] == QLatin1String("deletevalue") && !args[1].isEmpty())
        record.remove(args[1]);
    else
        return BAD_ARGUMENTS;
    return writeJsonObjectFile(recordPath(), record, kEmulatedStateWrite) ? DONE : NOT_WRITTEN;
}

// static
QString BootConfig::value(const QString& element)
{
    return readEmulatedState(recordPath()).value(element).toString();
}

} // namespace base::sys
