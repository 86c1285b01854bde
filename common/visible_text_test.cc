#include "common/visible_text.h"

#include <gtest/gtest.h>

namespace common {
namespace {

struct Case
{
    QString text;
    QString shown;
};

TEST(VisibleTextTest, EveryCharacterShowsAsItselfOrAsItsCode)
{
    const Case cases[] = {
        { QStringLiteral("root"), QStringLiteral("root") },
        { QString::fromUtf16(u"\u202Etoor"), QStringLiteral("\\u{202E}toor") },
        { QString::fromUtf16(u"\u202Egnp.exe"), QStringLiteral("\\u{202E}gnp.exe") },
        // Right-to-left letters are text, not controls.
        { QString::fromUtf16(u"\u05E9\u05DC\u05D5\u05DD 1"), QString::fromUtf16(u"\u05E9\u05DC\u05D5\u05DD 1") },
        { QString::fromUtf16(u"a\u202Ab\u202Dc\u202Cd"), QStringLiteral("a\\u{202A}b\\u{202D}c\\u{202C}d") },
        { QString::fromUtf16(u"\u2067x\u2069\u200E"), QStringLiteral("\\u{2067}x\\u{2069}\\u{200E}") },
        { QString::fromUtf16(u"x\0y", 3), QStringLiteral("x\\u{0000}y") },
        { QStringLiteral("a\r\nb\x1b[31m"), QStringLiteral("a\\u{000D}\\u{000A}b\\u{001B}[31m") },
        { QString::fromUtf16(u"\u2029\u3000\u00AD"), QStringLiteral("\\u{2029}\\u{3000}\\u{00AD}") },
        { QString::fromUtf16(u"\xDC00 alone"), QStringLiteral("\\u{DC00} alone") },
        { QString::fromUtf8("\xf0\x9f\x98\x80 \xe6\x97\xa5"), QString::fromUtf8("\xf0\x9f\x98\x80 \xe6\x97\xa5") },
        { QString(), QString() },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.shown.toStdString());
        EXPECT_EQ(visibleText(c.text), c.shown);
    }
}

TEST(VisibleTextTest, EachLineIsIsolatedAndKeepsItsRightToLeftText)
{
    const QString fsi = QString(QChar(0x2068));
    const QString pdi = QString(QChar(0x2069));
    const QString hebrew = QString::fromUtf16(u"\u05E9\u05DC\u05D5\u05DD");
    const QString rlo = QString(QChar(0x202E));
    const Case cases[] = {
        // Left-to-right text and neutrals cannot reorder anything around them.
        { QStringLiteral("hello"), QStringLiteral("hello") },
        { QStringLiteral("x > y (1)"), QStringLiteral("x > y (1)") },
        { hebrew, fsi + hebrew + pdi },
        // The override ends with the isolate around its line.
        { rlo + "gnp.exe", fsi + rlo + "gnp.exe" + pdi },
        { rlo + "one\ntwo", fsi + rlo + "one" + pdi + "\ntwo" },
        { QString::fromUtf16(u"\u0661\u0662"), fsi + QString::fromUtf16(u"\u0661\u0662") + pdi },
        // A closing isolate of its own would end the wrapping early: it shows as its code.
        { pdi + rlo + "x", fsi + "\\u{2069}" + rlo + "x" + pdi },
        // Isolates of the text itself are kept, and closed when the line leaves them open.
        { QString(QChar(0x2067)) + hebrew + pdi + " ok", fsi + QChar(0x2067) + hebrew + pdi + " ok" + pdi },
        { QString(QChar(0x2066)) + "open", fsi + QChar(0x2066) + "open" + pdi + pdi },
        { QString(), QString() },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(visibleText(c.shown).toStdString());
        EXPECT_EQ(isolatedText(c.text), c.shown);
    }
}

} // namespace
} // namespace common
