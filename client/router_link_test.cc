#include "client/router_link.h"

#include "base/peer/client_authenticator.h"
#include "base/testing/test_support.h"
#include "client/client.h"
#include "client/session_state.h"
#include "client/testing/client_recorder.h"
#include "client/testing/scripted_peer.h"
#include "proto/router_peer.pb.h"

#include <gtest/gtest.h>

#include <atomic>

namespace client {
namespace {

using base::testing::waitUntil;
using testing::ScriptedPeer;
using Error = RouterController::Error;
using ErrorCode = RouterController::ErrorCode;
using ErrorType = RouterController::ErrorType;

constexpr char kRouterUser[] = "admin";
constexpr char kRouterPassword[] = "router-pass";
constexpr uint64_t kHostId = 123456789;

QByteArray offer(proto::router::ConnectionOffer::ErrorCode code,
                 proto::router::ConnectionOffer::PeerRole role =
                     proto::router::ConnectionOffer::CLIENT)
{
    proto::router::RouterToPeer message;
    message.mutable_connection_offer()->set_error_code(code);
    message.mutable_connection_offer()->set_peer_role(role);
    return QByteArray::fromStdString(message.SerializeAsString());
}

QByteArray hostStatus(proto::router::HostStatus::Status status)
{
    proto::router::RouterToPeer message;
    message.mutable_host_status()->set_status(status);
    return QByteArray::fromStdString(message.SerializeAsString());
}

// What the scripted router received, as "request:<id>" and "status:<id>".
QStringList requests(const QList<QByteArray>& messages)
{
    QStringList result;
    for (const QByteArray& buffer : messages)
    {
        proto::router::PeerToRouter message;
        if (!message.ParseFromArray(buffer.constData(), int(buffer.size())))
            result.append("garbage");
        else if (message.has_connection_request())
            result.append(QString("request:%1").arg(message.connection_request().host_id()));
        else if (message.has_check_host_status())
            result.append(QString("status:%1").arg(message.check_host_status().host_id()));
        else
            result.append("other");
    }
    return result;
}

// One controller on a worker thread, talking to a scripted router.
class RouterControllerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(router_.start()); }

    void TearDown() override
    {
        thread_.run([this] { delete controller_; });
    }

    void connect(uint64_t host_id, bool wait_for_host, const QString& password = kRouterPassword)
    {
        RouterConfig config;
        config.address = "127.0.0.1";
        config.port = router_.port();
        config.username = kRouterUser;
        config.password = password;

        thread_.run([&] {
            controller_ = new RouterController(config);
            controller_->setPollIntervalForTesting(std::chrono::milliseconds(50));
            QObject::connect(controller_, &RouterController::sig_routerConnected, controller_,
                             [this](const QVersionNumber&) { ++connected_; });
            QObject::connect(controller_, &RouterController::sig_hostAwaiting, controller_,
                             [this] { ++awaiting_; });
            QObject::connect(controller_, &RouterController::sig_errorOccurred, controller_,
                             [this](const Error& error) {
                                 std::lock_guard<std::mutex> lock(lock_);
                                 errors_.push_back(error);
                             });
            controller_->connectTo(host_id, new base::ClientAuthenticator(), wait_for_host);
        });
    }

    std::vector<Error> errors() const
    {
        std::lock_guard<std::mutex> lock(lock_);
        return errors_;
    }

    ScriptedPeer router_{ kRouterUser, kRouterPassword, proto::router::SESSION_TYPE_CLIENT };
    base::testing::WorkerThread thread_;
    RouterController* controller_ = nullptr;
    std::atomic<int> connected_{ 0 };
    std::atomic<int> awaiting_{ 0 };
    mutable std::mutex lock_;
    std::vector<Error> errors_;
};

