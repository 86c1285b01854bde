#include "base/sys/sys_root.h"

#include <QDir>

namespace base::sys {

bool isEmulated()
{
    return !qEnvironmentVariableIsEmpty("KELTO_SYS_ROOT");
}

QString sysRoot()
{
    QString root = qEnvironmentVariable("KELTO_SYS_ROOT");
    if (root.isEmpty())
        return QStringLiteral("/var/lib/kelto-sys");
    return QDir::cleanPath(root);
}

QString sysRootPath(const QString& relative)
{
    return sysRoot() + QLatin1Char('/') + relative;
}

QString machineDataPath()
{
    if (isEmulated())
        return sysRootPath(QStringLiteral("var/lib/kelto"));
    return QStringLiteral("/var/lib/kelto");
}

} // namespace base::sys
