// The service link alone against a stand-in service on a loopback port that speaks the UI control
// frames: the peer check, framing in both directions, one signal per response, refusal and the
// back-off.

#include "all_in_one/window/service_link.h"

#include "all_in_one/window/testing/control_port_peer.h"
#include "all_in_one/control/ui_control.h"
#include "base/sys/scoped_sys_root.h"
#include "base/testing/test_support.h"
#include "host/system_settings.h"

#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>

namespace kelto {
namespace {

using all_in_one::HOST_STATUS_FAILED;
using all_in_one::HOST_STATUS_RUNNING;
using all_in_one::HOST_STATUS_STARTING;
using all_in_one::HOST_STATUS_STOPPED;
using all_in_one::HOST_STATUS_STOPPING;
using all_in_one::ROUTER_SERVER_RUNNING;
using all_in_one::UiControlCommand;
using all_in_one::UiControlResponse;
using all_in_one::testing::ControlPortPeer;
using all_in_one::testing::expectNothingWithin;
using all_in_one::testing::responseOf;
using base::testing::waitUntil;

constexpr std::chrono::seconds kLinkWait{ 10 };

class ServiceLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(root_.isValid());
        ASSERT_TRUE(peer_.listen());
        host::SystemSettings system_settings(settingsPath());
        system_settings.setTcpPort(peer_.hostPort());
        ASSERT_TRUE(system_settings.save());
        link_ = std::make_unique<ServiceLink>(settingsPath());
        link_->setPeerCheck([this](uint16_t local_port, uint16_t peer_port) {
            checked_ports_ = { local_port, peer_port };
            return peer_trusted_;
        });
        QObject::connect(link_.get(), &ServiceLink::sig_disconnected,
                         [this](bool refused) { disconnects_.append(refused); });
        QObject::connect(link_.get(), &ServiceLink::sig_hostStatus,
                         [this](bool running, const proto::internal::RouterState& router_state, bool router_running,
                                qint64 host_id, const QString& password) {
            trace_.append(QStringLiteral("status %1 %2 %3 %4 %5")
                              .arg(running ? 1 : 0)
                              .arg(router_state.state())
                              .arg(router_running ? 1 : 0)
                              .arg(host_id)
                              .arg(password.isNull() ? QStringLiteral("null") : password));
        });
        QObject::connect(link_.get(), &ServiceLink::sig_hostStarted,
                         [this](const proto::internal::RouterState& router_state, bool router_running) {
            trace_.append(QStringLiteral("started %1 %2").arg(router_state.state()).arg(router_running ? 1 : 0));
        });
        QObject::connect(link_.get(), &ServiceLink::sig_hostStopped, [this](bool router_running) {
            trace_.append(QStringLiteral("stopped %1").arg(router_running ? 1 : 0));
        });
        QObject::connect(link_.get(), &ServiceLink::sig_credentials, [this](qint64 host_id, const QString& password) {
            trace_.append(QStringLiteral("credentials %1 %2").arg(host_id).arg(password));
        });
        QObject::connect(link_.get(), &ServiceLink::sig_routerState,
                         [this](const proto::internal::RouterState& router_state) {
            trace_.append(QStringLiteral("router %1").arg(router_state.state()));
        });
        QObject::connect(link_.get(), &ServiceLink::sig_routerServer, [this](bool running) {
            trace_.append(QStringLiteral("router server %1").arg(running ? 1 : 0));
        });
        QObject::connect(link_.get(), &ServiceLink::sig_confirmationRequest,
                         [this](const proto::internal::ConnectConfirmationRequest& request) {
            trace_.append(QStringLiteral("request %1 %2").arg(request.id()).arg(QString::fromStdString(request.user_name())));
        });
        QObject::connect(link_.get(), &ServiceLink::sig_serviceError, [this](const QString& message) {
            trace_.append(QStringLiteral("error ") + message);
        });
    }

