#include "client/system_info/sys_info_categories.h"
#include "client/system_info/sys_info_hardware_pages.h"
#include "client/system_info/sys_info_network_pages.h"
#include "client/system_info/sys_info_software_pages.h"
#include "client/system_info/sys_info_widget_event_logs.h"
#include "client/system_info/sys_info_widget_summary.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace client {
namespace {

using proto::system_info::SystemInfo;

// "label=value" of each child of |item|, or of each top-level row when |item| is null.
QStringList rows(QTreeWidget* tree, QTreeWidgetItem* item = nullptr)
{
    QStringList result;
    const int count = item ? item->childCount() : tree->topLevelItemCount();
    for (int i = 0; i < count; ++i)
    {
        QTreeWidgetItem* row = item ? item->child(i) : tree->topLevelItem(i);
        result << row->text(0) + "=" + row->text(1);
    }
    return result;
}

QString clipboardAfter(const std::function<void()>& action)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("<untouched>"));
    action();
    return QGuiApplication::clipboard()->text();
}

QAction* pageAction(QWidget* page, const char* name)
{
    return page->findChild<QAction*>(QString::fromLatin1(name));
}

TEST(SysInfoPagesTest, EveryPageDisabledByAReplyWithoutItsDataIsEnabledByTheNextThatCarriesIt)
{
    struct Case
    {
        const char* name;
        std::function<SysInfoWidget*()> make;
        std::function<void(SystemInfo*)> fill;
    } const cases[] = {
        { "power", [] { return new SysInfoWidgetPowerOptions(); }, [](SystemInfo* s) { s->mutable_power_options(); } },
        { "video", [] { return new SysInfoWidgetVideoAdapters(); }, [](SystemInfo* s) { s->mutable_video_adapters()->add_adapter()->set_description("GPU"); } },
        { "printers", [] { return new SysInfoWidgetPrinters(); }, [](SystemInfo* s) { s->mutable_printers()->add_printer()->set_name("P"); } },
        { "devices", [] { return new SysInfoWidgetDevices(); }, [](SystemInfo* s) { s->mutable_windows_devices()->add_device()->set_description("D"); } },
        { "monitors", [] { return new SysInfoWidgetMonitors(); }, [](SystemInfo* s) { s->mutable_monitors()->add_monitor()->set_system_name("M"); } },
        { "adapters", [] { return new SysInfoWidgetNetAdapters(); }, [](SystemInfo* s) { s->mutable_network_adapters()->add_adapter(); } },
        { "connections", [] { return new SysInfoWidgetConnections(); }, [](SystemInfo* s) { s->mutable_connections()->add_connection(); } },
        { "shares", [] { return new SysInfoWidgetNetShares(); }, [](SystemInfo* s) { s->mutable_network_shares()->add_share(); } },
        { "groups", [] { return new SysInfoWidgetLocalUserGroups(); }, [](SystemInfo* s) { s->mutable_local_user_groups()->add_local_user_group()->set_name("g"); } },
        { "routes", [] { return new SysInfoWidgetRoutes(); }, [](SystemInfo* s) { s->mutable_routes()->add_route(); } },
        { "open files", [] { return new SysInfoWidgetOpenFiles(); }, [](SystemInfo* s) { s->mutable_open_files()->add_open_file(); } },
        { "applications", [] { return new SysInfoWidgetApplications(); }, [](SystemInfo* s) { s->mutable_applications()->add_application(); } },
        { "drivers", [] { return new SysInfoWidgetDrivers(); }, [](SystemInfo* s) { s->mutable_drivers()->add_driver(); } },
        { "services", [] { return new SysInfoWidgetServices(); }, [](SystemInfo* s) { s->mutable_services()->add_service(); } },
        { "processes", [] { return new SysInfoWidgetProcesses(); }, [](SystemInfo* s) { s->mutable_processes()->add_process(); } },
        { "licenses", [] { return new SysInfoWidgetLicenses(); }, [](SystemInfo* s) { s->mutable_licenses()->add_license()->add_field()->set_value("k"); } },
        { "environment", [] { return new SysInfoWidgetEnvVars(); }, [](SystemInfo* s) { s->mutable_env_vars()->add_variable(); } },
        { "users", [] { return new SysInfoWidgetLocalUsers(); }, [](SystemInfo* s) { s->mutable_local_users()->add_local_user()->set_name("u"); } },
        { "event logs", [] { return new SysInfoWidgetEventLogs(); }, [](SystemInfo* s) { s->mutable_event_logs()->add_event(); } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SysInfoWidget> page(c.make());

        page->setSystemInfo(SystemInfo());
        EXPECT_FALSE(page->treeWidget()->isEnabled());
        EXPECT_EQ(page->treeWidget()->topLevelItemCount(), 0);

        SystemInfo reply;
        c.fill(&reply);
        page->setSystemInfo(reply);
        EXPECT_TRUE(page->treeWidget()->isEnabled());
        EXPECT_GE(page->treeWidget()->topLevelItemCount(), 1);
    }
}

TEST(SysInfoPagesTest, SummaryShowsOnlyTheGroupsThatHaveRows)
{
    SysInfoWidgetSummary page;
    page.setVersions(QStringLiteral("No"), QStringLiteral("2.1.0"), QStringLiteral("2.2.0"));

    page.setSystemInfo(SystemInfo());
    ASSERT_EQ(rows(page.treeWidget()), QStringList{ "Kelto Information=" });
    EXPECT_EQ(rows(page.treeWidget(), page.treeWidget()->topLevelItem(0)),
              (QStringList{ "Host Version=2.1.0", "Client Version=2.2.0", "Router Version=No" }));

    SystemInfo reply;
    reply.mutable_computer()->set_name("box");
    reply.mutable_computer()->set_uptime(90061);
    reply.mutable_processor()->set_model("Model X");
    reply.mutable_processor()->set_vendor("Vendor Y");
    reply.mutable_bios();
    auto* module = reply.mutable_memory()->add_module();
    module->set_present(true);
    module->set_location("DIMM 0");
    module->set_size(uint64_t{ 8 } << 30);
    module->set_speed(3200);
    auto* absent = reply.mutable_memory()->add_module();
    absent->set_location("DIMM 1");
    reply.mutable_memory()->add_module()->set_present(true);
    auto* ntfs = reply.mutable_logical_drives()->add_drive();
    ntfs->set_path("C:");
    ntfs->set_file_system("NTFS");
    auto* plain = reply.mutable_logical_drives()->add_drive();
    plain->set_path("/");
    plain->set_total_size(2048);
    plain->set_free_size(1024);
    auto* unknown = reply.mutable_logical_drives()->add_drive();
    unknown->set_path("/mnt");
    unknown->set_file_system("ext4");
    unknown->set_total_size(~uint64_t{ 0 });
    // Sizes are unsigned: the largest is a number of terabytes, never "-1 B".
    auto* huge = reply.mutable_logical_drives()->add_drive();
    huge->set_path("/huge");
    huge->set_total_size(4096);
    huge->set_free_size(~uint64_t{ 0 });

    page.setSystemInfo(reply);
    QTreeWidget* tree = page.treeWidget();
    ASSERT_EQ(rows(tree), (QStringList{ "Computer=", "Kelto Information=", "Processor=", "Memory=",
                                        "Logical Drives=" }));
    EXPECT_EQ(rows(tree, tree->topLevelItem(0)),
              (QStringList{ "Name=box", "Uptime=1 days 1 hours 1 minutes 1 seconds" }));
    EXPECT_EQ(rows(tree, tree->topLevelItem(2)), (QStringList{ "Model=Model X", "Vendor=Vendor Y" }));

    QTreeWidgetItem* memory = tree->topLevelItem(3);
    ASSERT_EQ(rows(tree, memory), (QStringList{ "DIMM 0=", "DIMM 1=" }));
    EXPECT_EQ(rows(tree, memory->child(0)), (QStringList{ "Size=8 GB", "Speed=3200 MHz" }));
    EXPECT_EQ(rows(tree, memory->child(1)), QStringList{ "Installed=No" });
    EXPECT_TRUE(memory->isExpanded());
    EXPECT_FALSE(memory->child(0)->isExpanded());

    EXPECT_EQ(rows(tree, tree->topLevelItem(4)),
              (QStringList{ "C: (NTFS)=", "/=2 kB (1 kB free)", "/mnt (ext4)=",
                            "/huge=4 kB (1.678e+07 TB free)" }));
}

TEST(SysInfoPagesTest, CommonMenuCopiesNameValueAndRow)
{
    SysInfoWidgetSummary page;
    page.setVersions(QStringLiteral("No"), QStringLiteral("1.0.0"), QStringLiteral("1.0.1"));
    page.setSystemInfo(SystemInfo());
    page.resize(600, 400);
    page.show();
    QTreeWidget* tree = page.treeWidget();
    QTreeWidgetItem* group = tree->topLevelItem(0);
    QTreeWidgetItem* host = group->child(0);

    QStringList menu_texts;
    int menus = 0;
    SysInfoTreePage::setMenuRunnerForTesting([&](QMenu* menu, const QPoint&) {
        ++menus;
        for (QAction* action : menu->actions())
            menu_texts << action->text();
    });
    page.onContextMenu(tree->visualItemRect(host).center());
    page.onContextMenu(QPoint(5, tree->viewport()->height() - 2));
    SysInfoTreePage::setMenuRunnerForTesting(nullptr);

    EXPECT_EQ(menus, 1);
    EXPECT_EQ(menu_texts, (QStringList{ "Copy Row", "Copy Name", "Copy Value" }));
    EXPECT_EQ(tree->currentItem(), host);

    EXPECT_EQ(clipboardAfter([&] { pageAction(&page, "action_copy_value")->trigger(); }), "1.0.0");
    EXPECT_EQ(clipboardAfter([&] { pageAction(&page, "action_copy_name")->trigger(); }), "Host Version");
    EXPECT_EQ(clipboardAfter([&] { Q_EMIT tree->itemDoubleClicked(host, 1); }), "Host Version: 1.0.0");
    tree->setCurrentItem(group);
    EXPECT_EQ(clipboardAfter([&] { pageAction(&page, "action_copy_value")->trigger(); }), "<untouched>");
}

TEST(SysInfoPagesTest, PowerOptionsRows)
{
    using proto::system_info::PowerOptions;
    SysInfoWidgetPowerOptions page;
    QTreeWidget* tree = page.treeWidget();
    EXPECT_EQ(tree->indentation(), 25);

    SystemInfo none;
    none.mutable_power_options()->set_power_source(PowerOptions::POWER_SOURCE_AC_LINE);
    none.mutable_power_options()->set_battery_status(PowerOptions::BATTERY_STATUS_NO_BATTERY);
    page.setSystemInfo(none);
    EXPECT_EQ(rows(tree), (QStringList{ "Power Source=AC Line", "Battery Status=No Battery" }));
    EXPECT_EQ(tree->indentation(), 0);

    SystemInfo two;
    PowerOptions* power = two.mutable_power_options();
    power->set_battery_status(PowerOptions::BATTERY_STATUS_HIGH);
    power->set_remaining_battery_life_time(3600);
    power->add_battery()->set_state(16);
    PowerOptions::Battery* battery = power->add_battery();
    battery->set_design_capacity(50000);
    battery->set_depreciation(7);
    battery->set_voltage(12000);
    battery->set_state(5);
    page.setSystemInfo(two);

    EXPECT_EQ(tree->indentation(), 20);
    ASSERT_EQ(rows(tree), (QStringList{ "Power Source=Unknown", "Battery Status=High",
                                        "Battery Life Percent=0%",
                                        "Remaining Battery Life Time=1 hours 0 minutes 0 seconds",
                                        "Battery #2=" }));
    QTreeWidgetItem* second = tree->topLevelItem(4);
    EXPECT_EQ(rows(tree, second), (QStringList{ "Design Capacity=50000 mWh", "Depreciation=7%",
                                                "Voltage=12000 mV", "State=" }));
    EXPECT_EQ(rows(tree, second->child(3)), (QStringList{ "Charging=Yes", "Discharging=Yes" }));
}

TEST(SysInfoPagesTest, VideoAdapterAndPrinterRows)
{
    SysInfoWidgetVideoAdapters video;
    SystemInfo reply;
    reply.mutable_video_adapters()->add_adapter()->set_memory_size(268435456);
    video.setSystemInfo(reply);
    ASSERT_EQ(rows(video.treeWidget()), QStringList{ "=" });
    EXPECT_EQ(rows(video.treeWidget(), video.treeWidget()->topLevelItem(0)),
              QStringList{ "Memory Size=268435456 bytes" });

    SysInfoWidgetPrinters printers;
    SystemInfo with;
    auto* printer = with.mutable_printers()->add_printer();
    printer->set_name("Office");
    printer->set_is_shared(true);
    printer->set_port("USB1");
    printer->set_jobs_count(3);
    printers.setSystemInfo(with);
    EXPECT_EQ(rows(printers.treeWidget(), printers.treeWidget()->topLevelItem(0)),
              (QStringList{ "Default=No", "Port=USB1", "Shared=Yes", "Jobs Count=3" }));

    printers.setSystemInfo(SystemInfo());
    EXPECT_EQ(printers.treeWidget()->topLevelItemCount(), 0);
    EXPECT_FALSE(printers.treeWidget()->isEnabled());
}

TEST(SysInfoPagesTest, NetworkAdapterListsAreNumberedOnlyWhenSeveral)
{
    SysInfoWidgetNetAdapters page;
    SystemInfo reply;
    auto* adapter = reply.mutable_network_adapters()->add_adapter();
    adapter->set_connection_name("eth0");
    adapter->set_speed(1000000000);
    auto* first = adapter->add_address();
    first->set_ip("192.168.1.5");
    first->set_mask("255.255.255.0");
    auto* second = adapter->add_address();
    second->set_ip("10.0.0.2");
    second->set_mask("255.0.0.0");
    adapter->add_gateway("192.168.1.1");
    adapter->add_dns("1.1.1.1");
    reply.mutable_network_adapters()->add_adapter();
    page.setSystemInfo(reply);

    QTreeWidget* tree = page.treeWidget();
    ASSERT_EQ(rows(tree), (QStringList{ "eth0=", "=" }));
    EXPECT_EQ(rows(tree, tree->topLevelItem(0)),
              (QStringList{ "Connection Speed=1 Gbps", "DHCP Enabled=No",
                            "Address #1=192.168.1.5 / 255.255.255.0", "Address #2=10.0.0.2 / 255.0.0.0",
                            "Gateway=192.168.1.1", "DNS=1.1.1.1" }));
    EXPECT_EQ(rows(tree, tree->topLevelItem(1)), QStringList{ "DHCP Enabled=No" });
}

TEST(SysInfoPagesTest, ConnectionsCopyTheCellOfTheHoveredColumn)
{
    SysInfoWidgetConnections page;
    SystemInfo reply;
    auto* connection = reply.mutable_connections()->add_connection();
    connection->set_process_name("sshd");
    connection->set_local_port(0);
    connection->set_remote_port(0);
    connection->set_state("LISTEN");
    page.setSystemInfo(reply);

    QTreeWidget* tree = page.treeWidget();
    QTreeWidgetItem* row = tree->topLevelItem(0);
    EXPECT_EQ(row->text(3), "0");
    EXPECT_EQ(row->text(5), "");
    EXPECT_EQ(pageAction(&page, "action_copy_name"), nullptr);
    tree->setCurrentItem(row);

    EXPECT_EQ(clipboardAfter([&] { pageAction(&page, "action_copy_value")->trigger(); }), "sshd");
    Q_EMIT tree->itemEntered(row, 6);
    page.setSystemInfo(reply);
    tree->setCurrentItem(tree->topLevelItem(0));
    EXPECT_EQ(clipboardAfter([&] { pageAction(&page, "action_copy_value")->trigger(); }), "LISTEN");
}

TEST(SysInfoPagesTest, SharesAndGroups)
{
    SysInfoWidgetNetShares shares;
    SystemInfo reply;
    auto* unlimited = reply.mutable_network_shares()->add_share();
    unlimited->set_name("data");
    unlimited->set_max_uses(4294967295u);
    reply.mutable_network_shares()->add_share()->set_max_uses(10);
    shares.setSystemInfo(reply);
    EXPECT_EQ(rows(shares.treeWidget(), shares.treeWidget()->topLevelItem(0)),
              (QStringList{ "Current Uses=0", "Maximum Uses=Not limited" }));
    EXPECT_EQ(rows(shares.treeWidget(), shares.treeWidget()->topLevelItem(1)),
              (QStringList{ "Current Uses=0", "Maximum Uses=10" }));

    SysInfoWidgetLocalUserGroups groups;
    SystemInfo group_reply;
    group_reply.mutable_local_user_groups()->add_local_user_group()->set_comment("nameless");
    group_reply.mutable_local_user_groups()->add_local_user_group()->set_name("wheel");
    groups.setSystemInfo(group_reply);
    EXPECT_EQ(rows(groups.treeWidget()), QStringList{ "wheel=" });
    EXPECT_EQ(groups.treeWidget()->headerItem()->text(1), "Description");
}

TEST(SysInfoPagesTest, ProcessesSortByNumbersAndNameTheNamelessOnes)
{
    SysInfoWidgetProcesses page;
    SystemInfo reply;
    for (uint32_t pid : { 8u, 100u, 20u, 0u, 4u })
    {
        auto* process = reply.mutable_processes()->add_process();
        process->set_pid(pid);
        process->set_user("alice");
        process->set_cpu(7);
        if (pid >= 8)
            process->set_name("p" + std::to_string(pid));
    }
    page.setSystemInfo(reply);

    QTreeWidget* tree = page.treeWidget();
    tree->sortByColumn(1, Qt::AscendingOrder);
    QStringList ids;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        ids << tree->topLevelItem(i)->text(1);
    EXPECT_EQ(ids, (QStringList{ "0", "4", "8", "20", "100" }));
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "System Idle Process");
    EXPECT_EQ(tree->topLevelItem(0)->text(5), "SYSTEM");
    EXPECT_EQ(tree->topLevelItem(1)->text(0), "Unknown Process");
    EXPECT_EQ(tree->topLevelItem(1)->text(5), "alice");
    EXPECT_EQ(tree->topLevelItem(1)->text(2), "7%");

    tree->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(tree->topLevelItem(2)->text(0), "p100");
}

