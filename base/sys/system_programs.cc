#include "base/sys/system_programs.h"

#include <QStandardPaths>
#include <QStringList>

namespace base::sys {

QString systemProgram(const QString& name)
{
    static const QStringList folders = { QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                         QStringLiteral("/sbin"), QStringLiteral("/bin") };
    return QStandardPaths::findExecutable(name, folders);
}

} // namespace base::sys
