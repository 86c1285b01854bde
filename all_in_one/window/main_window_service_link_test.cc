// The main window's end of the local control channel against a stand-in service on a loopback
// port: framing, back-off, the peer check, confirmations and the remote-control switch.

#include "all_in_one/window/main_window.h"

#include "all_in_one/window/testing/control_port_peer.h"
#include "all_in_one/control/ui_control.h"
#include "base/sys/scoped_sys_root.h"
#include "base/testing/test_support.h"
#include "host/system_settings.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>

namespace {

using all_in_one::HOST_STATUS_FAILED;
using all_in_one::HOST_STATUS_RUNNING;
using all_in_one::HOST_STATUS_STARTING;
using all_in_one::HOST_STATUS_STOPPED;
using all_in_one::HOST_STATUS_STOPPING;
using all_in_one::ROUTER_SERVER_RUNNING;
using all_in_one::UiControlCommand;
using all_in_one::UiControlResponse;
using all_in_one::testing::expectNothingWithin;
using base::testing::waitUntil;
using StandInService = all_in_one::testing::ControlPortPeer;

constexpr std::chrono::seconds kWait{ 10 };

class MainWindowServiceLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(root_.isValid());
        ASSERT_TRUE(service_.listen());
        host::SystemSettings system_settings(settingsPath());
        system_settings.setTcpPort(service_.hostPort());
        ASSERT_TRUE(system_settings.save());

        window_ = std::make_unique<MainWindow>(true, settingsPath());
        window_->settings().setCheckUpdates(false);
        window_->stopStartupTimersForTesting();
        window_->setWarnerForTesting([this](const QString& title, const QString& text) {
            boxes_.append(title + QLatin1Char('|') + text);
        });
        window_->setServicePeerCheck([this](uint16_t local_port, uint16_t peer_port) {
            checked_ports_ = { local_port, peer_port };
            return peer_trusted_;
        });
        window_->setRouterStatusLabel(&badge_);
    }

    QString settingsPath() const { return dir_.filePath(QLatin1String(host::SystemSettings::kFileName)); }

    // Every command the window sent before this call has reached the service once this returns
    // true: the control channel is ordered, and the GET_STATUS asked here follows them.
    bool commandBarrier()
    {
        const qsizetype before = service_.commands().size();
        window_->sendServiceCommand(UiControlCommand::GET_STATUS);
        return waitUntil([this, before]() { return service_.commands().size() > before; }, kWait) &&
               service_.commands().constLast().type == UiControlCommand::GET_STATUS;
    }

    bool connectWindow()
    {
        window_->connectToService();
        return waitUntil([this]() { return window_->isServiceConnected() && !service_.commands().isEmpty(); }, kWait);
    }

    static UiControlResponse response(qint32 type, qint32 status = 0, qint64 host_id = 0)
    {
        UiControlResponse result = all_in_one::testing::responseOf(type, status, host_id);
        result.router_server_state = ROUTER_SERVER_RUNNING;
        return result;
    }

    base::sys::ScopedSysRoot root_;
    QTemporaryDir dir_;
    StandInService service_;
    std::unique_ptr<MainWindow> window_;
    QLabel badge_;
    QStringList boxes_;
    bool peer_trusted_ = true;
    std::pair<uint16_t, uint16_t> checked_ports_;
};

