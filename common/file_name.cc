#include "common/file_name.h"

namespace common {

const QList<QChar>& invalidFileNameCharacters()
{
    static const QList<QChar> kCharacters = {
        u'/', u'\\', u':', u'*', u'?', u'"', u'<', u'>', u'|'
    };
    return kCharacters;
}

bool isValidFileName(const QString& name)
{
    static constexpr qsizetype kMaxLength = 255;
    if (name.isEmpty() || name.size() > kMaxLength)
        return false;

    for (QChar ch : invalidFileNameCharacters())
    {
        if (name.contains(ch))
            return false;
    }

    return name != QLatin1String(".") && name != QLatin1String("..");
}

} // namespace common