TEST_F(RouterControllerTest, OfferErrorsAreMapped)
{
    struct Case
    {
        const char* name;
        QByteArray reply;
        ErrorCode expected;
    } const cases[] = {
        { "peer not found", offer(proto::router::ConnectionOffer::PEER_NOT_FOUND),
          ErrorCode::PEER_NOT_FOUND },
        { "access denied", offer(proto::router::ConnectionOffer::ACCESS_DENIED),
          ErrorCode::ACCESS_DENIED },
        { "key pool empty", offer(proto::router::ConnectionOffer::KEY_POOL_EMPTY),
          ErrorCode::KEY_POOL_EMPTY },
        { "unknown", offer(proto::router::ConnectionOffer::UNKNOWN_ERROR),
          ErrorCode::UNKNOWN_ERROR },
        { "success for the host's role",
          offer(proto::router::ConnectionOffer::SUCCESS, proto::router::ConnectionOffer::HOST),
          ErrorCode::UNKNOWN_ERROR },
        { "bytes that do not parse", QByteArray("\xff\xff\xff", 3), ErrorCode::UNKNOWN_ERROR },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(lock_);
            errors_.clear();
        }
        const QByteArray reply = c.reply;
        router_.setHandler([this, reply](const QByteArray&) { router_.send(reply); });

        connect(kHostId, /* wait_for_host= */ false);
        ASSERT_TRUE(waitUntil([&] { return !errors().empty(); }));
        EXPECT_EQ(errors().front(), (Error{ ErrorType::ROUTER, int32_t(c.expected) }));
        EXPECT_EQ(connected_.load(), 1);
        EXPECT_EQ(awaiting_.load(), 0);  // No polling without wait-for-host.

        thread_.run([this] { delete controller_; controller_ = nullptr; });
        connected_ = 0;
    }
}

TEST_F(RouterControllerTest, WaitsAndPollsWhileTheHostIsOffline)
{
    // Offline at the first request and at two polls, then online; the repeated request is
    // answered with an empty key pool, which ends the attempt.
    std::atomic<int> polls{ 0 };
    std::atomic<int> connection_requests{ 0 };
    router_.setHandler([&](const QByteArray& buffer) {
        proto::router::PeerToRouter message;
        ASSERT_TRUE(message.ParseFromArray(buffer.constData(), int(buffer.size())));
        if (message.has_connection_request())
        {
            router_.send(++connection_requests == 1
                             ? offer(proto::router::ConnectionOffer::PEER_NOT_FOUND)
                             : offer(proto::router::ConnectionOffer::KEY_POOL_EMPTY));
        }
        else if (message.has_check_host_status())
        {
            router_.send(hostStatus(++polls < 3 ? proto::router::HostStatus::STATUS_OFFLINE
                                                : proto::router::HostStatus::STATUS_ONLINE));
        }
    });

    connect(kHostId, /* wait_for_host= */ true);
    ASSERT_TRUE(waitUntil([&] { return !errors().empty(); }));

    EXPECT_EQ(awaiting_.load(), 3);
    EXPECT_EQ(requests(router_.messages()),
              QStringList({ "request:123456789", "status:123456789", "status:123456789",
                            "status:123456789", "request:123456789" }));
    EXPECT_EQ(errors().front(), (Error{ ErrorType::ROUTER, int32_t(ErrorCode::KEY_POOL_EMPTY) }));
}

TEST_F(RouterControllerTest, UnhandledMessageChangesNothing)
{
    router_.setHandler([this](const QByteArray&) {
        proto::router::RouterToPeer message;
        message.mutable_host_id_response()->set_host_id(42);
        router_.send(QByteArray::fromStdString(message.SerializeAsString()));
        router_.send(offer(proto::router::ConnectionOffer::ACCESS_DENIED));
    });

    connect(kHostId, false);
    ASSERT_TRUE(waitUntil([&] { return !errors().empty(); }));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors().front(), (Error{ ErrorType::ROUTER, int32_t(ErrorCode::ACCESS_DENIED) }));
}

