// The system-information window against a real host server on 127.0.0.1: every category page
// is filled from the host's own replies.

#include "client/system_info/system_info_session_window.h"

#include "base/net/tcp_test_util.h"
#include "base/peer/user_list.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/scoped_sys_root.h"
#include "base/testing/test_support.h"
#include "client/system_info/sys_info_categories.h"
#include "client/system_info/sys_info_widget.h"
#include "host/system_info/client_session_system_info.h"
#include "host/server/server.h"
#include "host/system_settings.h"
#include "host/testing/host_test_support.h"

#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

// OpenSSL keeps a random generator per thread that no one frees; the suppression list drops
// those blocks only when the leak checker can unwind through OpenSSL's frames, which its fast
// unwinder cannot. Options given in ASAN_OPTIONS still win.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

namespace client {
namespace {

using base::testing::waitUntil;

constexpr uint32_t kSystemInfo = proto::peer::SESSION_TYPE_SYSTEM_INFO;

class SystemInfoHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sys_root_.isValid());
        ASSERT_NE(base::sys::EmulatedSessions().add(QStringLiteral("alice"), QStringLiteral(":0"), false),
                  base::sys::kInvalidSessionId);
        ASSERT_TRUE(settings_dir_.isValid());
        host::SystemSettings::setDefaultFolderForTesting(settings_dir_.path());
        host::registerSystemInfoClientSessions();

        port_ = host::testing::freeLocalPort();
        host::SystemSettings settings;
        settings.setTcpPort(port_);
        base::UserList users;
        base::User user = base::User::create(QStringLiteral("alice"), QStringLiteral("Secret123"));
        user.sessions = kSystemInfo;
        user.flags = base::User::FLAG_ENABLED;
        users.add(user);
        settings.setUserList(users);
        ASSERT_TRUE(settings.save());

        server_thread_.run([this]() {
            server_ = new host::Server();
            server_->setListenInterfaceForTesting(QStringLiteral("127.0.0.1"));
            server_->start();
        });
        server_thread_.run([this]() { port_ = server_->listeningPort(); });
    }

    void TearDown() override
    {
        server_thread_.run([this]() {
            delete server_;
            server_ = nullptr;
        });
        host::ClientSession::setCreator(proto::peer::SESSION_TYPE_SYSTEM_INFO, {});
        host::SystemSettings::setDefaultFolderForTesting(QString());
    }

    Config config() const
    {
        Config config;
        config.address_or_id = "127.0.0.1";
        config.port = port_;
        config.username = "alice";
        config.password = "Secret123";
        config.session_type = kSystemInfo;
        return config;
    }

    base::sys::ScopedSysRoot sys_root_;
    QTemporaryDir settings_dir_;
    base::testing::WorkerThread server_thread_;
    host::Server* server_ = nullptr;
    uint16_t port_ = 0;
};

// A reply that gives every page at least one row holding kMarker.
constexpr char kMarker[] = "~marker~";

proto::system_info::SystemInfo markerReply()
{
    proto::system_info::SystemInfo reply;
    reply.mutable_computer()->set_name(kMarker);
    reply.mutable_power_options()->add_battery()->set_device_name(kMarker);
    reply.mutable_video_adapters()->add_adapter()->set_description(kMarker);
    reply.mutable_printers()->add_printer()->set_name(kMarker);
    reply.mutable_windows_devices()->add_device()->set_friendly_name(kMarker);
    reply.mutable_monitors()->add_monitor()->set_system_name(kMarker);
    reply.mutable_network_adapters()->add_adapter()->set_connection_name(kMarker);
    reply.mutable_connections()->add_connection()->set_process_name(kMarker);
    reply.mutable_network_shares()->add_share()->set_name(kMarker);
    reply.mutable_local_user_groups()->add_local_user_group()->set_name(kMarker);
    reply.mutable_routes()->add_route()->set_destonation(kMarker);
    reply.mutable_open_files()->add_open_file()->set_file_path(kMarker);
    reply.mutable_applications()->add_application()->set_name(kMarker);
    reply.mutable_drivers()->add_driver()->set_display_name(kMarker);
    reply.mutable_services()->add_service()->set_display_name(kMarker);
    reply.mutable_processes()->add_process()->set_name(kMarker);
    auto* license = reply.mutable_licenses()->add_license();
    license->set_product_name(kMarker);
    license->add_field()->set_value(kMarker);
    reply.mutable_env_vars()->add_variable()->set_name(kMarker);
    reply.mutable_local_users()->add_local_user()->set_name(kMarker);
    reply.mutable_event_logs()->add_event()->set_source(kMarker);
    return reply;
}

bool holdsMarker(QTreeWidget* tree)
{
    for (int column = 0; column < tree->columnCount(); ++column)
    {
        if (!tree->findItems(QString::fromLatin1(kMarker), Qt::MatchExactly | Qt::MatchRecursive, column)
                 .isEmpty())
        {
            return true;
        }
    }
    return false;
}

TEST_F(SystemInfoHostTest, EveryPageFillsFromTheHostsReply)
{
    SystemInfoSessionWindow window;

    // Every fill rebuilds a page from its reply alone, so a page whose marker row is gone was
    // filled from the host.
    const QList<SysInfoWidget*>& pages = window.pages();
    ASSERT_EQ(pages.size(), 20);
    for (SysInfoWidget* page : pages)
    {
        page->setSystemInfo(markerReply());
        ASSERT_TRUE(holdsMarker(page->treeWidget())) << page->objectName().toStdString();
    }

    ASSERT_TRUE(window.connectToHost(config()));
    const bool filled = waitUntil(
        [&]() {
            for (SysInfoWidget* page : pages)
            {
                if (holdsMarker(page->treeWidget()))
                    return false;
            }
            return true;
        },
        std::chrono::seconds(60));
    for (SysInfoWidget* page : pages)
    {
        EXPECT_FALSE(holdsMarker(page->treeWidget()))
            << page->objectName().toStdString() << " was not filled";
    }
    ASSERT_TRUE(filled);

    QTreeWidget* summary = pages[0]->treeWidget();
    QStringList groups;
    for (int i = 0; i < summary->topLevelItemCount(); ++i)
        groups << summary->topLevelItem(i)->text(0);
    EXPECT_TRUE(groups.contains("Computer")) << groups.join(',').toStdString();
    EXPECT_TRUE(groups.contains("Kelto Information"));

    // The host's processes include this test.
    SysInfoWidget* processes = pages[19];
    ASSERT_EQ(processes->category(), kSystemInfoProcesses);
    EXPECT_GT(processes->treeWidget()->topLevelItemCount(), 0);

    // The event-log page answers with a page list.
    SysInfoWidget* event_logs = pages[11];
    ASSERT_EQ(event_logs->category(), kSystemInfoEventLogs);
    EXPECT_TRUE(event_logs->findChild<QWidget*>("combobox_type")->isEnabled());

    window.close();
}

} // namespace
} // namespace client
