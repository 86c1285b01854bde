#include "common/update/update_info.h"

#include <gtest/gtest.h>

namespace common {
namespace {

QByteArray reply(const QString& version, const QString& description, const QString& url)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><update><version>%1</version>"
                          "<description>%2</description><url>%3</url></update>")
        .arg(version, description, url).toUtf8();
}

const QString kUrl = QStringLiteral("https://example.org/kelto.deb");

TEST(UpdateInfoTest, CurrentVersionHasThreeSegments)
{
    EXPECT_EQ(UpdateInfo::currentVersion(), QVersionNumber(3, 0, 0));
}

TEST(UpdateInfoTest, RepliesAreCheckedAndOfferedByTheRule)
{
    struct Case
    {
        const char* name;
        QByteArray xml;
        bool valid;
        bool newer;
    } cases[] = {
        { "newer patch", reply("3.0.1", "notes", kUrl), true, true },
        { "same version", reply("3.0.0", "notes", kUrl), true, false },
        { "longer with zero segment", reply("3.0.0.0", "notes", kUrl), true, true },
        { "older", reply("2.9.9", "notes", kUrl), true, false },
        { "text after the number", reply("3.1.0-beta", "notes", kUrl), true, true },
        { "version not a number", reply("beta", "notes", kUrl), true, false },
        { "no version element",
          QByteArray("<update><description>x</description><url>") + kUrl.toUtf8() + "</url></update>",
          true, false },
        { "description of 4096", reply("4.0", QString(4096, 'd'), kUrl), true, true },
        { "description of 4097", reply("4.0", QString(4097, 'd'), kUrl), false, false },
        { "url of 10", reply("4.0", "n", QString(10, 'u')), true, true },
        { "url of 9", reply("4.0", "n", QString(9, 'u')), false, false },
        { "url of 256", reply("4.0", "n", QString(256, 'u')), true, true },
        { "url of 257", reply("4.0", "n", QString(257, 'u')), false, false },
        { "leading space", " " + reply("4.0", "n", kUrl), false, false },
        { "byte-order mark", "\xEF\xBB\xBF" + reply("4.0", "n", kUrl), false, false },
        { "malformed", "<update><version>4.0</version><url>" + kUrl.toUtf8() + "</url>", false, false },
        { "empty", QByteArray(), false, false },
        { "html error page", "<html><body>404 Not Found</body></html>", false, false },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const UpdateInfo info = UpdateInfo::fromXml(c.xml);
        EXPECT_EQ(info.isValid(), c.valid);
        EXPECT_EQ(info.isNewerThanCurrent(), c.newer);
    }
}

TEST(UpdateInfoTest, ElementsAreFoundAtAnyDepthAndTheLastWins)
{
    const QByteArray xml =
        "<update>\n  <release kind=\"stable\">\n    <url>https://first.example.org/a.deb</url>\n"
        "    <version>3.2.1</version>\n  </release>\n"
        "  <url>https://second.example.org/b.deb</url>\n"
        "  <description><![CDATA[<b>bold</b> notes]]></description>\n</update>";
    const UpdateInfo info = UpdateInfo::fromXml(xml);
    ASSERT_TRUE(info.isValid());
    EXPECT_EQ(info.version(), QVersionNumber(3, 2, 1));
    EXPECT_EQ(info.url(), "https://second.example.org/b.deb");
    EXPECT_EQ(info.description(), "<b>bold</b> notes");
}

TEST(UpdateInfoTest, ElementWithoutTextOrWithMarkupGetsAnEmptyValue)
{
    const UpdateInfo info = UpdateInfo::fromXml(
        "<update><version>4.0</version><description><p>x</p></description><url/></update>");
    EXPECT_EQ(info.description(), "");
    EXPECT_EQ(info.url(), "");
    EXPECT_FALSE(info.isValid());
    EXPECT_EQ(info.version(), QVersionNumber(4, 0));
}

TEST(UpdateInfoTest, DefaultIsInvalidAndEmpty)
{
    const UpdateInfo info;
    EXPECT_FALSE(info.isValid());
    EXPECT_TRUE(info.version().isNull());
    EXPECT_TRUE(info.description().isEmpty());
    EXPECT_TRUE(info.url().isEmpty());
}

} // namespace
} // namespace common
