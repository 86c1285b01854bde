#include "client/client.h"

#include "base/testing/test_support.h"
#include "client/session_state.h"
#include "client/testing/client_recorder.h"
#include "client/testing/scripted_peer.h"

#include <gtest/gtest.h>

namespace client {
namespace {

using base::testing::waitUntil;
using testing::ClientRecorder;
using testing::ScriptedPeer;
using Status = Client::Status;

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "Secret123";

// A session client that records its hooks.
class TestClient final : public Client
{
public:
    explicit TestClient(ClientRecorder* recorder) : recorder_(recorder) {}

    using Client::sendMessage;

protected:
    void onSessionStarted() final { recorder_->addEvent("started"); }
    void onSessionMessageReceived(const QByteArray& buffer) final
    {
        recorder_->addEvent("message:" + QString::fromUtf8(buffer));
    }
    void onSessionMessageWritten(size_t /* pending */) final {}

private:
    ClientRecorder* recorder_;
};

class ClientTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        client_thread_.run([this] { delete client_; });
    }

    Config hostConfig(uint16_t port) const
    {
        Config config;
        config.address_or_id = "127.0.0.1";
        config.port = port;
        config.username = kUser;
        config.password = kPassword;
        return config;
    }

    void startClient(const Config& config, bool auto_reconnect = false,
                     const QVersionNumber& own_version = Client::version())
    {
        state_ = std::make_shared<SessionState>(config);
        state_->setAutoReconnect(auto_reconnect);
        client_thread_.run([&] {
            client_ = new TestClient(&recorder_);
            client_->setSessionState(state_);
            client_->setTimeoutsForTesting(timeouts_);
            client_->setVersionForTesting(own_version);
            QObject::connect(client_, &Client::sig_statusChanged, client_,
                             [this](Status status, const QVariant& data) {
                                 recorder_.addStatus(status, data);
                             });
            client_->start();
        });
    }

    bool waitForStatus(Status status, int count = 1,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return waitUntil([&] { return recorder_.count(status) >= count; }, timeout);
    }

    ScriptedPeer host_{ kUser, kPassword, 0x7F };
    base::testing::WorkerThread client_thread_;
    ClientRecorder recorder_;
    Client::Timeouts timeouts_;
    std::shared_ptr<SessionState> state_;
    TestClient* client_ = nullptr;
};

TEST_F(ClientTest, DirectSessionStartsBeforeTheFirstMessage)
{
    // The host speaks first, before the client has resumed its channel.
    host_.setGreeting({ "hello-1", "hello-2" });
    ASSERT_TRUE(host_.start());

    startClient(hostConfig(host_.port()));
    ASSERT_TRUE(waitUntil([&] { return recorder_.events().size() == 3; }));

    EXPECT_EQ(recorder_.statuses(),
              (std::vector<Status>{ Status::STARTED, Status::HOST_CONNECTING,
                                    Status::HOST_CONNECTED }))
        << testing::toString(recorder_.statuses());
    EXPECT_EQ(recorder_.events(), QStringList({ "started", "message:hello-1", "message:hello-2" }));
    EXPECT_EQ(state_->hostVersion(), QVersionNumber(3, 0, 0));

    // Replies reach the host; a second start changes nothing.
    client_thread_.run([&] {
        client_->sendMessage("reply");
        client_->start();
    });
    ASSERT_TRUE(waitUntil([&] { return host_.messages().size() == 1; }));
    EXPECT_EQ(host_.messages().front(), QByteArray("reply"));
    EXPECT_EQ(recorder_.statuses().size(), 3u);
}