TEST(SysInfoPagesTest, ServiceAndDriverTextsAndLicenseFields)
{
    SysInfoWidgetServices services;
    SystemInfo reply;
    auto* service = reply.mutable_services()->add_service();
    service->set_status(proto::system_info::Services::Service::STATUS_RUNNING);
    service->set_startup_type(proto::system_info::Services::Service::STARTUP_TYPE_DEMAND_START);
    services.setSystemInfo(reply);
    EXPECT_EQ(services.treeWidget()->topLevelItem(0)->text(3), "Running");
    EXPECT_EQ(services.treeWidget()->topLevelItem(0)->text(4), "Demand Start");

    SysInfoWidgetDrivers drivers;
    SystemInfo driver_reply;
    driver_reply.mutable_drivers()->add_driver()->set_status(
        static_cast<proto::system_info::Drivers::Driver::Status>(9));
    drivers.setSystemInfo(driver_reply);
    EXPECT_EQ(drivers.treeWidget()->topLevelItem(0)->text(3), "Unknown");

    SysInfoWidgetLicenses licenses;
    SystemInfo license_reply;
    auto* empty = license_reply.mutable_licenses()->add_license();
    empty->set_product_name("empty");
    empty->add_field()->set_type(proto::system_info::Licenses::License::Field::TYPE_OWNER);
    auto* office = license_reply.mutable_licenses()->add_license();
    office->set_product_name("Office");
    auto* key = office->add_field();
    key->set_type(proto::system_info::Licenses::License::Field::TYPE_PRODUCT_KEY);
    key->set_value("ABC");
    auto* odd = office->add_field();
    odd->set_type(static_cast<proto::system_info::Licenses::License::Field::Type>(1));
    odd->set_value("x");
    licenses.setSystemInfo(license_reply);
    ASSERT_EQ(rows(licenses.treeWidget()), QStringList{ "Office=" });
    EXPECT_EQ(rows(licenses.treeWidget(), licenses.treeWidget()->topLevelItem(0)),
              (QStringList{ "Product Key=ABC", "Unknown Field=x" }));
}