TEST_F(MainWindowServiceLinkTest, ConnectsToTheControlPortAndReadsWholeFrames)
{
    ASSERT_TRUE(connectWindow());
    EXPECT_EQ(service_.types(), QList<qint32>{ UiControlCommand::GET_STATUS });
    EXPECT_EQ(checked_ports_.second, service_.hostPort() + 1);
    EXPECT_EQ(checked_ports_.first, service_.socket()->peerPort());

    // Two responses in one write are handled in order.
    const QByteArray first =
        all_in_one::frameResponse(response(UiControlResponse::HOST_STATUS, HOST_STATUS_RUNNING, 123456789).serialize());
    UiControlResponse credentials = response(UiControlResponse::CREDENTIALS, HOST_STATUS_RUNNING, 987);
    credentials.password = QStringLiteral("k7p2x9qa");
    const QByteArray second = all_in_one::frameResponse(credentials.serialize());
    service_.sendRaw(first + second);
    ASSERT_TRUE(waitUntil([this]() { return window_->serviceLabel()->text() == QStringLiteral("Host ID: 987"); }, kWait));
    EXPECT_EQ(window_->localIdLabel()->text(), QStringLiteral("987"));
    EXPECT_EQ(window_->localPasswordLabel()->text(), QStringLiteral("k7p2x9qa"));
    EXPECT_EQ(window_->hostStatus(), HOST_STATUS_RUNNING);
    EXPECT_TRUE(window_->isRouterServiceRunning());

    // A response split over three writes counts once its last byte is there.
    const QByteArray status =
        all_in_one::frameResponse(response(UiControlResponse::HOST_STATUS, HOST_STATUS_STOPPING, 0).serialize());
    service_.sendRaw(status.left(2));
    service_.sendRaw(status.mid(2, 10));
    EXPECT_TRUE(expectNothingWithin([this]() { return window_->hostStatus() != HOST_STATUS_RUNNING; },
                                    std::chrono::milliseconds(100)));
    service_.sendRaw(status.mid(12));
    ASSERT_TRUE(waitUntil([this]() { return window_->hostStatus() == HOST_STATUS_STOPPING; }, kWait));
    EXPECT_EQ(window_->serviceLabel()->text(), QStringLiteral("Service: Stopped"));
    EXPECT_EQ(window_->localIdLabel()->text(), QString());

    struct Case
    {
        qint32 status;
        QString label;
    } const statuses[] = {
        { HOST_STATUS_RUNNING, QStringLiteral("Service: Running") },
        { HOST_STATUS_FAILED, QStringLiteral("Service: Stopped") },
        { 7, QStringLiteral("Service: Running") },
        { HOST_STATUS_STARTING, QStringLiteral("Service: Running") },
    };
    for (const Case& c : statuses)
    {
        SCOPED_TRACE(c.status);
        window_->onServiceIpcMessageReceived(response(UiControlResponse::HOST_STATUS, c.status, 5).serialize());
        EXPECT_EQ(window_->serviceLabel()->text(), c.label);
    }

    window_->onServiceIpcMessageReceived(
        [] {
            UiControlResponse error = response(UiControlResponse::SERVICE_ERROR);
            error.error_message = QStringLiteral("disk full");
            return error;
        }()
            .serialize());
    EXPECT_EQ(boxes_, QStringList{ QStringLiteral("Service Error|Service error: disk full") });

    // The service goes away: the displays reset and a reconnection is scheduled.
    service_.socket()->abort();
    ASSERT_TRUE(waitUntil([this]() { return !window_->isServiceConnected(); }, kWait));
    EXPECT_EQ(window_->hostStatus(), HOST_STATUS_STOPPED);
    EXPECT_EQ(window_->serviceLabel()->text(), QStringLiteral("Service Stopped"));
    EXPECT_EQ(window_->localPasswordLabel()->text(), QString());
    EXPECT_EQ(badge_.text(), QString::fromUtf8("🔴 Unconnected (1)"));
    EXPECT_EQ(window_->reconnectAttempts(), 1);
}

TEST_F(MainWindowServiceLinkTest, WindowThatCannotReadTheSettingsUsesThePortTheServicePublished)
{
    // The window of an ordinary user: the machine's settings are closed to it, so it has no host
    // port of its own to add one to.
    ASSERT_TRUE(QFile::remove(settingsPath()));
    ASSERT_TRUE(all_in_one::publishControlPort(static_cast<uint16_t>(service_.hostPort() + 1)));
    EXPECT_EQ(all_in_one::publishedControlPort(), service_.hostPort() + 1);

    EXPECT_TRUE(connectWindow());
    EXPECT_EQ(service_.types().value(0), UiControlCommand::GET_STATUS);
}