    QString settingsPath() const { return dir_.filePath(QLatin1String(host::SystemSettings::kFileName)); }

    bool connectLink()
    {
        link_->connectToService();
        return waitUntil([this]() { return link_->isConnected() && !peer_.commands().isEmpty(); }, kLinkWait);
    }

    // Every command the link sent before this call has reached the peer once this returns true:
    // the channel is ordered, and GET_STATUS is sent after them.
    bool barrier()
    {
        const qsizetype before = peer_.commands().size();
        link_->sendCommand(UiControlCommand::GET_STATUS);
        return waitUntil([this, before]() { return peer_.commands().size() > before; }, kLinkWait) &&
               peer_.commands().constLast().type == UiControlCommand::GET_STATUS;
    }

    base::sys::ScopedSysRoot root_;
    QTemporaryDir dir_;
    ControlPortPeer peer_;
    std::unique_ptr<ServiceLink> link_;
    bool peer_trusted_ = true;
    std::pair<uint16_t, uint16_t> checked_ports_;
    QStringList trace_;
    QList<bool> disconnects_;
};

TEST_F(ServiceLinkTest, EachResponseBecomesItsSignalInOrder)
{
    ASSERT_TRUE(connectLink());
    EXPECT_EQ(peer_.types(), QList<qint32>{ UiControlCommand::GET_STATUS });
    EXPECT_EQ(checked_ports_.first, peer_.socket()->peerPort());
    EXPECT_EQ(checked_ports_.second, peer_.hostPort() + 1);

    UiControlResponse started = responseOf(UiControlResponse::HOST_STARTED, HOST_STATUS_RUNNING);
    started.router_state.set_state(proto::internal::RouterState::CONNECTED);
    started.router_server_state = ROUTER_SERVER_RUNNING;
    UiControlResponse credentials = responseOf(UiControlResponse::CREDENTIALS, HOST_STATUS_RUNNING, 987);
    credentials.password = QStringLiteral("k7p2x9qa");
    UiControlResponse no_password = responseOf(UiControlResponse::HOST_STATUS, 7, 55);
    UiControlResponse stopping = responseOf(UiControlResponse::HOST_STATUS, HOST_STATUS_STOPPING, 55);
    stopping.password = QStringLiteral("hidden");
    UiControlResponse request = responseOf(UiControlResponse::CONNECT_CONFIRMATION_REQUEST, HOST_STATUS_RUNNING);
    request.confirmation_request.set_id(41);
    request.confirmation_request.set_user_name("bob");
    UiControlResponse error = responseOf(UiControlResponse::SERVICE_ERROR, HOST_STATUS_FAILED);
    error.error_message = QStringLiteral("disk full");
    UiControlResponse router = responseOf(UiControlResponse::ROUTER_STATE, HOST_STATUS_RUNNING);
    router.router_state.set_state(proto::internal::RouterState::CONNECTING);

    // All in one write, the last split over two: each is handled once its last byte is there.
    QByteArray bytes;
    for (const UiControlResponse& each :
         { started, credentials, no_password, stopping, request, error, router,
           responseOf(UiControlResponse::ROUTER_STOPPED, HOST_STATUS_RUNNING),
           responseOf(UiControlResponse::HOST_STOPPED, HOST_STATUS_STOPPED) })
    {
        bytes += all_in_one::frameResponse(each.serialize());
    }
    const QByteArray last =
        all_in_one::frameResponse(responseOf(UiControlResponse::ROUTER_STARTED, HOST_STATUS_STARTING).serialize());
    peer_.sendRaw(bytes + last.left(5));
    ASSERT_TRUE(waitUntil([this]() { return trace_.size() == 9; }, kLinkWait));
    EXPECT_TRUE(expectNothingWithin([this]() { return trace_.size() > 9; }, std::chrono::milliseconds(100)));
    EXPECT_EQ(link_->hostStatus(), HOST_STATUS_STOPPED);
    peer_.sendRaw(last.mid(5));
    ASSERT_TRUE(waitUntil([this]() { return trace_.size() == 10; }, kLinkWait));

    const QStringList expected = {
        QStringLiteral("started %1 1").arg(proto::internal::RouterState::CONNECTED),
        QStringLiteral("credentials 987 k7p2x9qa"),
        QStringLiteral("status 1 0 0 55 null"),
        QStringLiteral("status 0 0 0 55 hidden"),
        QStringLiteral("request 41 bob"),
        QStringLiteral("error disk full"),
        QStringLiteral("router %1").arg(proto::internal::RouterState::CONNECTING),
        QStringLiteral("router server 0"),
        QStringLiteral("stopped 0"),
        QStringLiteral("router server 1"),
    };
    EXPECT_EQ(trace_, expected);
    EXPECT_EQ(link_->hostStatus(), HOST_STATUS_STARTING);
}