TEST(SysInfoPagesTest, DeviceSearchLooksUpTheDeviceIdentifier)
{
    SysInfoWidgetDevices page;
    SystemInfo reply;
    auto* device = reply.mutable_windows_devices()->add_device();
    device->set_description("Ethernet");
    device->set_device_id("PCI\\VEN_8086");
    auto* nameless = reply.mutable_windows_devices()->add_device();
    nameless->set_device_id("hidden");
    page.setSystemInfo(reply);
    ASSERT_EQ(page.treeWidget()->topLevelItemCount(), 1);
    EXPECT_EQ(page.treeWidget()->topLevelItem(0)->text(0), "Ethernet");
    EXPECT_EQ(SysInfoWidget::searchUrl("PCI\\VEN_8086"),
              "https://www.google.com/search?q=PCI%5cVEN_8086");
    EXPECT_EQ(pageAction(&page, "action_find_device")->text(), "Search in Google");
}

TEST(SysInfoPagesTest, MonitorRows)
{
    SysInfoWidgetMonitors page;
    SystemInfo reply;
    auto* monitor = reply.mutable_monitors()->add_monitor();
    monitor->set_system_name("DP-1");
    monitor->set_edid_version(1);
    monitor->set_edid_revision(4);
    monitor->set_week_of_manufacture(12);
    monitor->set_gamma(2.2);
    monitor->set_max_horizontal_image_size(60);
    monitor->set_max_vertical_image_size(34);
    monitor->set_pixel_clock(148.5);
    monitor->set_srgb_supported(true);
    auto* second = reply.mutable_monitors()->add_monitor();
    second->set_system_name("HDMI-1");
    second->set_edid_revision(3);
    second->set_max_horizontal_image_size(53);
    second->set_max_vertical_image_size(30);
    auto* timing = second->add_timings();
    timing->set_width(1920);
    timing->set_height(1080);
    timing->set_frequency(60);
    reply.mutable_monitors()->add_monitor()->set_monitor_name("no system name");
    page.setSystemInfo(reply);

    QTreeWidget* tree = page.treeWidget();
    ASSERT_EQ(rows(tree), (QStringList{ "DP-1=", "HDMI-1=" }));
    QTreeWidgetItem* first = tree->topLevelItem(0);
    EXPECT_EQ(rows(tree, first),
              (QStringList{ "EDID Version=1.4", "Gamma=2.2", "Image Size=60x34 cm",
                            "Diagonal Size=27.2\"", "Pixel Clock=148.5 MHz",
                            "Input Signal Type=Unknown", "Supported Features=" }));
    EXPECT_EQ(rows(tree, first->child(6)),
              (QStringList{ "Default GTF=No", "Suspend=No", "Standby=No", "Active Off=No",
                            "Preferred Timing Mode=No", "sRGB=Yes" }));
    EXPECT_TRUE(first->isExpanded());
    EXPECT_FALSE(first->child(6)->isExpanded());

    QTreeWidgetItem* hdmi = tree->topLevelItem(1);
    EXPECT_EQ(rows(tree, hdmi),
              (QStringList{ "Image Size=53x30 cm", "Diagonal Size=24.0\"", "Input Signal Type=Unknown",
                            "Supported Features=", "Supported Video Modes=" }));
    EXPECT_EQ(rows(tree, hdmi->child(4)), QStringList{ "1920x1080=60 Hz" });
}