TEST_F(ClientTest, HostVersionGate)
{
    // The scripted host announces 3.0.0; the client pretends other versions of its own.
    struct Case
    {
        QVersionNumber own_version;
        bool accepted;
    } const cases[] = {
        { QVersionNumber(2, 9, 9), false },  // The host is newer.
        { QVersionNumber(3, 0, 0), true },
        { QVersionNumber(3, 1, 0), true },
    };
    host_.setGreeting({ "greeting" });
    ASSERT_TRUE(host_.start());

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.own_version.toString().toStdString());
        ClientRecorder recorder;
        TestClient* client = nullptr;
        auto state = std::make_shared<SessionState>(hostConfig(host_.port()));
        client_thread_.run([&] {
            client = new TestClient(&recorder);
            client->setSessionState(state);
            client->setVersionForTesting(c.own_version);
            QObject::connect(client, &Client::sig_statusChanged, client,
                             [&recorder](Status status, const QVariant& data) {
                                 recorder.addStatus(status, data);
                             });
            client->start();
        });

        const Status outcome = c.accepted ? Status::HOST_CONNECTED : Status::VERSION_MISMATCH;
        ASSERT_TRUE(waitUntil([&] { return recorder.count(outcome) == 1; }));
        if (c.accepted)
        {
            ASSERT_TRUE(waitUntil([&] { return recorder.events().size() == 2; }));
        }
        else
        {
            // A refused host is never listened to: nothing arrives however long one waits.
            waitUntil([&] { return !recorder.events().isEmpty(); }, std::chrono::milliseconds(500));
            EXPECT_TRUE(recorder.events().isEmpty());
            EXPECT_EQ(recorder.count(Status::HOST_CONNECTED), 0);
        }
        client_thread_.run([&] { delete client; });
    }
}

TEST_F(ClientTest, ChannelRouting)
{
    ASSERT_TRUE(host_.start());
    startClient(hostConfig(host_.port()));
    ASSERT_TRUE(waitForStatus(Status::HOST_CONNECTED));
    ASSERT_TRUE(waitUntil([&] { return host_.connectionCount() == 1; }));

    host_.send("service", 1);  // Reserved: dropped silently.
    host_.send("other", 2);    // Unknown: dropped with a log line.
    host_.send("session", 0);
    ASSERT_TRUE(waitUntil([&] { return recorder_.events().size() == 2; }));
    EXPECT_EQ(recorder_.events(), QStringList({ "started", "message:session" }));
}

TEST_F(ClientTest, RefusedConnectionWithoutReconnectEndsOnce)
{
    ASSERT_TRUE(host_.start());
    const uint16_t port = host_.port();
    host_.stop();

    timeouts_.authentication = std::chrono::milliseconds(300);
    startClient(hostConfig(port));
    ASSERT_TRUE(waitForStatus(Status::HOST_DISCONNECTED));

    // The failed attempt's authentication timer is gone with it: no second report.
    waitUntil([&] { return recorder_.count(Status::HOST_DISCONNECTED) > 1; },
              std::chrono::milliseconds(800));
    const auto statuses = recorder_.statusesWithData();
    ASSERT_EQ(statuses.size(), 3u) << testing::toString(recorder_.statuses());
    EXPECT_EQ(statuses[2].second.value<base::TcpChannel::ErrorCode>(),
              base::TcpChannel::ErrorCode::CONNECTION_REFUSED);
}

TEST_F(ClientTest, SilentHostEndsWithTheAuthenticationTimeout)
{
    // Accepts the connection and never answers the key exchange.
    base::testing::RawPeer silent_host;
    timeouts_.authentication = std::chrono::milliseconds(300);

    Config config = hostConfig(silent_host.port());
    startClient(config, /* auto_reconnect= */ true);
    ASSERT_TRUE(silent_host.accept());

    ASSERT_TRUE(waitForStatus(Status::HOST_DISCONNECTED));
    const auto statuses = recorder_.statusesWithData();
    EXPECT_FALSE(statuses.back().second.isValid());  // No error code after a timeout.
    EXPECT_FALSE(state_->isAutoReconnect());
    EXPECT_FALSE(state_->isReconnecting());
}

