// Category pages of the host's software and accounts: applications, drivers, services,
// processes, licence data, environment variables and local users. A reply without the page's
// data disables its tree; the next reply that carries it enables the tree again. GUI thread.

#ifndef CLIENT_SYSTEM_INFO_SYS_INFO_SOFTWARE_PAGES_H
#define CLIENT_SYSTEM_INFO_SYS_INFO_SOFTWARE_PAGES_H

#include "client/system_info/sys_info_tree_page.h"

namespace client {

// "Search in Google" looks up the application's name.
class SysInfoWidgetApplications final : public SysInfoTreePage
{
    Q_OBJECT

public:
    explicit SysInfoWidgetApplications(QWidget* parent = nullptr);
    ~SysInfoWidgetApplications() final;

    QByteArray category() const final;
    void setSystemInfo(const proto::system_info::SystemInfo& system_info) final;

private:
    Q_DISABLE_COPY_MOVE(SysInfoWidgetApplications)
};

class SysInfoWidgetDrivers final : public SysInfoTreePage
{
    Q_OBJECT

public:
    explicit SysInfoWidgetDrivers(QWidget* parent = nullptr);
    ~SysInfoWidgetDrivers() final;

    QByteArray category() const final;
    void setSystemInfo(const proto::system_info::SystemInfo& system_info) final;

private:
    Q_DISABLE_COPY_MOVE(SysInfoWidgetDrivers)
};

class SysInfoWidgetServices final : public SysInfoTreePage
{
    Q_OBJECT

public:
    explicit SysInfoWidgetServices(QWidget* parent = nullptr);
    ~SysInfoWidgetServices() final;

    QByteArray category() const final;
    void setSystemInfo(const proto::system_info::SystemInfo& system_info) final;

private:
    Q_DISABLE_COPY_MOVE(SysInfoWidgetServices)
};

// Rows sort by the numbers of ID, CPU, Memory and Session ID, not by their texts.
class SysInfoWidgetProcesses final : public SysInfoTreePage
{
    Q_OBJECT

public:
    explicit SysInfoWidgetProcesses(QWidget* parent = nullptr);
    ~SysInfoWidgetProcesses() final;

    QByteArray category() const final;
    void setSystemInfo(const proto::system_info::SystemInfo& system_info) final;

private:
    Q_DISABLE_COPY_MOVE(SysInfoWidgetProcesses)
};

class SysInfoWidgetLicenses final : public SysInfoTreePage
{
    Q_OBJECT

public:
    explicit SysInfoWidgetLicenses(QWidget* parent = nullptr);
    ~SysInfoWidgetLicenses() final;

    QByteArray category() const final;
    void setSystemInfo(const proto::system_info::SystemInfo& system_info) final;

private:
    Q_DISABLE_COPY_MOVE(SysInfoWidgetLicenses)
};

class SysInfoWidgetEnvVars final : public SysInfoTreePage
{
    Q_OBJECT

public:
    explicit SysInfoWidgetEnvVars(QWidget* parent = nullptr);
    ~SysInfoWidgetEnvVars() final;

    QByteArray category() const final;
    void setSystemInfo(const proto::system_info::SystemInfo& system_info) final;

private:
    Q_DISABLE_COPY_MOVE(SysInfoWidgetEnvVars)
};

class SysInfoWidgetLocalUsers final : public SysInfoTreePage
{
    Q_OBJECT

public:
    explicit SysInfoWidgetLocalUsers(QWidget* parent = nullptr);
    ~SysInfoWidgetLocalUsers() final;

    QByteArray category() const final;
    void setSystemInfo(const proto::system_info::SystemInfo& system_info) final;

private:
    Q_DISABLE_COPY_MOVE(SysInfoWidgetLocalUsers)
};

} // namespace client

#endif // CLIENT_SYSTEM_INFO_SYS_INFO_SOFTWARE_PAGES_H