TEST(SysInfoPagesTest, LocalUsersAndEnvironment)
{
    SysInfoWidgetLocalUsers users;
    SystemInfo reply;
    auto* user = reply.mutable_local_users()->add_local_user();
    user->set_name("bob");
    user->set_last_logon_time(0);
    user->set_disabled(true);
    user->add_group()->set_name("users");
    user->add_group()->set_comment("nameless");
    reply.mutable_local_users()->add_local_user()->set_full_name("no name");
    users.setSystemInfo(reply);

    QTreeWidget* tree = users.treeWidget();
    ASSERT_EQ(rows(tree), QStringList{ "bob=" });
    QTreeWidgetItem* bob = tree->topLevelItem(0);
    EXPECT_EQ(rows(tree, bob),
              (QStringList{ "Disabled=Yes", "Password Can't Change=No", "Password Expired=No",
                            "Don't Expire Password=No", "Lockout=No", "Last Logon=Never",
                            "Number Logons=0", "Bad Password Count=0", "Groups=" }));
    EXPECT_EQ(rows(tree, bob->child(8)), (QStringList{ "users=", "=nameless" }));
    EXPECT_TRUE(bob->child(8)->isExpanded());

    SysInfoWidgetEnvVars env;
    SystemInfo env_reply;
    auto* path = env_reply.mutable_env_vars()->add_variable();
    path->set_name("PATH");
    path->set_value("/bin");
    env_reply.mutable_env_vars()->add_variable()->set_name("EMPTY");
    env.setSystemInfo(env_reply);
    env.treeWidget()->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(rows(env.treeWidget()), (QStringList{ "EMPTY=", "PATH=/bin" }));
    env.treeWidget()->setCurrentItem(env.treeWidget()->topLevelItem(1));
    EXPECT_EQ(clipboardAfter([&] { pageAction(&env, "action_copy_value")->trigger(); }), "/bin");
    env.treeWidget()->setCurrentItem(env.treeWidget()->topLevelItem(0));
    EXPECT_EQ(clipboardAfter([&] { pageAction(&env, "action_copy_value")->trigger(); }), "<untouched>");
}

