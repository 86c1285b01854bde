#include "base/source_location.h"

#include <cstring>

namespace base {

SourceLocation::SourceLocation(const char* function, const char* file, int line)
    : function_(function ? function : ""),
      file_(file ? file : ""),
      line_(line)
{
    // Nothing
}

QString SourceLocation::toString() const
{
    return QString::fromUtf8(function_) + QLatin1Char('@') + QString::fromUtf8(fileBaseName(file_)) +
           QLatin1Char(':') + QString::number(line_);
}

const char* fileBaseName(const char* path)
{
    if (!path)
        return "";
    const char* base = path;
    for (const char* p = path; *p; ++p)
    {
        if (*p == '/' || *p == '\\')
            base = p + 1;
    }
    return base;
}

} // namespace base

QDebug operator<<(QDebug out, const base::SourceLocation& location)
{
    return out << location.toString();
}