TEST_F(MainWindowServiceLinkTest, OversizedFrameDropsTheLink)
{
    ASSERT_TRUE(connectWindow());
    // A length past the largest response, then a whole frame that must not be taken for one.
    QByteArray length(4, '\0');
    qToLittleEndian<quint32>(16 * 1024 * 1024 + 1, length.data());
    service_.sendRaw(length + QByteArray(64, 'x') +
                     all_in_one::frameResponse(
                         response(UiControlResponse::CREDENTIALS, HOST_STATUS_RUNNING, 666).serialize()));

    ASSERT_TRUE(waitUntil([this]() { return service_.socket()->state() == QAbstractSocket::UnconnectedState; },
                          kWait));
    EXPECT_FALSE(window_->isServiceConnected());
    EXPECT_EQ(window_->reconnectAttempts(), 1);
    EXPECT_NE(window_->localIdLabel()->text(), QStringLiteral("666"));
}

TEST_F(MainWindowServiceLinkTest, AnotherProcessOnThePortIsRefused)
{
    peer_trusted_ = false;
    window_->connectToService();
    ASSERT_TRUE(waitUntil([this]() { return window_->reconnectAttempts() == 1; }, kWait));
    EXPECT_FALSE(window_->isServiceConnected());
    // Nothing was sent to it, and what it sends is never read.
    ASSERT_TRUE(waitUntil([this]() { return service_.socket() != nullptr; }, kWait));
    service_.sendRaw(
        all_in_one::frameResponse(response(UiControlResponse::CREDENTIALS, HOST_STATUS_RUNNING, 666).serialize()));
    // The window dropped the link at once: the service sees its end close, with nothing sent.
    ASSERT_TRUE(waitUntil([this]() { return service_.socket()->state() == QAbstractSocket::UnconnectedState; },
                          kWait));
    EXPECT_TRUE(service_.commands().isEmpty());
    EXPECT_NE(window_->localIdLabel()->text(), QStringLiteral("666"));
}

TEST_F(MainWindowServiceLinkTest, ServiceThatRefusesTheLinkIsNotShownAsStopped)
{
    struct Case
    {
        const char* name;
        bool listening;  // False: the service does not run.
        QString service_text;
        QString local_id_text;
        // The host's router link: unknown to a refused window, absent without a service.
        QString router_text;
    } const cases[] = {
        // The service serves only administrators and the console's user; the ID never comes.
        { "refused by the service", true, QStringLiteral("Administrator Privileges Required"),
          QStringLiteral("Not available to this user"), QString::fromUtf8("⚪ Unknown State (0)") },
        { "no service", false, QStringLiteral("Service Stopped"), QStringLiteral("Getting..."),
          QString::fromUtf8("🔴 Unconnected (1)") },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StandInService service;
        ASSERT_TRUE(service.listen());
        service.setRefusing(true);
        if (!c.listening)
            service.close();
        host::SystemSettings system_settings(settingsPath());
        system_settings.setTcpPort(service.hostPort());
        ASSERT_TRUE(system_settings.save());
        MainWindow window(true, settingsPath());
        window.settings().setCheckUpdates(false);
        window.stopStartupTimersForTesting();
        window.setServicePeerCheck([](uint16_t, uint16_t) { return true; });
        QLabel badge;
        window.setRouterStatusLabel(&badge);

        window.connectToService();
        ASSERT_TRUE(waitUntil([&window]() { return window.reconnectAttempts() == 1; }, kWait));
        EXPECT_FALSE(window.isServiceConnected());
        EXPECT_EQ(window.serviceLabel()->text(), c.service_text);
        EXPECT_EQ(window.localIdLabel()->text(), c.local_id_text);
        EXPECT_EQ(badge.text(), c.router_text);

        // The next attempt, 2 s later, meets the same answer and says the same.
        ASSERT_TRUE(waitUntil([&window]() { return window.reconnectAttempts() == 2; }, kWait));
        EXPECT_EQ(window.serviceLabel()->text(), c.service_text);
        EXPECT_EQ(window.localIdLabel()->text(), c.local_id_text);
        EXPECT_EQ(badge.text(), c.router_text);
    }
}

