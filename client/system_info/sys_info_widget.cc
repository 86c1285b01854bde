#include "client/system_info/sys_info_widget.h"

#include "common/visible_text.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLocale>
#include <QStringList>
#include <QTreeWidget>
#include <QUrl>
#include <QXmlStreamWriter>

#include <algorithm>

namespace client {

namespace {

// The host of the web search; its results page answers at "/search?q=".
constexpr char kSearchHost[] = "www.google.com";

constexpr char kReportStyle[] =
    "body { font-family: Tahoma, Arial, Verdana; font-size:12px; }"
    "h1 { font-size:14px;  }"
    "td, th { padding:3px; border:1px solid black; }"
    "th { font-weight:bold; }";

QString unitText(double value, const QString& unit)
{
    return QStringLiteral("%1 %2").arg(QString::number(value, 'g', 4), unit);
}

void writeItemRows(QTreeWidget* tree, QTreeWidgetItem* item, int depth, QXmlStreamWriter* writer)
{
    writer->writeStartElement(QStringLiteral("tr"));
    for (int column = 0; column < tree->columnCount(); ++column)
    {
        writer->writeStartElement(QStringLiteral("td"));
        if (column == 0)
        {
            if (depth == 0)
            {
                writer->writeAttribute(QStringLiteral("style"), QStringLiteral("font-weight: bold;"));
            }
            else
            {
                writer->writeAttribute(QStringLiteral("style"),
                                       QStringLiteral("padding-left: %1px;").arg(15 * depth));
            }
        }
        writer->writeCharacters(common::visibleText(item->text(column)));
        writer->writeEndElement(); // td
    }
    writer->writeEndElement(); // tr

    for (int i = 0; i < item->childCount(); ++i)
        writeItemRows(tree, item->child(i), depth + 1, writer);
}

} // namespace

SysInfoWidget::SysInfoWidget(QWidget* parent)
    : QWidget(parent, Qt::WindowFlags())
{
    // Nothing else.
}

SysInfoWidget::~SysInfoWidget() = default;

proto::system_info::SystemInfoRequest SysInfoWidget::request()
{
    proto::system_info::SystemInfoRequest request;
    request.set_category(category().toStdString());
    return request;
}

// static
QString SysInfoWidget::speedToString(uint64_t speed)
{
    static constexpr uint64_t kKbps = 1000;
    static constexpr uint64_t kMbps = kKbps * 1000;
    static constexpr uint64_t kGbps = kMbps * 1000;

    QString units;
    uint64_t divider;

    if (speed >= kGbps)
    {
        units = tr("Gbps");
        divider = kGbps;
    }
    else if (speed >= kMbps)
    {
        units = tr("Mbps");
        divider = kMbps;
    }
    else if (speed >= kKbps)
    {
        units = tr("Kbps");
        divider = kKbps;
    }
    else
    {
        units = tr("bps");
        divider = 1;
    }

    return unitText(static_cast<double>(speed) / static_cast<double>(divider), units);
}

// static
QString SysInfoWidget::timeToString(uint64_t time)
{
    const QDateTime date_time =
        QDateTime::fromSecsSinceEpoch(static_cast<qint64>(time), Qt::UTC).toLocalTime();
    return QLocale::system().toString(date_time, QLocale::ShortFormat);
}

// static
QString SysInfoWidget::urlEncode(const QString& text)
{
    QString result;
    result.reserve(text.size() * 3);

    const QList<uint> code_points = text.toUcs4();
    for (const uint code_point : code_points)
    {
        const char32_t ch = static_cast<char32_t>(code_point);
        if (QChar::isLetterOrNumber(ch) || ch == U'-' || ch == U'_' || ch == U'.' || ch == U'~')
        {
            result += QString::fromUcs4(&ch, 1);
        }
        else if (ch == U' ')
        {
            result += QLatin1Char('+');
        }
        else
        {
            const QByteArray bytes = QString::fromUcs4(&ch, 1).toUtf8();
            for (const char byte : bytes)
            {
                result += QLatin1Char('%');
                result += QStringLiteral("%1").arg(static_cast<uint8_t>(byte), 2, 16, QLatin1Char('0'));
            }
        }
    }

    return result;
}

// static
QString SysInfoWidget::searchUrl(const QString& text)
{
    return QStringLiteral("https://%1/search?q=%2")
        .arg(QLatin1String(kSearchHost), urlEncode(text));
}

// static
void SysInfoWidget::searchInWeb(const QString& text)
{
    QDesktopServices::openUrl(QUrl(searchUrl(text), QUrl::TolerantMode));
}

void writeTreeHtml(QTreeWidget* tree, QXmlStreamWriter* writer)
{
    writer->writeStartElement(QStringLiteral("html"));
    writer->writeStartElement(QStringLiteral("head"));

    writer->writeStartElement(QStringLiteral("meta"));
    writer->writeAttribute(QStringLiteral("http-equiv"), QStringLiteral("Content-Type"));
    writer->writeAttribute(QStringLiteral("content"), QStringLiteral("text/html; charset=utf-8"));
    writer->writeEndElement(); // meta

    writer->writeStartElement(QStringLiteral("style"));
    writer->writeAttribute(QStringLiteral("type"), QStringLiteral("text/css"));
    writer->writeCharacters(QLatin1String(kReportStyle));
    writer->writeEndElement(); // style

    writer->writeTextElement(QStringLiteral("title"), QStringLiteral("Document"));
    writer->writeEndElement(); // head

    writer->writeStartElement(QStringLiteral("body"));
    writer->writeStartElement(QStringLiteral("table"));
    writer->writeAttribute(QStringLiteral("cellspacing"), QStringLiteral("0"));
    writer->writeAttribute(QStringLiteral("cellpadding"), QStringLiteral("0"));
    writer->writeAttribute(QStringLiteral("border"), QStringLiteral("1"));

    writer->writeStartElement(QStringLiteral("tr"));
    QTreeWidgetItem* header = tree->headerItem();
    for (int column = 0; column < tree->columnCount(); ++column)
        writer->writeTextElement(QStringLiteral("th"), header ? header->text(column) : QString());
    writer->writeEndElement(); // tr

    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        writeItemRows(tree, tree->topLevelItem(i), 0, writer);

    writer->writeEndElement(); // table
    writer->writeEndElement(); // body
    writer->writeEndElement(); // html
}

QString treeToHtml(QTreeWidget* tree)
{
    QString html;
    QXmlStreamWriter writer(&html);
    writer.setAutoFormatting(false);
    writeTreeHtml(tree, &writer);
    return html;
}

} // namespace client
