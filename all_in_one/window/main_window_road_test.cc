// The main window against the real service body on the emulated backends, both in this process:
// the window finds the service on its control port (the peer check sees the service's record
// naming this process), shows the host's status and ID, starts and stops the host, and answers
// a connection confirmation that the host asks for.

#include "all_in_one/control/ui_control.h"
#include "all_in_one/service/kelto_service.h"
#include "all_in_one/window/main_window.h"
#include "base/logging.h"
#include "base/sys/local_service_manager.h"
#include "base/sys/scoped_sys_root.h"
#include "base/sys/sys_root.h"
#include "base/testing/test_support.h"
#include "host/server/server.h"
#include "host/system_settings.h"
#include "host/testing/host_test_support.h"
#include "relay/settings.h"
#include "router/database_sqlite.h"
#include "router/settings.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QJsonObject>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using all_in_one::HOST_STATUS_RUNNING;
using all_in_one::HOST_STATUS_STOPPED;
using all_in_one::UiControlCommand;
using base::testing::waitUntil;

constexpr std::chrono::seconds kWait{ 15 };

class MainWindowRoadTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        log_dir_ = std::make_unique<QTemporaryDir>();
        base::LogConfig config;
        config.destinations = base::LogConfig::DESTINATION_FILE;
        config.min_log_level = base::LOG_INFO;
        config.log_dir = log_dir_->path();
        config.max_file_age = 0;
        base::startLogging(config);
    }

    static void TearDownTestSuite()
    {
        base::stopLogging();
        log_dir_.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        ASSERT_TRUE(settings_dir_.isValid());
        ASSERT_TRUE(database_dir_.isValid());
        host::SystemSettings::setDefaultFolderForTesting(settings_dir_.path());
        router::DatabaseSqlite::setDirectoryForTesting(database_dir_.path());

        const uint16_t host_port = base::testing::freeListenPorts(2);
        ASSERT_NE(host_port, 0);
        {
            host::SystemSettings settings;
            settings.setTcpPort(host_port);
            settings.setHostEnabled(false);
            settings.setRouterEnabled(false);
            ASSERT_TRUE(settings.save());
        }
        const uint16_t router_port = host::testing::freeLocalPort();
        ASSERT_TRUE(QDir().mkpath(base::sys::machineDataPath()));
        ASSERT_TRUE(host::testing::writeJsonAtomically(router::Settings().filePath(),
                                                       QJsonObject{ { "port", router_port } }));
        ASSERT_TRUE(host::testing::writeJsonAtomically(
            relay::Settings().filePath(),
            QJsonObject{ { "router_port", router_port }, { "peer_port", host::testing::freeLocalPort() } }));

        // The service manager's record of the running service names this process.
        base::sys::LocalServiceManager manager;
        base::sys::ServiceConfig config;
        config.name = QLatin1String(MainWindow::kServiceName);
        config.display_name = QStringLiteral("Kelto Service");
        config.binary_path = QStringLiteral("\"/bin/true\" --service");
        ASSERT_EQ(manager.install(config), 0u);
        base::sys::ServiceStatus status;
        status.state = base::sys::SERVICE_STATE_RUNNING;
        status.pid = ::getpid();
        ASSERT_TRUE(base::sys::LocalServiceManager::writeStatus(config.name, status));

        service_ = std::make_unique<all_in_one::KeltoService>();
        service_->start();
        ASSERT_NE(service_->uiControlListeningPort(), 0);

        window_ = std::make_unique<MainWindow>(false, host::SystemSettings().filePath());
        window_->settings().setCheckUpdates(false);
        window_->stopStartupTimersForTesting();
        window_->setWarnerForTesting([](const QString& title, const QString& text) {
            ADD_FAILURE() << title.toStdString() << ": " << text.toStdString();
        });
    }

    void TearDown() override
    {
        window_.reset();
        if (service_)
            service_->stop();
        service_.reset();
        // What the stopped service and the window handed to the event loop (the relay's router
        // channel, the control sockets) is deleted here, before their folders go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        host::SystemSettings::setDefaultFolderForTesting(QString());
        router::DatabaseSqlite::setDirectoryForTesting(QString());
    }

    static inline std::unique_ptr<QTemporaryDir> log_dir_;
    base::sys::ScopedSysRoot root_;
    QTemporaryDir settings_dir_;
    QTemporaryDir database_dir_;
    std::unique_ptr<all_in_one::KeltoService> service_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowRoadTest, WindowShowsStartsAndStopsTheHostAndAnswersConfirmations)
{
    window_->connectToService();
    ASSERT_TRUE(waitUntil([this]() { return window_->isServiceConnected(); }, kWait));
    ASSERT_TRUE(waitUntil([this]() { return window_->localIdLabel()->text() != QStringLiteral("Getting..."); },
                          kWait));
    EXPECT_EQ(window_->serviceLabel()->text(), QStringLiteral("Service: Stopped"));
    EXPECT_TRUE(window_->isRouterServiceRunning());

    // The switch turns the host on through the service.
    window_->onRemoteControlToggle(true);
    ASSERT_TRUE(waitUntil([this]() {
        return service_->hostStatus() == HOST_STATUS_RUNNING && window_->hostStatus() == HOST_STATUS_RUNNING;
    }, kWait));
    window_->sendServiceCommand(UiControlCommand::GET_STATUS);
    ASSERT_TRUE(waitUntil([this]() { return window_->serviceLabel()->text() == QStringLiteral("Service: Running"); },
                          kWait));
    EXPECT_TRUE(host::SystemSettings().isHostEnabled());
    // Without a router the host has no ID yet, and reports no password for one.
    EXPECT_EQ(window_->localIdLabel()->text(), QString());
    EXPECT_EQ(window_->localPasswordLabel()->text(), QString());

    // A client's request reaches the window once; the person's answer reaches the host.
    host::Server* host_server = service_->hostServerForTesting();
    ASSERT_NE(host_server, nullptr);
    proto::internal::ConnectConfirmationRequest request;
    request.set_id(77);
    request.set_user_name("bob");
    request.set_computer_name("laptop");
    {
        host::testing::LogLines log;
        Q_EMIT host_server->sig_connectConfirmationRequest(request);
        ASSERT_TRUE(waitUntil([this]() { return window_->openConfirmationIds().contains(77u); }, kWait));
        QDialog* dialog = window_->confirmationDialog(77);
        ASSERT_NE(dialog, nullptr);
        dialog->accept();
        ASSERT_TRUE(waitUntil([&log]() {
            return log.contains(QStringLiteral("Received connection confirmation response: 77  accept: true"));
        }, kWait));
    }

    window_->onRemoteControlToggle(false);
    ASSERT_TRUE(waitUntil([this]() {
        return service_->hostStatus() == HOST_STATUS_STOPPED && window_->hostStatus() == HOST_STATUS_STOPPED;
    }, kWait));
    EXPECT_FALSE(host::SystemSettings().isHostEnabled());

    // The service stops: the window notices and plans to come back.
    service_->stop();
    ASSERT_TRUE(waitUntil([this]() { return !window_->isServiceConnected(); }, kWait));
    EXPECT_EQ(window_->reconnectAttempts(), 1);
    EXPECT_EQ(window_->serviceLabel()->text(), QStringLiteral("Service Stopped"));
}