TEST_F(ServiceLinkTest, HostStatusCodesThatMeanRunning)
{
    ASSERT_TRUE(connectLink());
    const struct
    {
        qint32 status;
        bool running;
    } cases[] = {
        { HOST_STATUS_STOPPED, false }, { HOST_STATUS_STARTING, true }, { HOST_STATUS_RUNNING, true },
        { HOST_STATUS_STOPPING, false }, { HOST_STATUS_FAILED, false },
        // Codes past the known ones count as running.
        { HOST_STATUS_FAILED + 1, true }, { 9, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.status);
        trace_.clear();
        link_->onMessage(responseOf(UiControlResponse::HOST_STATUS, c.status, 5).serialize());
        ASSERT_EQ(trace_.size(), 1);
        EXPECT_TRUE(trace_[0].startsWith(QStringLiteral("status %1 ").arg(c.running ? 1 : 0)));
        EXPECT_EQ(link_->hostStatus(), c.status);
    }
}

TEST_F(ServiceLinkTest, CommandsAndAnswersAreFramedAndDroppedWhileDown)
{
    // Down: nothing leaves, and nothing is queued for later.
    link_->sendCommand(UiControlCommand::START_HOST);
    link_->confirm(9, true);
    ASSERT_TRUE(connectLink());

    link_->sendCommand(UiControlCommand::STOP_HOST);
    link_->confirm(41, true);
    link_->confirm(42, false);
    ASSERT_TRUE(barrier());
    ASSERT_EQ(peer_.types(), (QList<qint32>{ UiControlCommand::GET_STATUS, UiControlCommand::STOP_HOST,
                                             UiControlCommand::CONNECT_CONFIRMATION_RESPONSE,
                                             UiControlCommand::CONNECT_CONFIRMATION_RESPONSE,
                                             UiControlCommand::GET_STATUS }));
    EXPECT_EQ(peer_.commands()[2].confirmation.id(), 41u);
    EXPECT_TRUE(peer_.commands()[2].confirmation.accept_connection());
    EXPECT_EQ(peer_.commands()[3].confirmation.id(), 42u);
    EXPECT_FALSE(peer_.commands()[3].confirmation.accept_connection());
}

TEST_F(ServiceLinkTest, AnotherProcessOnThePortIsNeitherToldNorHeard)
{
    peer_trusted_ = false;
    link_->connectToService();
    ASSERT_TRUE(waitUntil([this]() { return link_->reconnectAttempts() == 1; }, kLinkWait));
    EXPECT_FALSE(link_->isConnected());
    EXPECT_EQ(disconnects_, QList<bool>{ false });
    ASSERT_NE(peer_.socket(), nullptr);
    // The link was dropped at once: the peer sees its end close with nothing sent.
    peer_.send(responseOf(UiControlResponse::CREDENTIALS, HOST_STATUS_RUNNING, 666));
    ASSERT_TRUE(waitUntil([this]() { return peer_.socket()->state() == QAbstractSocket::UnconnectedState; },
                          kLinkWait));
    EXPECT_TRUE(peer_.commands().isEmpty());
    EXPECT_TRUE(trace_.isEmpty());
}

