#include "common/file_name.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(FileNameTest, ValidNames)
{
    struct Case
    {
        QString name;
        bool valid;
    } const cases[] = {
        { QString(255, u'a'), true },
        { QString(256, u'a'), false },
        { QString(), false },
        { "...", true },
        { ".a", true },
        { ".", false },
        { "..", false },
        { "a:b", false },
        { "say \"hi\"", false },
        { "a/b", false },
        { "a\\b", false },
        { "what?", false },
        { "*.txt", false },
        { "<x>", false },
        { "a|b", false },
        { "CON", true },           // Reserved device names pass the rule.
        { "trailing. ", true },
        { QString::fromUtf8("отчёт.txt"), true },
        // Linux counts bytes of UTF-8: 85 three-byte characters fit, 86 do not.
        { QString(85, QChar(0x20AC)), true },
        { QString(86, QChar(0x20AC)), false },
        { QString::fromUtf8("a\0b", 3), false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(isValidFileName(c.name), c.valid);
    }
}

// What a name from a listing must be before it is joined to a folder: one path component.
TEST(FileNameTest, PathComponents)
{
    struct Case
    {
        QString name;
        bool valid;
    } const cases[] = {
        { "report.txt", true },
        { "a:b?*", true }, // Characters the editor refuses are still one component.
        { "...", true },
        { QString(255, u'a'), true },
        { QString(256, u'a'), false },
        { QString(300, u'a'), false },
        { QString(85, QChar(0x20AC)), true },
        { QString(86, QChar(0x20AC)), false },
        { QString(), false },
        { ".", false },
        { "..", false },
        { "../../escaped.txt", false },
        { "a/b", false },
        { "/", false },
        { QString::fromUtf8("x\0y", 3), false },
        { QString::fromUtf8("\0", 1), false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(isValidPathComponent(c.name), c.valid);
    }
}

TEST(FileNameTest, RequestPaths)
{
    EXPECT_TRUE(isValidRequestPath("/"));
    EXPECT_TRUE(isValidRequestPath("/home/user/"));
    EXPECT_TRUE(isValidRequestPath("/home/../etc"));
    EXPECT_FALSE(isValidRequestPath(QString()));
    EXPECT_FALSE(isValidRequestPath("//home"));
    EXPECT_FALSE(isValidRequestPath("/home//user"));
    EXPECT_FALSE(isValidRequestPath(QString::fromUtf8("/home/x\0/y", 11)));

    EXPECT_EQ(joinPath("/", "a"), "/a");
    EXPECT_EQ(joinPath("/home/", "a"), "/home/a");
    EXPECT_EQ(joinPath("/home", "a"), "/home/a");
}

TEST(FileNameTest, VisibleNamesShowWhatTheNameHolds)
{
    struct Case
    {
        QString name;
        QString visible;
    } const cases[] = {
        { QStringLiteral("photo.png"), QStringLiteral("photo.png") },
        { QString::fromUtf8("caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80.txt"), QString::fromUtf8("caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80.txt") },
        { QString::fromUtf16(u"\u202Egnp.exe"), QStringLiteral("\\u{202E}gnp.exe") },
        { QString::fromUtf16(u"a\u200Fb\u2066c\u2069d\u061C"), QStringLiteral("a\\u{200F}b\\u{2066}c\\u{2069}d\\u{061C}") },
        { QString::fromUtf16(u"x\0y", 3), QStringLiteral("x\\u{0000}y") },
        { QStringLiteral("tab\there\nnew\x7f"), QStringLiteral("tab\\u{0009}here\\u{000A}new\\u{007F}") },
        { QString::fromUtf16(u"zero\u200Bwidth\uFEFF\u00A0\u2028"), QStringLiteral("zero\\u{200B}width\\u{FEFF}\\u{00A0}\\u{2028}") },
        { QString::fromUtf16(u"lone\xD800half"), QStringLiteral("lone\\u{D800}half") },
        { QString::fromUtf16(u"tag\U000E0041"), QStringLiteral("tag\\u{E0041}") },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.visible.toStdString());
        EXPECT_EQ(visibleFileName(c.name), c.visible);
    }
}

TEST(FileNameTest, InvalidCharactersInOrder)
{
    const QList<QChar> expected = { u'/', u'\\', u':', u'*', u'?', u'"', u'<', u'>', u'|' };
    EXPECT_EQ(invalidFileNameCharacters(), expected);
    // One list for the whole process.
    EXPECT_EQ(&invalidFileNameCharacters(), &invalidFileNameCharacters());
}

} // namespace
} // namespace common