// "Never" only when the host read its logon records and found none; a host that could not read
// them says the time is unknown, in a field of its own: field 13 stays a plain number, so a peer
// that sends "never" as nothing (0 is not sent) reads as never, and one that knows no "unknown"
// reads such a user as never too.
TEST(SysInfoPagesTest, LastLogonIsNeverOnlyWhenTheRecordsHoldNone)
{
    struct Case
    {
        std::optional<uint64_t> time; // nullopt: unknown.
        QByteArray wire;              // The user's bytes after its name.
        QString shown;
    } const cases[] = {
        { std::nullopt, QByteArray::fromHex("7001"), QStringLiteral("Unknown") },
        { 0, QByteArray(), QStringLiteral("Never") },
        { 1700000000, QByteArray::fromHex("6880e2cfaa06"), SysInfoWidget::timeToString(1700000000) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.shown.toStdString());
        SysInfoWidgetLocalUsers users;
        SystemInfo reply;
        auto* user = reply.mutable_local_users()->add_local_user();
        user->set_name("alice");
        if (c.time)
            user->set_last_logon_time(*c.time);
        else
            user->set_last_logon_unknown(true);
        EXPECT_EQ(QByteArray::fromStdString(user->SerializeAsString()).toHex(),
                  QByteArray(QByteArray::fromHex("0a05616c696365") + c.wire).toHex());
        // What the host sends is what the page reads.
        SystemInfo received;
        ASSERT_TRUE(received.ParseFromString(reply.SerializeAsString()));
        users.setSystemInfo(received);
        QTreeWidget* tree = users.treeWidget();
        ASSERT_EQ(tree->topLevelItemCount(), 1);
        EXPECT_TRUE(rows(tree, tree->topLevelItem(0)).contains(QStringLiteral("Last Logon=") + c.shown))
            << rows(tree, tree->topLevelItem(0)).join(' ').toStdString();
    }
}

