// Base of the category pages of the system-information window. The window asks each page for
// its category and request, hands it every reply of that category, and saves or prints the
// page's tree. Pages ask the host for data of their own through sig_systemInfoRequest.
//
// Also the text forms the pages share (sizes, speeds, durations, times), the web search of a
// text and the HTML report of a tree. GUI thread.

#ifndef CLIENT_SYSTEM_INFO_SYS_INFO_WIDGET_H
#define CLIENT_SYSTEM_INFO_SYS_INFO_WIDGET_H

#include "proto/system_info.pb.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <cstdint>

class QTreeWidget;
class QXmlStreamWriter;

namespace client {

class SysInfoWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SysInfoWidget(QWidget* parent);
    ~SysInfoWidget() override;

    // The category identifier, byte for byte as it travels in requests and reply footers.
    virtual QByteArray category() const = 0;
    // The request that asks for this page's data. Not const: a page may change its controls
    // while its request is outstanding.
    virtual proto::system_info::SystemInfoRequest request();
    // Rebuilds the page from a reply of its category.
    virtual void setSystemInfo(const proto::system_info::SystemInfo& system_info) = 0;
    // The tree that Save, Print and the window's enable rule use.
    virtual QTreeWidget* treeWidget() = 0;

    // Bits per second in decimal steps ("1.5 Mbps").
    static QString speedToString(uint64_t speed);
    // Seconds since 1970-01-01 UTC as local time in the locale's short format.
    static QString timeToString(uint64_t time);
    // Query form: letters, digits and "-_.~" pass, a blank is "+", the rest %xx of UTF-8.
    static QString urlEncode(const QString& text);
    // Opens the browser on a web search for |text|; failure is not reported.
    static void searchInWeb(const QString& text);
    // The address searchInWeb() opens.
    static QString searchUrl(const QString& text);

Q_SIGNALS:
    void sig_systemInfoRequest(const proto::system_info::SystemInfoRequest& request);

private:
    Q_DISABLE_COPY_MOVE(SysInfoWidget)
};

// Writes the whole report of |tree| (every column, hidden ones included, rows depth-first) to
// |writer|, which the caller has set up.
void writeTreeHtml(QTreeWidget* tree, QXmlStreamWriter* writer);
// The same report as one string without formatting.
QString treeToHtml(QTreeWidget* tree);

} // namespace client

#endif // CLIENT_SYSTEM_INFO_SYS_INFO_WIDGET_H