TEST_F(MainWindowServiceLinkTest, ReconnectionBacksOffAndStopsAfterFifteen)
{
    window_->connectToService();
    QTimer* timer = nullptr;
    ASSERT_TRUE(waitUntil([&]() {
        for (QTimer* child : window_->findChildren<QTimer*>())
        {
            if (child->isSingleShot() && child->isActive() && child->interval() >= 2000)
                timer = child;
        }
        return window_->isServiceConnected();
    }, kWait));
    service_.socket()->abort();
    ASSERT_TRUE(waitUntil([this]() { return window_->reconnectAttempts() == 1; }, kWait));

    QList<int> delays;
    for (QTimer* child : window_->findChildren<QTimer*>())
    {
        if (child->isSingleShot() && child->isActive())
            timer = child;
    }
    ASSERT_NE(timer, nullptr);
    delays.append(timer->interval());
    for (int i = 1; i < 16; ++i)
    {
        timer->stop();
        window_->onServiceIpcDisconnected();
        delays.append(timer->isActive() ? timer->interval() : -1);
    }
    const QList<int> expected = { 2000, 5000, 10000, 30000, 30000, 30000, 30000, 30000,
                                  30000, 30000, 30000, 30000, 30000, 30000, 30000, -1 };
    EXPECT_EQ(delays, expected);
    EXPECT_EQ(window_->reconnectAttempts(), 15);
}

// The service was stopped long enough for the back-off to give up; started again, it starts the
// session's window unseen, and that start finds this window: it links again.
TEST_F(MainWindowServiceLinkTest, AnotherStartLinksAWindowWhoseBackOffGaveUp)
{
    ASSERT_TRUE(connectWindow());
    service_.socket()->abort();
    ASSERT_TRUE(waitUntil([this]() { return window_->reconnectAttempts() == 1; }, kWait));
    // Each failed attempt in turn, without waiting for the delays.
    const auto fail_attempt = [this]() {
        for (QTimer* child : window_->findChildren<QTimer*>())
        {
            if (child->isSingleShot())
                child->stop();
        }
        window_->onServiceIpcDisconnected();
    };
    while (window_->reconnectAttempts() < MainWindow::kMaxReconnectAttempts)
        fail_attempt();
    fail_attempt();
    ASSERT_FALSE(window_->isServiceConnected());
    service_.commands().clear();

    window_->onAnotherStart();
    ASSERT_TRUE(waitUntil([this]() { return window_->isServiceConnected() && !service_.commands().isEmpty(); },
                          kWait));
    EXPECT_EQ(service_.types().value(0), UiControlCommand::GET_STATUS);
    EXPECT_EQ(window_->reconnectAttempts(), 0);

    // A linked window stays as it is.
    const QTcpSocket* link = service_.socket();
    window_->onAnotherStart();
    // A new link would be accepted before anything sent on it arrives.
    ASSERT_TRUE(commandBarrier());
    EXPECT_EQ(service_.socket(), link);
    EXPECT_TRUE(window_->isServiceConnected());
}

