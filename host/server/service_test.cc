#include "host/server/service.h"

#include "base/logging.h"
#include "base/peer/user_list.h"
#include "base/sys/boot_config.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/firewall.h"
#include "base/sys/scoped_sys_root.h"
#include "base/sys/service_manager.h"
#include "base/testing/test_support.h"
#include "base/win/registry_key.h"
#include "base/win/safe_mode.h"
#include "base/win/service_controller.h"
#include "host/debug_info.h"
#include "host/host_storage.h"
#include "host/safe_mode_boot.h"
#include "host/server/server.h"
#include "host/system_settings.h"
#include "host/testing/host_test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace host {
namespace {

using base::testing::waitUntil;

QString readLogs(const QString& dir)
{
    QString text;
    for (const QFileInfo& info : QDir(dir).entryInfoList({ "*.log" }, QDir::Files, QDir::Name))
    {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

TEST(ServiceNamesTest, PowerEventNames)
{
    struct Case { uint32_t event; const char* name; } const cases[] = {
        { 4, "PBT_APMSUSPEND" }, { 7, "PBT_APMRESUMESUSPEND" }, { 10, "PBT_APMPOWERSTATUSCHANGE" },
        { 18, "PBT_APMRESUMEAUTOMATIC" }, { 32787, "PBT_POWERSETTINGCHANGE" }, { 5, "UNKNOWN" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.event);
        EXPECT_STREQ(Service::powerEventName(c.event), c.name);
    }
}

class HostServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        ASSERT_TRUE(settings_dir_.isValid());
        ASSERT_TRUE(log_dir_.isValid());
        qputenv("KELTO_BOOTCFG_TOOL", KELTO_SYS_TOOL);

        SystemSettings::setDefaultFolderForTesting(settings_dir_.path());
        port_ = testing::freeLocalPort();
        SystemSettings settings;
        settings.setTcpPort(port_);
        base::UserList users;
        base::User alice = base::User::create("alice", "Secret123");
        alice.sessions = proto::peer::SESSION_TYPE_DESKTOP_VIEW;
        alice.flags = base::User::FLAG_ENABLED;
        users.add(alice);
        settings.setUserList(users);
        ASSERT_TRUE(settings.save());
    }

    void TearDown() override
    {
        const QString name = QLatin1String(Service::kServiceName);
        if (base::ServiceController::isStarted(name) && !base::ServiceController::open(name).stop())
        {
            base::sys::ServiceStatus status;
            if (base::sys::ServiceManager::create()->queryStatus(name, &status) == 0 && status.pid > 0)
                ::kill(static_cast<pid_t>(status.pid), SIGKILL);
        }
        SystemSettings::setDefaultFolderForTesting(QString());
        qunsetenv("KELTO_BOOTCFG_TOOL");
    }

    // A service of the test build on a loaded machine may take many seconds to start.
    bool logContains(const QString& text)
    {
        return waitUntil([&]() { return readLogs(log_dir_.path()).contains(text); }, std::chrono::seconds(60));
    }

    QList<base::sys::FirewallRule> firewallRules()
    {
        QList<base::sys::FirewallRule> rules;
        base::sys::Firewall::create()->rules(&rules);
        return rules;
    }

    base::sys::ScopedSysRoot root_;
    QTemporaryDir settings_dir_;
    QTemporaryDir log_dir_;
    uint16_t port_ = 0;
};

TEST_F(HostServiceTest, StartsServesAndStopsUnderTheServiceManager)
{
    // Connections are served by the user session of the console: the machine has one.
    ASSERT_NE(base::sys::EmulatedSessions().add(QStringLiteral("alice"), QStringLiteral(":0"), false),
              base::sys::kInvalidSessionId);
    {
        HostStorage storage;
        storage.setBootToSafeMode(true);
    }

    // The service takes its log level from the one that starts it.
    QTemporaryDir own_log_dir;
    base::LogConfig config;
    config.destinations = base::LogConfig::DESTINATION_FILE;
    config.min_log_level = base::LOG_INFO;
    config.log_dir = own_log_dir.path();
    ASSERT_TRUE(base::startLogging(config));

    const QString name = QLatin1String(Service::kServiceName);
    base::ServiceController controller = base::ServiceController::install(
        name, QStringLiteral("Kelto Host"), QStringLiteral(KELTO_HOST_SERVICE_TEST_BODY),
        QStringLiteral("--log-dir ") + log_dir_.path() + QStringLiteral(" --settings-dir ") +
            settings_dir_.path());
    ASSERT_TRUE(controller.isValid());
    ASSERT_TRUE(controller.start());
    ASSERT_TRUE(logContains("Host server is started successfully"));

    // The start-up report came first.
    const QString log = readLogs(log_dir_.path());
    EXPECT_LT(log.indexOf("Version:"), log.indexOf("Service is started"));
    EXPECT_TRUE(log.contains("Safe mode is disabled"));
    EXPECT_FALSE(HostStorage().isBootToSafeMode());

    EXPECT_EQ(testing::connectToHost(port_, "alice", "Secret123", proto::peer::SESSION_TYPE_DESKTOP_VIEW)
                  .greeting,
              QByteArray("hello"));
    bool rule_found = false;
    for (const base::sys::FirewallRule& rule : firewallRules())
        rule_found |= rule.name == QLatin1String(Server::kFirewallRuleName) &&
                      rule.local_ports == QString::number(port_);
    EXPECT_TRUE(rule_found);

    std::unique_ptr<base::sys::ServiceManager> manager = base::sys::ServiceManager::create();
    EXPECT_EQ(manager->control(name, base::sys::SERVICE_CONTROL_POWEREVENT, 32787, 0, nullptr), 0u);
    EXPECT_TRUE(logContains("Power event detected: PBT_POWERSETTINGCHANGE (32787)"));
    manager->broadcastControl(base::sys::SERVICE_CONTROL_SESSIONCHANGE,
                              base::sys::SERVICE_ACCEPT_SESSIONCHANGE, 7, 3);
    EXPECT_TRUE(logContains("SESSION_LOCK"));

    EXPECT_TRUE(controller.stop());
    EXPECT_TRUE(logContains("Service is stopped"));
    for (const base::sys::FirewallRule& rule : firewallRules())
        EXPECT_NE(rule.name, QLatin1String(Server::kFirewallRuleName));
    EXPECT_TRUE(base::ServiceController::remove(name));
    base::stopLogging();
}

// The start after a reboot into safe mode undoes what the reboot set up, for the service named;
// a start without the mark leaves the safe-mode records alone.
TEST(SafeModeBootTest, LeavingUndoesTheRebootOnlyWhenMarked)
{
    struct Case
    {
        const char* name;
        bool marked;
        bool boot_record_writable;
        bool result;
        bool safe_mode_after;
        bool service_entry_after;
        // The ERROR line of the step that failed.
        const char* error;
    } const cases[] = {
        { "marked", true, true, true, false, false, nullptr },
        { "not marked", false, true, true, true, true, nullptr },
        // The mark goes all the same: a step that fails is not retried at every start.
        { "boot record unwritable", true, false, false, true, false, "Failed to turn off boot in safe mode" },
    };
    const QString service = QStringLiteral("kelto-test-service");
    const QString entry = QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Network\\") + service;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        base::sys::ScopedSysRoot root;
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(base::setSafeModeService(service, true));
        ASSERT_TRUE(base::setSafeMode(true));
        {
            HostStorage storage;
            storage.setBootToSafeMode(c.marked);
        }
        if (!c.boot_record_writable)
        {
            QFile::remove(base::sys::BootConfig::recordPath());
            ASSERT_TRUE(QDir().mkpath(base::sys::BootConfig::recordPath()));
        }

        testing::LogLines log;
        EXPECT_EQ(leaveSafeModeBoot(service), c.result);
        EXPECT_FALSE(HostStorage().isBootToSafeMode());
        if (c.boot_record_writable)
        {
            EXPECT_EQ(!base::sys::BootConfig::value(QStringLiteral("safeboot")).isEmpty(),
                      c.safe_mode_after);
        }
        base::RegistryKey key;
        EXPECT_EQ(key.open(base::sys::REGISTRY_ROOT_LOCAL_MACHINE, entry, base::sys::REGISTRY_ACCESS_READ) == 0,
                  c.service_entry_after);
        if (c.error)
            EXPECT_TRUE(log.contains(QLatin1String(c.error)));
        else
            EXPECT_FALSE(log.contains(QStringLiteral("Failed to")));
    }
}

