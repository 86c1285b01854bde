// Category pages of the host's network side: adapters with their addresses, connections,
// routes, shares, files held open through the shares, and the local user groups. A reply
// without the page's data disables its tree; the next reply that carries it enables the tree
// again. GUI thread.

#ifndef CLIENT_SYSTEM_INFO_SYS_INFO_NETWORK_PAGES_H
#define CLIENT_SYSTEM_INFO_SYS_INFO_NETWORK_PAGES_H

#include "client/system_info/sys_info_tree_page.h"

namespace client {

class SysInfoWidgetNetAdapters final : public SysInfoTreePage
{
    Q_OBJECT

public:
    explicit SysInfoWidgetNetAdapters(QWidget* parent = nullptr);
    ~SysInfoWidgetNetAdapters() final;

    QByteArray category() const final;
    void setSystemInfo(const proto::system_info::SystemInfo& system_info) final;

private:
    Q_DISABLE_COPY_MOVE(SysInfoWidgetNetAdapters)
};

class SysInfoWidgetConnections final : public SysInfoTreePage
{
    Q_OBJECT

public:
    explicit SysInfoWidgetConnections(QWidget* parent = nullptr);
    ~SysInfoWidgetConnections() final;

    QByteArray category() const final;
    void setSystemInfo(const proto::system_info::SystemInfo& system_info) final;

private:
    Q_DISABLE_COPY_MOVE(SysInfoWidgetConnections)
};

class SysInfoWidgetNetShares final : public SysInfoTreePage
{
    Q_OBJECT

public:
    explicit SysInfoWidgetNetShares(QWidget* parent = nullptr);
    ~SysInfoWidgetNetShares() final;

    QByteArray category() const final;
    void setSystemInfo(const proto::system_info::SystemInfo& system_info) final;

private:
    Q_DISABLE_COPY_MOVE(SysInfoWidgetNetShares)
};

class SysInfoWidgetLocalUserGroups final : public SysInfoTreePage
{
    Q_OBJECT

public:
    explicit SysInfoWidgetLocalUserGroups(QWidget* parent = nullptr);
    ~SysInfoWidgetLocalUserGroups() final;

    QByteArray category() const final;
    void setSystemInfo(const proto::system_info::SystemInfo& system_info) final;

private:
    Q_DISABLE_COPY_MOVE(SysInfoWidgetLocalUserGroups)
};

class SysInfoWidgetRoutes final : public SysInfoTreePage
{
    Q_OBJECT

public:
    explicit SysInfoWidgetRoutes(QWidget* parent = nullptr);
    ~SysInfoWidgetRoutes() final;

    QByteArray category() const final;
    void setSystemInfo(const proto::system_info::SystemInfo& system_info) final;

private:
    Q_DISABLE_COPY_MOVE(SysInfoWidgetRoutes)
};

class SysInfoWidgetOpenFiles final : public SysInfoTreePage
{
    Q_OBJECT

public:
    explicit SysInfoWidgetOpenFiles(QWidget* parent = nullptr);
    ~SysInfoWidgetOpenFiles() final;

    QByteArray category() const final;
    void setSystemInfo(const proto::system_info::SystemInfo& system_info) final;

private:
    Q_DISABLE_COPY_MOVE(SysInfoWidgetOpenFiles)
};

} // namespace client

#endif // CLIENT_SYSTEM_INFO_SYS_INFO_NETWORK_PAGES_H