TEST_F(MainWindowServiceLinkTest, OneDialogPerRequestAndTheAnswerReachesTheService)
{
    ASSERT_TRUE(connectWindow());
    int dialogs_made = 0;
    window_->setConfirmDialogFactory([&](const proto::internal::ConnectConfirmationRequest&, QWidget* parent) {
        ++dialogs_made;
        return new QDialog(parent);
    });

    UiControlResponse request = response(UiControlResponse::CONNECT_CONFIRMATION_REQUEST, HOST_STATUS_RUNNING);
    request.confirmation_request.set_id(41);
    request.confirmation_request.set_user_name("bob");
    request.confirmation_request.set_computer_name("laptop");
    service_.send(request);
    ASSERT_TRUE(waitUntil([this]() { return window_->openConfirmationIds().contains(41u); }, kWait));
    // The same request again (for example from the host's own link) makes no second dialog.
    window_->onConnectConfirmationRequest(request.confirmation_request);
    EXPECT_EQ(dialogs_made, 1);

    request.confirmation_request.set_id(42);
    service_.send(request);
    ASSERT_TRUE(waitUntil([this]() { return window_->openConfirmationIds().size() == 2; }, kWait));

    service_.commands().clear();
    window_->confirmationDialog(41)->accept();
    window_->confirmationDialog(42)->reject();
    ASSERT_TRUE(waitUntil([this]() { return service_.commands().size() == 2; }, kWait));
    EXPECT_EQ(service_.commands()[0].type, UiControlCommand::CONNECT_CONFIRMATION_RESPONSE);
    EXPECT_EQ(service_.commands()[0].confirmation.id(), 41u);
    EXPECT_TRUE(service_.commands()[0].confirmation.accept_connection());
    EXPECT_EQ(service_.commands()[1].confirmation.id(), 42u);
    EXPECT_FALSE(service_.commands()[1].confirmation.accept_connection());

    // A late copy of an answered request asks nobody.
    window_->onConnectConfirmationRequest(request.confirmation_request);
    EXPECT_EQ(dialogs_made, 2);
    EXPECT_TRUE(window_->openConfirmationIds().isEmpty());

    // While the host's session link is up the answer travels through it instead.
    ASSERT_TRUE(window_->hasUserSessionAgent());
    QList<std::pair<uint32_t, bool>> through_agent;
    QObject::connect(window_.get(), &MainWindow::sig_connectConfirmation,
                     [&](uint32_t id, bool accept) { through_agent.append({ id, accept }); });
    window_->onStatusChanged(host::UserSessionAgent::CONNECTED_TO_SERVICE);
    request.confirmation_request.set_id(43);
    window_->onConnectConfirmationRequest(request.confirmation_request);
    service_.commands().clear();
    window_->confirmationDialog(43)->accept();
    EXPECT_EQ(through_agent, (QList<std::pair<uint32_t, bool>>{ { 43u, true } }));
    ASSERT_TRUE(commandBarrier());
    EXPECT_EQ(service_.types(), QList<qint32>{ UiControlCommand::GET_STATUS });
}

TEST_F(MainWindowServiceLinkTest, RemoteControlSwitchChangesOnlyWhetherTheHostRuns)
{
    // The person's confirmation policy, as the host's configuration dialog stores it; "Never"
    // (no automatic answer) included.
    struct Case
    {
        bool confirm;
        int no_user_action;
        int interval_ms;
    } const cases[] = { { true, 0, 0 }, { true, 1, 0 }, { true, 1, 15000 }, { false, 0, 0 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.no_user_action);
        SCOPED_TRACE(c.interval_ms);
        {
            host::SystemSettings dialog(settingsPath());
            dialog.setConnectConfirmationEnabled(c.confirm);
            dialog.setConnectConfirmationNoUserAction(c.no_user_action);
            dialog.setAutoConfirmationInterval(std::chrono::milliseconds(c.interval_ms));
            dialog.setRouterAddress(QStringLiteral("router.lan"));
            ASSERT_TRUE(dialog.save());
        }
        // A change in the window that nobody saved is not carried into the file by the switch.
        window_->settings().setValue(QStringLiteral("general.router.address"), QStringLiteral("stale.lan"));

        // Not connected yet: the command is dropped, the switch's state is saved.
        window_->onRemoteControlToggle(true);
        host::SystemSettings written(settingsPath());
        EXPECT_TRUE(written.isHostEnabled());
        EXPECT_EQ(written.isConnectConfirmationEnabled(), c.confirm);
        EXPECT_EQ(written.connectConfirmationNoUserAction(), c.no_user_action);
        EXPECT_EQ(written.autoConfirmationInterval(), std::chrono::milliseconds(c.interval_ms));
        EXPECT_EQ(written.routerAddress(), QStringLiteral("router.lan"));
        EXPECT_TRUE(service_.commands().isEmpty());
        window_->settings().setValue(QStringLiteral("general.router.address"), QStringLiteral("router.lan"));

        // The window's own next save keeps what the switch wrote.
        window_->settings().save();
        EXPECT_TRUE(host::SystemSettings(settingsPath()).isHostEnabled());
        ASSERT_TRUE(waitUntil([this]() { return window_->isServiceConnected(); }, kWait));
        ASSERT_TRUE(waitUntil([this]() { return !service_.commands().isEmpty(); }, kWait));
        service_.commands().clear();

        window_->onRemoteControlToggle(false);
        ASSERT_TRUE(waitUntil([this]() { return !service_.commands().isEmpty(); }, kWait));
        EXPECT_EQ(service_.types(), QList<qint32>{ UiControlCommand::STOP_HOST });
        window_->settings().save();
        EXPECT_FALSE(host::SystemSettings(settingsPath()).isHostEnabled());

        window_->onRemoteControlToggle(true);
        ASSERT_TRUE(waitUntil([this]() { return service_.commands().size() >= 2; }, kWait));
        EXPECT_EQ(service_.commands()[1].type, UiControlCommand::START_HOST);

        service_.socket()->abort();
        ASSERT_TRUE(waitUntil([this]() { return !window_->isServiceConnected(); }, kWait));
        service_.commands().clear();
    }
}


