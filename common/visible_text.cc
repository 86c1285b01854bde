#include "common/visible_text.h"

#include <QStringList>

namespace common {

namespace {

constexpr char16_t kFirstStrongIsolate = 0x2068;
constexpr char16_t kPopDirectionalIsolate = 0x2069;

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

void appendEscaped(char32_t c, QString* out)
{
    out->append(QLatin1String("\\u{"));
    out->append(QString::number(static_cast<uint>(c), 16).toUpper().rightJustified(4, QLatin1Char('0')));
    out->append(QLatin1Char('}'));
}

bool opensIsolate(QChar c)
{
    // Left-to-right, right-to-left and first-strong isolates.
    return c.unicode() >= 0x2066 && c.unicode() <= 0x2068;
}

// Whether |line| holds anything that can change the order of text around it: a right-to-left
// letter or digit, or a directional control.
bool canReorder(const QString& line)
{
    for (char32_t c : line.toUcs4())
    {
        switch (QChar::direction(c))
        {
            case QChar::DirR:
            case QChar::DirAL:
            case QChar::DirAN:
            case QChar::DirLRE:
            case QChar::DirLRO:
            case QChar::DirRLE:
            case QChar::DirRLO:
            case QChar::DirPDF:
            case QChar::DirLRI:
            case QChar::DirRLI:
            case QChar::DirFSI:
            case QChar::DirPDI:
                return true;
            default:
                break;
        }
    }
    return false;
}

QString isolatedLine(const QString& line)
{
    if (!canReorder(line))
        return line;

    QString isolated;
    isolated.reserve(line.size() + 2);
    isolated.append(QChar(kFirstStrongIsolate));
    int open = 0;
    for (QChar c : line)
    {
        if (opensIsolate(c))
        {
            ++open;
        }
        else if (c.unicode() == kPopDirectionalIsolate)
        {
            if (open == 0)
            {
                appendEscaped(c.unicode(), &isolated);
                continue;
            }
            --open;
        }
        isolated.append(c);
    }
    // Isolates the line left open end with it.
    for (; open > 0; --open)
        isolated.append(QChar(kPopDirectionalIsolate));
    isolated.append(QChar(kPopDirectionalIsolate));
    return isolated;
}

} // namespace

QString visibleText(const QString& text)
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
            visible.append(text.mid(i, length));
        else
            appendEscaped(c, &visible);
        i += length - 1;
    }
    return visible;
}

QString isolatedText(const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList isolated;
    isolated.reserve(lines.size());
    for (const QString& line : lines)
        isolated.append(isolatedLine(line));
    return isolated.join(QLatin1Char('\n'));
}

} // namespace common
