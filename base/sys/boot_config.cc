#include "base/sys/boot_config.h"

#include "base/sys/process_info.h"
#include "base/sys/state_file.h"
#include "base/sys/sys_root.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QStandardPaths>

namespace base::sys {

// static
QString BootConfig::recordPath()
{
    return sysRootPath(QStringLiteral("boot.json"));
}

// static
QString BootConfig::toolPath()
{
    const QString configured = qEnvironmentVariable("KELTO_BOOTCFG_TOOL");
    if (!configured.isEmpty())
        return configured;
    const QString beside = QFileInfo(executablePath()).absolutePath() + QStringLiteral("/kelto-sys");
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStandardPaths::findExecutable(QStringLiteral("kelto-sys"));
}

// static
int BootConfig::runTool(const QStringList& args)
{
    FileLock lock(recordPath());
    QJsonObject record = readJsonFile(recordPath()).object();
    if (args.size() == 3 && args[0] == QLatin1String("set") && !args[1].isEmpty())
        record[args[1]] = args[2];
    else if (args.size() == 2 && args[0] == QLatin1String("deletevalue") && !args[1].isEmpty())
        record.remove(args[1]);
    else
        return 1;
    return writeJsonFile(recordPath(), QJsonDocument(record)) ? 0 : 2;
}

// static
QString BootConfig::value(const QString& element)
{
    return readJsonFile(recordPath()).object().value(element).toString();
}

} // namespace base::sys