TEST(DebugInfoTest, ReportGoesToTheLog)
{
    QTemporaryDir log_dir;
    ASSERT_TRUE(log_dir.isValid());
    base::sys::ScopedSysRoot root;
    base::LogConfig config;
    config.destinations = base::LogConfig::DESTINATION_FILE;
    config.min_log_level = base::LOG_INFO;
    config.log_dir = log_dir.path();
    config.max_file_age = 0;
    ASSERT_TRUE(base::startLogging(config));
    printDebugInfo(DEBUG_INFO_VIDEO_ADAPTERS | DEBUG_INFO_WINDOW_STATIONS);
    base::stopLogging();

    const QString log = readLogs(log_dir.path());
    qsizetype position = 0;
    for (const char* text : { "Version:", "Git branch:", "Git commit:", "Qt version:", "Command line:",
                              "OS:", "CPU:", "Total physical memory:", "Total page file:",
                              "Total virtual memory:", "Running as user:", "Member of admins group:",
                              "Process elevated:", "Active console session ID:", "Computer name:",
                              "Video adapters", "WindowStation list", "Environment variables:" })
    {
        SCOPED_TRACE(text);
        const qsizetype found = log.indexOf(QLatin1String(text), position);
        EXPECT_GE(found, position);
        if (found >= 0)
            position = found;
    }
    EXPECT_TRUE(log.contains(QRegularExpression("Git commit: \"?[0-9a-f]{40}")));
    EXPECT_EQ(log.count("#####################################################"), 4);
}

} // namespace
} // namespace host
