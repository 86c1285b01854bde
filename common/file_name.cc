#include "common/file_name.h"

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

bool showsAsItself(char32_t c)
{
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return false;
    switch (QChar::category(c))
    {
        case QChar::Other_Format:       // Bidirectional controls, zero-width characters.
        case QChar::Other_Surrogate:    // A lone half of a pair.
        case QChar::Other_NotAssigned:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return false;
        case QChar::Separator_Space:
            return c == 0x20;
        default:
            return true;
    }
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
    QString visible;
    visible.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        char32_t c = text[i].unicode();
        qsizetype length = 1;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            length = 2;
        }
        if (showsAsItself(c))
        {
            visible.append(text.mid(i, length));
        }
        else
        {
            visible.append(QLatin1String("\\u{"));
            visible.append(QString::number(static_cast<uint>(c), 16).toUpper().rightJustified(4, QLatin1Char('0')));
            visible.append(QLatin1Char('}'));
        }
        i += length - 1;
    }
    return visible;
}

QString joinPath(const QString& folder, const QString& name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

} // namespace common