TEST(SysInfoPagesTest, RoutesSortTheMetricAsText)
{
    SysInfoWidgetRoutes page;
    SystemInfo reply;
    reply.mutable_routes()->add_route()->set_metric(25);
    reply.mutable_routes()->add_route()->set_metric(100);
    page.setSystemInfo(reply);
    page.treeWidget()->sortByColumn(3, Qt::AscendingOrder);
    EXPECT_EQ(page.treeWidget()->topLevelItem(0)->text(3), "100");
    EXPECT_EQ(page.treeWidget()->topLevelItem(1)->text(3), "25");
}

// The event-log page's paging.

SystemInfo eventLogs(proto::system_info::EventLogs::Type type, uint32_t total,
                     std::initializer_list<int64_t> times = {})
{
    SystemInfo reply;
    reply.mutable_footer()->set_category(kSystemInfoEventLogs);
    proto::system_info::EventLogs* logs = reply.mutable_event_logs();
    logs->set_type(type);
    logs->set_total_records(total);
    for (int64_t time : times)
    {
        auto* event = logs->add_event();
        event->set_time(time);
        event->set_level(proto::system_info::EventLogs::Event::LEVEL_WARNING);
        event->set_event_id(static_cast<uint32_t>(time));
        event->set_description("event " + std::to_string(time));
    }
    return reply;
}