TEST_F(RouterControllerTest, UnreachableRelayIsARelayError)
{
    // Nothing listens on this port any more.
    const uint16_t closed_port = base::testing::RawPeer().port();

    router_.setHandler([this, closed_port](const QByteArray&) {
        proto::router::RouterToPeer message;
        proto::router::ConnectionOffer* connection_offer = message.mutable_connection_offer();
        connection_offer->set_error_code(proto::router::ConnectionOffer::SUCCESS);
        connection_offer->set_peer_role(proto::router::ConnectionOffer::CLIENT);
        connection_offer->mutable_relay()->set_host("127.0.0.1");
        connection_offer->mutable_relay()->set_port(closed_port);
        router_.send(QByteArray::fromStdString(message.SerializeAsString()));
    });

    connect(kHostId, false);
    ASSERT_TRUE(waitUntil([&] { return !errors().empty(); }));
    EXPECT_EQ(errors().front(), (Error{ ErrorType::ROUTER, int32_t(ErrorCode::RELAY_ERROR) }));
}

TEST_F(RouterControllerTest, WrongRouterPasswordIsANetworkError)
{
    connect(kHostId, false, "wrong");
    ASSERT_TRUE(waitUntil([&] { return !errors().empty(); }));
    EXPECT_EQ(errors().front(),
              (Error{ ErrorType::NETWORK, int32_t(base::TcpChannel::ErrorCode::ACCESS_DENIED) }));
    EXPECT_EQ(connected_.load(), 0);
}

TEST_F(RouterControllerTest, ClientReportsTheRouterRoad)
{
    router_.setHandler([this](const QByteArray&) {
        router_.send(offer(proto::router::ConnectionOffer::PEER_NOT_FOUND));
    });

    struct Case
    {
        const char* address;
        const char* request;
    } const cases[] = {
        { "123456789", "request:123456789" },
        // Too large for 64 bits: asked for as host 0.
        { "99999999999999999999999", "request:0" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address);
        Config config;
        config.address_or_id = c.address;
        config.username = "#" + QString(c.address);
        config.password = "otp";
        config.router_config = RouterConfig();
        config.router_config->address = "127.0.0.1";
        config.router_config->port = router_.port();
        config.router_config->username = kRouterUser;
        config.router_config->password = kRouterPassword;
        auto state = std::make_shared<SessionState>(config);

        testing::ClientRecorder recorder;
        Client* client = nullptr;
        const int earlier = int(router_.messages().size());
        thread_.run([&] {
            class RelayedClient final : public Client
            {
                void onSessionStarted() final {}
                void onSessionMessageReceived(const QByteArray&) final {}
                void onSessionMessageWritten(size_t) final {}
            };
            client = new RelayedClient();
            client->setSessionState(state);
            QObject::connect(client, &Client::sig_statusChanged, client,
                             [&recorder](Client::Status status, const QVariant& data) {
                                 recorder.addStatus(status, data);
                             });
            client->start();
        });

        ASSERT_TRUE(waitUntil([&] { return recorder.count(Client::Status::ROUTER_ERROR) == 1; }));
        EXPECT_EQ(recorder.statuses(),
                  (std::vector<Client::Status>{ Client::Status::STARTED,
                                                Client::Status::ROUTER_CONNECTING,
                                                Client::Status::ROUTER_CONNECTED,
                                                Client::Status::ROUTER_ERROR }));
        const QVariant data = recorder.statusesWithData().back().second;
        EXPECT_EQ(data.value<Error>(),
                  (Error{ ErrorType::ROUTER, int32_t(ErrorCode::PEER_NOT_FOUND) }));
        EXPECT_EQ(state->routerVersion(), QVersionNumber(3, 0, 0));
        EXPECT_EQ(requests(router_.messages().mid(earlier)), QStringList({ c.request }));

        thread_.run([&] { delete client; });
    }
}

} // namespace
} // namespace client
