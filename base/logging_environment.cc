#include "base/logging_environment.h"

#include <QProcessEnvironment>

namespace base {

QStringList environmentForLog(const QStringList& environment)
{
    static const char* const kNames[] = { "PATH", "LANG", "DISPLAY" };
    static const char* const kPrefixes[] = { "XDG_", "KELTO_" };
    QStringList result;
    result.reserve(environment.size());
    for (const QString& entry : environment)
    {
        const QString name = entry.section(QLatin1Char('='), 0, 0);
        bool shown = false;
        for (const char* allowed : kNames)
            shown |= name == QLatin1String(allowed);
        for (const char* prefix : kPrefixes)
            shown |= name.startsWith(QLatin1String(prefix));
        result.append(shown ? entry : name);
    }
    return result;
}

QStringList environmentForLog()
{
    return environmentForLog(QProcessEnvironment::systemEnvironment().toStringList());
}

} // namespace base