TEST_F(ServiceLinkTest, LinkClosedUnansweredWasRefused)
{
    // Accepted and closed without a byte: the service refuses this user.
    peer_.setRefusing(true);
    link_->connectToService();
    ASSERT_TRUE(waitUntil([this]() { return !disconnects_.isEmpty(); }, kLinkWait));
    EXPECT_EQ(disconnects_, QList<bool>{ true });
    EXPECT_EQ(link_->reconnectAttempts(), 1);

    // Answered, then closed: the service went away.
    peer_.setRefusing(false);
    disconnects_.clear();
    link_->reconnectNow();
    ASSERT_TRUE(waitUntil([this]() { return link_->isConnected() && !peer_.commands().isEmpty(); }, kLinkWait));
    EXPECT_EQ(link_->reconnectAttempts(), 0);
    peer_.send(responseOf(UiControlResponse::HOST_STATUS, HOST_STATUS_RUNNING, 5));
    ASSERT_TRUE(waitUntil([this]() { return link_->hostStatus() == HOST_STATUS_RUNNING; }, kLinkWait));
    peer_.socket()->abort();
    ASSERT_TRUE(waitUntil([this]() { return !disconnects_.isEmpty(); }, kLinkWait));
    EXPECT_EQ(disconnects_, QList<bool>{ false });
    EXPECT_EQ(link_->hostStatus(), HOST_STATUS_STOPPED);
}

TEST_F(ServiceLinkTest, OversizedFrameDropsTheLinkAndWhatFollowsIt)
{
    ASSERT_TRUE(connectLink());
    QByteArray length(4, '\0');
    qToLittleEndian<quint32>(16 * 1024 * 1024 + 1, length.data());
    peer_.sendRaw(length + QByteArray(64, 'x') +
                  all_in_one::frameResponse(
                      responseOf(UiControlResponse::CREDENTIALS, HOST_STATUS_RUNNING, 666).serialize()));
    ASSERT_TRUE(waitUntil([this]() { return !disconnects_.isEmpty(); }, kLinkWait));
    EXPECT_FALSE(link_->isConnected());
    EXPECT_EQ(link_->reconnectAttempts(), 1);
    EXPECT_TRUE(trace_.isEmpty());
}

TEST_F(ServiceLinkTest, ReconnectionBacksOffAndGivesUpAfterItsLastAttempt)
{
    ASSERT_TRUE(connectLink());
    peer_.socket()->abort();
    ASSERT_TRUE(waitUntil([this]() { return link_->reconnectAttempts() == 1; }, kLinkWait));
    QTimer* timer = nullptr;
    for (QTimer* child : link_->findChildren<QTimer*>())
    {
        if (child->isSingleShot())
            timer = child;
    }
    ASSERT_NE(timer, nullptr);
    QList<int> delays = { timer->interval() };
    for (int i = 1; i <= ServiceLink::kMaxReconnectAttempts; ++i)
    {
        timer->stop();
        link_->onDisconnected();
        delays.append(timer->isActive() ? timer->interval() : -1);
    }
    const QList<int> expected = { 2000, 5000, 10000, 30000, 30000, 30000, 30000, 30000,
                                  30000, 30000, 30000, 30000, 30000, 30000, 30000, -1 };
    EXPECT_EQ(delays, expected);

    // Another start of the program tries again at once, its count reset.
    const int links = peer_.links();
    link_->reconnectNow();
    ASSERT_TRUE(waitUntil([this, links]() { return link_->isConnected() && peer_.links() > links; }, kLinkWait));
    EXPECT_EQ(link_->reconnectAttempts(), 0);
    // A link that is up stays as it is.
    link_->reconnectNow();
    ASSERT_TRUE(barrier());
    EXPECT_EQ(peer_.links(), links + 1);
    EXPECT_TRUE(link_->isConnected());
}

} // namespace
} // namespace kelto
