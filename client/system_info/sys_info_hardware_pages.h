// Category pages of the host's hardware beyond the Summary: power source and batteries, video
// adapters, printers, devices with their drivers, and monitors with their identification
// data. A reply without the page's data disables its tree; the next reply that carries it
// enables the tree again. GUI thread.

#ifndef CLIENT_SYSTEM_INFO_SYS_INFO_HARDWARE_PAGES_H
#define CLIENT_SYSTEM_INFO_SYS_INFO_HARDWARE_PAGES_H

#include "client/system_info/sys_info_tree_page.h"

namespace client {

class SysInfoWidgetPowerOptions final : public SysInfoTreePage
{
    Q_OBJECT

public:
    explicit SysInfoWidgetPowerOptions(QWidget* parent = nullptr);
    ~SysInfoWidgetPowerOptions() final;

    QByteArray category() const final;
    void setSystemInfo(const proto::system_info::SystemInfo& system_info) final;

    static QString powerSourceToString(proto::system_info::PowerOptions::PowerSource value);
    static QString batteryStatusToString(proto::system_info::PowerOptions::BatteryStatus value);

private:
    Q_DISABLE_COPY_MOVE(SysInfoWidgetPowerOptions)
};

class SysInfoWidgetVideoAdapters final : public SysInfoTreePage
{
    Q_OBJECT

public:
    explicit SysInfoWidgetVideoAdapters(QWidget* parent = nullptr);
    ~SysInfoWidgetVideoAdapters() final;

    QByteArray category() const final;
    void setSystemInfo(const proto::system_info::SystemInfo& system_info) final;

private:
    Q_DISABLE_COPY_MOVE(SysInfoWidgetVideoAdapters)
};

class SysInfoWidgetPrinters final : public SysInfoTreePage
{
    Q_OBJECT

public:
    explicit SysInfoWidgetPrinters(QWidget* parent = nullptr);
    ~SysInfoWidgetPrinters() final;

    QByteArray category() const final;
    void setSystemInfo(const proto::system_info::SystemInfo& system_info) final;

private:
    Q_DISABLE_COPY_MOVE(SysInfoWidgetPrinters)
};

// A flat list; "Search in Google" looks up the device identifier.
class SysInfoWidgetDevices final : public SysInfoTreePage
{
    Q_OBJECT

public:
    explicit SysInfoWidgetDevices(QWidget* parent = nullptr);
    ~SysInfoWidgetDevices() final;

    QByteArray category() const final;
    void setSystemInfo(const proto::system_info::SystemInfo& system_info) final;

private:
    Q_DISABLE_COPY_MOVE(SysInfoWidgetDevices)
};

class SysInfoWidgetMonitors final : public SysInfoTreePage
{
    Q_OBJECT

public:
    explicit SysInfoWidgetMonitors(QWidget* parent = nullptr);
    ~SysInfoWidgetMonitors() final;

    QByteArray category() const final;
    void setSystemInfo(const proto::system_info::SystemInfo& system_info) final;

private:
    Q_DISABLE_COPY_MOVE(SysInfoWidgetMonitors)
};

} // namespace client

#endif // CLIENT_SYSTEM_INFO_SYS_INFO_HARDWARE_PAGES_H
