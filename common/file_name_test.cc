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
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(isValidFileName(c.name), c.valid);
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