class EventLogsPageTest : public ::testing::Test
{
protected:
    QPushButton* prev() { return page_.findChild<QPushButton*>("button_prev"); }
    QPushButton* next() { return page_.findChild<QPushButton*>("button_next"); }
    QComboBox* pages() { return page_.findChild<QComboBox*>("combobox_page"); }
    QComboBox* types() { return page_.findChild<QComboBox*>("combobox_type"); }

    SysInfoWidgetEventLogs page_;
};

TEST_F(EventLogsPageTest, PageListFollowsTheTotalRecords)
{
    struct Case
    {
        uint32_t total;
        QStringList entries;
    } const cases[] = {
        { 0, { "Page 1/1" } },
        { 1000, { "Page 1/1" } },
        { 1001, { "Page 1/2", "Page 2/2" } },
        { 2500, { "Page 1/3", "Page 2/3", "Page 3/3" } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.total);
        page_.setSystemInfo(eventLogs(proto::system_info::EventLogs::TYPE_SYSTEM, c.total));
        QStringList entries;
        for (int i = 0; i < pages()->count(); ++i)
            entries << pages()->itemText(i);
        EXPECT_EQ(entries, c.entries);
        EXPECT_FALSE(prev()->isEnabled());
        EXPECT_EQ(next()->isEnabled(), c.entries.size() > 1);
    }
    EXPECT_FALSE(page_.findChild<QPlainTextEdit*>("edit_description")->isEnabled());
}

TEST_F(EventLogsPageTest, AHugeLogGivesAShortPageListAndOnePageOfRows)
{
    QSignalSpy requests(&page_, &SysInfoWidget::sig_systemInfoRequest);
    // The most a host can report, and far more events than one page.
    SystemInfo reply = eventLogs(proto::system_info::EventLogs::TYPE_SYSTEM, 4294967295u);
    for (int i = 0; i < 100000; ++i)
        reply.mutable_event_logs()->add_event()->set_event_id(static_cast<uint32_t>(i));
    page_.setSystemInfo(reply);

    const QString last = QStringLiteral("Page 4294968/4294968");
    ASSERT_LE(pages()->count(), 2 * int(SysInfoWidgetEventLogs::kPagesAround) + 3);
    EXPECT_EQ(pages()->itemText(0), "Page 1/4294968");
    EXPECT_EQ(pages()->itemText(1), "Page 2/4294968");
    EXPECT_EQ(pages()->itemText(pages()->count() - 1), last);
    EXPECT_EQ(pages()->currentIndex(), 0);
    EXPECT_EQ(page_.treeWidget()->topLevelItemCount(), int(SysInfoWidgetEventLogs::kRecordsPerPage));

    // The last page is one choice away and asks for the last thousand records.
    pages()->setEnabled(true);
    Q_EMIT pages()->activated(pages()->count() - 1);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.takeFirst().at(0).value<proto::system_info::SystemInfoRequest>()
                  .event_logs_data().record_start(), 4294967000u);

    page_.setSystemInfo(eventLogs(proto::system_info::EventLogs::TYPE_SYSTEM, 4294967295u, { 1 }));
    ASSERT_LE(pages()->count(), 2 * int(SysInfoWidgetEventLogs::kPagesAround) + 3);
    EXPECT_EQ(pages()->itemText(0), "Page 1/4294968");
    EXPECT_EQ(pages()->currentText(), last);
    EXPECT_EQ(pages()->itemText(pages()->currentIndex() - 1), "Page 4294967/4294968");
    EXPECT_TRUE(prev()->isEnabled());
    EXPECT_FALSE(next()->isEnabled());

    prev()->click();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.takeFirst().at(0).value<proto::system_info::SystemInfoRequest>()
                  .event_logs_data().record_start(), 4294966000u);
}

TEST_F(EventLogsPageTest, NextAndPreviousAskForNeighbouringPages)
{
    QSignalSpy requests(&page_, &SysInfoWidget::sig_systemInfoRequest);
    page_.setSystemInfo(eventLogs(proto::system_info::EventLogs::TYPE_SYSTEM, 2500, { 1, 2 }));

    next()->click();
    ASSERT_EQ(requests.size(), 1);
    auto request = requests.takeFirst().at(0).value<proto::system_info::SystemInfoRequest>();
    EXPECT_EQ(request.category(), kSystemInfoEventLogs);
    EXPECT_EQ(request.event_logs_data().type(), proto::system_info::EventLogs::TYPE_SYSTEM);
    EXPECT_EQ(request.event_logs_data().record_start(), 1000u);
    EXPECT_EQ(request.event_logs_data().record_count(), 1000u);
    for (QWidget* control : std::initializer_list<QWidget*>{ prev(), next(), pages(), types() })
        EXPECT_FALSE(control->isEnabled());

    page_.setSystemInfo(eventLogs(proto::system_info::EventLogs::TYPE_SYSTEM, 2500, { 3 }));
    EXPECT_EQ(pages()->currentIndex(), 1);
    EXPECT_TRUE(prev()->isEnabled());
    EXPECT_TRUE(next()->isEnabled());
    EXPECT_TRUE(types()->isEnabled());

    next()->click();
    page_.setSystemInfo(eventLogs(proto::system_info::EventLogs::TYPE_SYSTEM, 2500, { 4 }));
    EXPECT_TRUE(prev()->isEnabled());
    EXPECT_FALSE(next()->isEnabled());

    prev()->click();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests.at(1).at(0).value<proto::system_info::SystemInfoRequest>()
                  .event_logs_data().record_start(), 1000u);

    // A refresh asks for the page shown.
    EXPECT_EQ(page_.request().event_logs_data().record_start(), 1000u);
}

