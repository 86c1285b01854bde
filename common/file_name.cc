#include "common/file_name.h"

#include "common/visible_text.h"

namespace common {

namespace {

bool isDotOrDotDot(const QString& name)
{
    return name == QLatin1String(".") || name == QLatin1String("..");
}

qsizetype utf8Length(const QString& name)
{
    return name.toUtf8().size();
}

} // namespace

const QList<QChar>& invalidFileNameCharacters()
{
    static const QList<QChar> kCharacters = {
        u'/', u'\\', u':', u'*', u'?', u'"', u'<', u'>', u'|'
    };
    return kCharacters;
}

bool isValidFileName(const QString& name)
{
    if (name.isEmpty() || utf8Length(name) > kMaxFileNameBytes)
        return false;

    for (QChar ch : invalidFileNameCharacters())
    {
        if (name.contains(ch))
            return false;
    }

    return !isDotOrDotDot(name) && !name.contains(QChar(u'\0'));
}

bool isValidPathComponent(const QString& name)
{
    if (name.isEmpty() || isDotOrDotDot(name))
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(u'\0')))
        return false;
    return utf8Length(name) <= kMaxFileNameBytes;
}

bool isValidRequestPath(const QString& path)
{
    if (path.isEmpty() || path.contains(QChar(u'\0')))
        return false;
    return !path.contains(QLatin1String("//"));
}

QString visibleFileName(const QString& text)
{
    return visibleText(text);
}

QString joinPath(const QString& folder, const QString& name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

} // namespace common