TEST_F(MainWindowRoadTest, SettingsSwitchStartsAndStopsTheServiceHost)
{
    QCheckBox* remote_control = window_->remoteControlSwitch();
    ASSERT_NE(remote_control, nullptr);
    // Built from host.enabled in the file.
    EXPECT_FALSE(remote_control->isChecked());
    window_->connectToService();
    ASSERT_TRUE(waitUntil([this]() { return window_->isServiceConnected(); }, kWait));

    remote_control->click();
    ASSERT_TRUE(waitUntil([this]() { return service_->hostStatus() == HOST_STATUS_RUNNING; }, kWait));
    window_->sendServiceCommand(UiControlCommand::GET_STATUS);
    ASSERT_TRUE(waitUntil([this]() { return window_->hostStatus() == HOST_STATUS_RUNNING; }, kWait));
    EXPECT_TRUE(remote_control->isChecked());
    EXPECT_EQ(window_->remoteControlStateLabel()->text(), QString::fromUtf8("✔ Enabled"));
    EXPECT_TRUE(host::SystemSettings().isHostEnabled());

    remote_control->click();
    ASSERT_TRUE(waitUntil([this]() {
        return service_->hostStatus() == HOST_STATUS_STOPPED && window_->hostStatus() == HOST_STATUS_STOPPED;
    }, kWait));
    EXPECT_FALSE(remote_control->isChecked());
    EXPECT_FALSE(host::SystemSettings().isHostEnabled());

    // Started again, then the service goes away: the switch shows the host off.
    remote_control->click();
    ASSERT_TRUE(waitUntil([this]() { return service_->hostStatus() == HOST_STATUS_RUNNING; }, kWait));
    service_->stop();
    ASSERT_TRUE(waitUntil([this]() { return !window_->isServiceConnected(); }, kWait));
    EXPECT_FALSE(remote_control->isChecked());
    EXPECT_EQ(window_->remoteControlStateLabel()->text(), QStringLiteral("Disabled"));
}

} // namespace
