#include "client/system_info/sys_info_widget.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QLocale>
#include <QTreeWidget>
#include <QUrl>
#include <QXmlStreamWriter>

#include <gtest/gtest.h>

#include <cstdint>

namespace client {
namespace {

TEST(SysInfoWidgetTest, SpeedTakesTheLargestDecimalUnitReached)
{
    struct Case
    {
        uint64_t bits;
        const char* text;
    } const cases[] = {
        { 0, "0 bps" },
        { 999, "999 bps" },
        { 1000, "1 Kbps" },
        { 1500000, "1.5 Mbps" },
        { 1000000000, "1 Gbps" },
        { 100000000000ULL, "100 Gbps" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(SysInfoWidget::speedToString(c.bits).toStdString(), c.text);
    }
}

TEST(SysInfoWidgetTest, TimeIsLocalTimeInTheShortFormat)
{
    const QDateTime expected = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC).toLocalTime();
    EXPECT_EQ(SysInfoWidget::timeToString(1700000000),
              QLocale::system().toString(expected, QLocale::ShortFormat));
}

TEST(SysInfoWidgetTest, UrlEncodingKeepsLettersDigitsAndFourMarks)
{
    struct Case
    {
        QString text;
        const char* encoded;
    } const cases[] = {
        { QStringLiteral("a b/c"), "a+b%2fc" },
        { QStringLiteral("Az09-_.~"), "Az09-_.~" },
        { QString::fromUtf8("\xc3\xbc"), "\xc3\xbc" },
        { QStringLiteral("\t"), "%09" },
        { QString::fromUtf8("\xc2\xb0"), "%c2%b0" },
        { QString::fromUtf8("\xf0\x9f\x98\x80"), "%f0%9f%98%80" },
        { QStringLiteral("a&q=1"), "a%26q%3d1" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(SysInfoWidget::urlEncode(c.text), QString::fromUtf8(c.encoded));
    }
}

class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

TEST(SysInfoWidgetTest, WebSearchOpensTheResultsPageOfTheEncodedText)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    SysInfoWidget::searchInWeb(QStringLiteral("PCI\\VEN_8086 x"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

    ASSERT_EQ(catcher.urls.size(), 1);
    const QUrl& url = catcher.urls.front();
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.path(), "/search");
    EXPECT_EQ(url.host(), "www.google.com");
    EXPECT_EQ(url.query(QUrl::FullyDecoded), "q=PCI\\VEN_8086+x");
    EXPECT_EQ(SysInfoWidget::searchUrl(QStringLiteral("PCI\\VEN_8086 x")),
              "https://www.google.com/search?q=PCI%5cVEN_8086+x");
}

constexpr char kHead[] =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>"
    "<style type=\"text/css\">body { font-family: Tahoma, Arial, Verdana; font-size:12px; }"
    "h1 { font-size:14px;  }td, th { padding:3px; border:1px solid black; }"
    "th { font-weight:bold; }</style><title>Document</title></head><body>"
    "<table cellspacing=\"0\" cellpadding=\"0\" border=\"1\">";

TEST(SysInfoWidgetTest, ReportOfAnEmptyTreeHasTheHeaderRowOnly)
{
    QTreeWidget tree;
    tree.setHeaderLabels({ "Parameter", "Value" });
    EXPECT_EQ(treeToHtml(&tree).toStdString(),
              std::string(kHead) + "<tr><th>Parameter</th><th>Value</th></tr></table></body></html>");
}

TEST(SysInfoWidgetTest, ReportWritesRowsDepthFirstWithTheirIndentAndHiddenColumns)
{
    QTreeWidget tree;
    tree.setHeaderLabels({ "A", "B", "C" });
    tree.setColumnHidden(2, true);
    auto* top = new QTreeWidgetItem(QStringList{ "top", "", "h" });
    auto* middle = new QTreeWidgetItem(top, QStringList{ "mid", "<&>" });
    new QTreeWidgetItem(middle, QStringList{ "leaf", "v" });
    new QTreeWidgetItem(top, QStringList{ "second", "w" });
    tree.addTopLevelItem(top);
    tree.addTopLevelItem(new QTreeWidgetItem(QStringList{ "next" }));

    EXPECT_EQ(treeToHtml(&tree).toStdString(),
              std::string(kHead) +
                  "<tr><th>A</th><th>B</th><th>C</th></tr>"
                  "<tr><td style=\"font-weight: bold;\">top</td><td></td><td>h</td></tr>"
                  "<tr><td style=\"padding-left: 15px;\">mid</td><td>&lt;&amp;&gt;</td><td></td></tr>"
                  "<tr><td style=\"padding-left: 30px;\">leaf</td><td>v</td><td></td></tr>"
                  "<tr><td style=\"padding-left: 15px;\">second</td><td>w</td><td></td></tr>"
                  "<tr><td style=\"font-weight: bold;\">next</td><td></td><td></td></tr>"
                  "</table></body></html>");
}

} // namespace
} // namespace client

#include "sys_info_widget_test.moc"