TEST_F(MainWindowServiceLinkTest, SettingsSwitchFollowsTheHostAndStartsAndStopsIt)
{
    ASSERT_TRUE(connectWindow());
    service_.commands().clear();
    QCheckBox* remote_control = window_->remoteControlSwitch();
    QLabel* state = window_->remoteControlStateLabel();
    ASSERT_NE(remote_control, nullptr);
    ASSERT_NE(state, nullptr);

    // What the service reports moves the switch without sending anything back.
    struct Case
    {
        qint32 type;
        qint32 status;
        bool on;
    } const cases[] = {
        { UiControlResponse::HOST_STATUS, HOST_STATUS_RUNNING, true },
        { UiControlResponse::HOST_STATUS, HOST_STATUS_FAILED, false },
        { UiControlResponse::HOST_STARTED, HOST_STATUS_RUNNING, true },
        { UiControlResponse::HOST_STOPPED, HOST_STATUS_STOPPED, false },
        { UiControlResponse::HOST_STATUS, 7, true },
        { UiControlResponse::HOST_STATUS, HOST_STATUS_STOPPED, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type * 100 + c.status);
        window_->onServiceIpcMessageReceived(response(c.type, c.status, 5).serialize());
        EXPECT_EQ(remote_control->isChecked(), c.on);
        EXPECT_EQ(state->text(), c.on ? QString::fromUtf8("✔ Enabled") : QStringLiteral("Disabled"));
        EXPECT_EQ(state->styleSheet(), QStringLiteral("font-size: 14px; font-weight: bold; color: %1;")
                                           .arg(c.on ? QStringLiteral("#28a745") : QStringLiteral("#6c757d")));
    }
    ASSERT_TRUE(commandBarrier());
    EXPECT_EQ(service_.types(), QList<qint32>{ UiControlCommand::GET_STATUS });
    service_.commands().clear();

    // The person's click starts the host through the service, and stops it again.
    remote_control->click();
    EXPECT_EQ(state->text(), QString::fromUtf8("✔ Enabled"));
    ASSERT_TRUE(waitUntil([this]() { return !service_.commands().isEmpty(); }, kWait));
    EXPECT_EQ(service_.types(), QList<qint32>{ UiControlCommand::START_HOST });
    EXPECT_TRUE(host::SystemSettings(settingsPath()).isHostEnabled());
    remote_control->click();
    EXPECT_EQ(state->text(), QStringLiteral("Disabled"));
    ASSERT_TRUE(waitUntil([this]() { return service_.commands().size() == 2; }, kWait));
    EXPECT_EQ(service_.commands()[1].type, UiControlCommand::STOP_HOST);
    EXPECT_FALSE(host::SystemSettings(settingsPath()).isHostEnabled());

    // Losing the service turns it off.
    window_->onServiceIpcMessageReceived(response(UiControlResponse::HOST_STARTED, HOST_STATUS_RUNNING).serialize());
    ASSERT_TRUE(remote_control->isChecked());
    service_.socket()->abort();
    ASSERT_TRUE(waitUntil([this]() { return !window_->isServiceConnected(); }, kWait));
    EXPECT_FALSE(remote_control->isChecked());
    EXPECT_EQ(state->text(), QStringLiteral("Disabled"));
}

} // namespace
