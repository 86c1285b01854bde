// The Summary page: the host computer, the versions of host, client and router, the operating
// system, motherboard, processor, BIOS, memory modules and logical drives, each as an expanded
// group. The window sets the three version texts before it asks for data. GUI thread.

#ifndef CLIENT_SYSTEM_INFO_SYS_INFO_WIDGET_SUMMARY_H
#define CLIENT_SYSTEM_INFO_SYS_INFO_WIDGET_SUMMARY_H

#include "client/system_info/sys_info_tree_page.h"

namespace client {

class SysInfoWidgetSummary final : public SysInfoTreePage
{
    Q_OBJECT

public:
    explicit SysInfoWidgetSummary(QWidget* parent = nullptr);
    ~SysInfoWidgetSummary() final;

    QByteArray category() const final;
    void setSystemInfo(const proto::system_info::SystemInfo& system_info) final;

    void setVersions(const QString& router_version, const QString& host_version,
                     const QString& client_version);
    // The version text of a peer whose version is not known: a session that went through no
    // router names none, a router or host that did not tell its version is "Unknown".
    static QString noRouterText();
    static QString unknownVersionText();

private:
    QString router_version_;
    QString host_version_;
    QString client_version_;

    Q_DISABLE_COPY_MOVE(SysInfoWidgetSummary)
};

} // namespace client

#endif // CLIENT_SYSTEM_INFO_SYS_INFO_WIDGET_SUMMARY_H