TEST_F(ClientTest, AutomaticReconnectionAfterTheHostRestarts)
{
    ASSERT_TRUE(host_.start());
    const uint16_t port = host_.port();

    // Attempts fail far more often than the authentication timer runs: an old attempt's timer
    // must not end the reconnection.
    timeouts_.authentication = std::chrono::milliseconds(700);
    timeouts_.retry = std::chrono::milliseconds(100);
    startClient(hostConfig(port), /* auto_reconnect= */ true);
    ASSERT_TRUE(waitForStatus(Status::HOST_CONNECTED));

    host_.stop();
    ASSERT_TRUE(waitForStatus(Status::HOST_DISCONNECTED));
    ASSERT_TRUE(waitForStatus(Status::WAIT_FOR_HOST));
    EXPECT_TRUE(state_->isReconnecting());

    // Keep the host away for well over one authentication time-out.
    ASSERT_TRUE(waitForStatus(Status::WAIT_FOR_HOST, 10));
    ASSERT_TRUE(host_.start(port));

    ASSERT_TRUE(waitForStatus(Status::HOST_CONNECTED, 2));
    ASSERT_TRUE(waitUntil([&] { return recorder_.events().count("started") == 2; }));
    EXPECT_FALSE(state_->isReconnecting());
    EXPECT_TRUE(state_->isAutoReconnect());

    const auto statuses = recorder_.statusesWithData();
    EXPECT_EQ(recorder_.count(Status::STARTED), 1);
    EXPECT_GE(recorder_.count(Status::HOST_CONNECTING), 3);
    for (const auto& [status, data] : statuses)
    {
        if (status == Status::HOST_DISCONNECTED)
        {
            EXPECT_TRUE(data.isValid()) << "an authentication time-out cut the reconnection";
        }
    }
    EXPECT_EQ(statuses.back().first, Status::HOST_CONNECTED);
}

TEST_F(ClientTest, EndOfTheReconnectWindowCancelsThePendingRetry)
{
    ASSERT_TRUE(host_.start());
    timeouts_.reconnect = std::chrono::milliseconds(300);
    timeouts_.retry = std::chrono::milliseconds(1000);
    startClient(hostConfig(host_.port()), /* auto_reconnect= */ true);
    ASSERT_TRUE(waitForStatus(Status::HOST_CONNECTED));

    host_.stop();
    ASSERT_TRUE(waitForStatus(Status::WAIT_FOR_HOST_TIMEOUT));
    const size_t count = recorder_.statuses().size();

    // The retry would have fired 700 ms after the window ended.
    waitUntil([&] { return recorder_.statuses().size() > count; },
              std::chrono::milliseconds(1500));
    EXPECT_EQ(recorder_.statuses().size(), count) << testing::toString(recorder_.statuses());
    EXPECT_FALSE(state_->isAutoReconnect());
    EXPECT_FALSE(state_->isReconnecting());
}

TEST_F(ClientTest, AddressDecidesTheRoad)
{
    struct Case
    {
        const char* address;
        bool with_router;
        std::vector<Status> statuses;
    } const cases[] = {
        { "localhost", false, { Status::STARTED, Status::HOST_CONNECTING } },
        { "::1", false, { Status::STARTED, Status::HOST_CONNECTING } },
        { "127.0.0.1", false, { Status::STARTED, Status::HOST_CONNECTING } },
        // Digits (or nothing) go through the router; without a router nothing is reported.
        { "123456789", false, {} },
        { "", false, {} },
        { "123456789", true, { Status::STARTED, Status::ROUTER_CONNECTING } },
    };

    // Nothing listens on this port any more.
    const uint16_t closed_port = base::testing::RawPeer().port();

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address);
        ClientRecorder recorder;
        TestClient* client = nullptr;
        Config config;
        config.address_or_id = c.address;
        config.port = closed_port;
        config.username = kUser;
        config.password = kPassword;
        if (c.with_router)
        {
            config.router_config = RouterConfig();
            config.router_config->address = "127.0.0.1";
            config.router_config->port = closed_port;
        }
        auto state = std::make_shared<SessionState>(config);
        client_thread_.run([&] {
            client = new TestClient(&recorder);
            client->setSessionState(state);
            QObject::connect(client, &Client::sig_statusChanged, client,
                             [&recorder](Status status, const QVariant& data) {
                                 recorder.addStatus(status, data);
                             });
            client->start();
            // What start() reported synchronously.
            EXPECT_EQ(recorder.statuses(), c.statuses) << testing::toString(recorder.statuses());
        });

        // Let an attempt end before the client goes.
        if (!c.statuses.empty())
        {
            EXPECT_TRUE(waitUntil([&] {
                return recorder.count(Status::HOST_DISCONNECTED) +
                           recorder.count(Status::ROUTER_ERROR) ==
                       1;
            }));
        }
        client_thread_.run([&] { delete client; });
    }
}

} // namespace
} // namespace client