TEST_F(EventLogsPageTest, AnotherLogStartsAtItsFirstPage)
{
    QSignalSpy requests(&page_, &SysInfoWidget::sig_systemInfoRequest);
    page_.setSystemInfo(eventLogs(proto::system_info::EventLogs::TYPE_SYSTEM, 2500));
    page_.onPageActivated(2);
    EXPECT_EQ(page_.recordStart(), 2000u);

    Q_EMIT types()->activated(0);
    ASSERT_EQ(requests.size(), 2);
    auto request = requests.at(1).at(0).value<proto::system_info::SystemInfoRequest>();
    EXPECT_EQ(request.event_logs_data().type(), proto::system_info::EventLogs::TYPE_APPLICATION);
    EXPECT_EQ(request.event_logs_data().record_start(), 0u);

    page_.setSystemInfo(eventLogs(proto::system_info::EventLogs::TYPE_APPLICATION, 2500));
    EXPECT_EQ(page_.recordStart(), 0u);
    EXPECT_EQ(pages()->currentIndex(), 0);
    EXPECT_FALSE(prev()->isEnabled());
}

TEST_F(EventLogsPageTest, EventsSortByTimeAndShowTheirDescription)
{
    SystemInfo reply = eventLogs(proto::system_info::EventLogs::TYPE_SYSTEM, 3, { 100, 300, 200 });
    reply.mutable_event_logs()->mutable_event(1)->set_level(
        proto::system_info::EventLogs::Event::LEVEL_SUCCESS);
    reply.mutable_event_logs()->mutable_event(2)->clear_description();
    page_.setSystemInfo(reply);

    QTreeWidget* tree = page_.treeWidget();
    EXPECT_TRUE(tree->isColumnHidden(5));
    tree->sortByColumn(0, Qt::AscendingOrder);
    QStringList ids;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        ids << tree->topLevelItem(i)->text(3);
    EXPECT_EQ(ids, (QStringList{ "100", "200", "300" }));
    EXPECT_EQ(tree->topLevelItem(2)->text(1), "Unknown");

    auto* edit = page_.findChild<QPlainTextEdit*>("edit_description");
    tree->setCurrentItem(tree->topLevelItem(0));
    EXPECT_EQ(edit->toPlainText(), "event 100");
    EXPECT_TRUE(edit->isEnabled());
    tree->setCurrentItem(tree->topLevelItem(1));
    EXPECT_EQ(edit->toPlainText(), "");
    EXPECT_FALSE(edit->isEnabled());

    tree->setCurrentItem(tree->topLevelItem(0));
    const QString row = clipboardAfter([&] { pageAction(&page_, "action_copy_row")->trigger(); });
    EXPECT_TRUE(row.endsWith("Warning 100 event 100")) << row.toStdString();
    EXPECT_EQ(clipboardAfter([&] { pageAction(&page_, "action_copy_value")->trigger(); }),
              tree->topLevelItem(0)->text(0));
}

TEST_F(EventLogsPageTest, DescriptionKeepsItsLinesAndRightToLeftTextButNoOverride)
{
    // A login event that quotes a user's chosen name, in a log written with Windows line ends.
    SystemInfo reply = eventLogs(proto::system_info::EventLogs::TYPE_SECURITY, 1, { 1 });
    reply.mutable_event_logs()->mutable_event(0)->set_description(
        QString::fromUtf16(u"Logon failed.\r\nAccount: \u202Etoor\rDomain: \u05D0\u05D1\nEnd").toStdString());
    page_.setSystemInfo(reply);

    auto* edit = page_.findChild<QPlainTextEdit*>("edit_description");
    page_.treeWidget()->setCurrentItem(page_.treeWidget()->topLevelItem(0));
    const QStringList lines = edit->toPlainText().split(QLatin1Char('\n'));
    EXPECT_EQ(lines, (QStringList{ QStringLiteral("Logon failed."), QStringLiteral("Account: \\u{202E}toor"),
                                   QString::fromUtf16(u"\u2068Domain: \u05D0\u05D1\u2069"),
                                   QStringLiteral("End") }));
}

} // namespace
} // namespace client
