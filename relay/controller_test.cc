#include "relay/controller.h"

#include "base/crypto/key_pair.h"
#include "base/crypto/scoped_log_capture.h"
#include "base/net/tcp_channel.h"
#include "base/net/tcp_server.h"
#include "base/peer/user_list.h"
#include "base/sys/scoped_sys_root.h"
#include "base/testing/test_support.h"
#include "relay/settings.h"
#include "relay/testing/relay_test_util.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <mutex>

namespace relay {
namespace {

using base::testing::waitUntil;
using base::testing::WorkerThread;
using testing::handOver;
using testing::makeSecret;
using testing::RawClient;

// A router that accepts relays anonymously, records what they send and sends what a test asks.
class ScriptedRouter
{
public:
    ScriptedRouter()
    {
        thread_.run([&] {
            const base::KeyPair key_pair = base::KeyPair::create(base::KeyPair::Type::X25519);
            public_key_ = key_pair.publicKey();
            server_ = new base::TcpServer();
            server_->setUserList(std::make_shared<base::UserList>());
            server_->setPrivateKey(key_pair.privateKey());
            server_->setAnonymousAccess(base::TcpServer::AnonymousAccess::ENABLE,
                                        proto::router::SESSION_TYPE_RELAY);
            QObject::connect(server_, &base::TcpServer::sig_newConnection, server_,
                             [this] { onNewConnection(); });
            if (server_->start(0, QStringLiteral("127.0.0.1")))
                port_ = server_->localPort();
        });
    }

    ~ScriptedRouter()
    {
        thread_.run([&] {
            qDeleteAll(channels_);
            delete server_;
        });
    }

    uint16_t port() const { return port_; }
    QByteArray publicKey() const { return public_key_; }
    int connections() const { return connections_; }
    int closed() const { return closed_; }

    QList<proto::router::RelayToRouter> messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }

    // The key pool messages received so far.
    QList<proto::router::RelayKeyPool> keyPools() const
    {
        QList<proto::router::RelayKeyPool> pools;
        for (const proto::router::RelayToRouter& message : messages())
        {
            if (message.has_key_pool())
                pools.append(message.key_pool());
        }
        return pools;
    }

    void send(const QByteArray& buffer)
    {
        thread_.run([&] {
            if (!channels_.isEmpty())
                channels_.last()->send(proto::router::CHANNEL_ID_SESSION, buffer);
        });
    }

    void send(const proto::router::RouterToRelay& message)
    {
        send(QByteArray::fromStdString(message.SerializeAsString()));
    }

    void dropConnections()
    {
        thread_.run([&] {
            qDeleteAll(channels_);
            channels_.clear();
        });
    }

private:
    void onNewConnection()
    {
        while (server_->hasPendingConnections())
        {
            base::TcpChannel* channel = server_->nextPendingConnection();
            channels_.append(channel);
            ++connections_;
            QObject::connect(channel, &base::TcpChannel::sig_messageReceived, server_,
                             [this](uint8_t, const QByteArray& buffer) {
                                 proto::router::RelayToRouter message;
                                 if (!message.ParseFromArray(buffer.constData(),
                                                             static_cast<int>(buffer.size())))
                                     return;
                                 std::lock_guard lock(mutex_);
                                 messages_.append(message);
                             });
            QObject::connect(channel, &base::TcpChannel::sig_errorOccurred, server_,
                             [this] { ++closed_; });
            channel->resume();
        }
    }

    WorkerThread thread_;
    base::TcpServer* server_ = nullptr;
    QList<base::TcpChannel*> channels_;
    QByteArray public_key_;
    uint16_t port_ = 0;
    std::atomic<int> connections_{ 0 };
    std::atomic<int> closed_{ 0 };
    mutable std::mutex mutex_;
    QList<proto::router::RelayToRouter> messages_;
};

class RelayControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        settings_ = QJsonObject{
            { "router_address", "127.0.0.1" },
            { "router_port", base::testing::freeListenPorts() },
            { "router_public_key", QString::fromLatin1(QByteArray(32, 'r').toBase64()) },
            { "peer_address", "127.0.0.1" },
            { "peer_port", base::testing::freeListenPorts() },
            { "peer_idle_timeout", 5 },
            { "max_peer_count", 3 },
            { "statistics_enabled", false },
            { "statistics_interval", 5 },
            { "listen_interface", "127.0.0.1" },
        };
    }

    void TearDown() override { destroyController(); }

    void writeSettings()
    {
        ASSERT_TRUE(QDir().mkpath(Settings::directoryPath()));
        QFile file(Settings::directoryPath() + QStringLiteral("/relay.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(settings_).toJson());
    }

    // Makes a controller from the settings on the controller thread and starts it.
    bool startController(std::chrono::milliseconds key_expiry = Controller::kKeyExpiry)
    {
        writeSettings();
        bool started = false;
        thread_.run([&] {
            controller_ = new Controller();
            controller_->setKeyExpiryForTesting(key_expiry);
            QObject::connect(controller_, &Controller::sig_listening, controller_,
                             [this] { listening_ = true; });
            started = controller_->start();
        });
        return started;
    }

    void destroyController()
    {
        thread_.run([&] {
            delete controller_;
            controller_ = nullptr;
        });
    }

    int32_t sessionCount()
    {
        int32_t count = 0;
        thread_.run([&] { count = controller_->sessionCount(); });
        return count;
    }

    uint16_t peerPort() const { return static_cast<uint16_t>(settings_.value(QStringLiteral("peer_port")).toInt()); }

    base::sys::ScopedSysRoot root_;
    QJsonObject settings_;
    WorkerThread thread_;
    Controller* controller_ = nullptr;
    std::atomic<bool> listening_{ false };
};

TEST_F(RelayControllerTest, SettingsAreCheckedBeforeAnythingStarts)
{
    struct Case
    {
        const char* key;
        QJsonValue value;
        const char* failure;  // Null: the start succeeds.
    } const cases[] = {
        { "router_address", "", "Validation failed: Empty router address" },
        { "router_port", 0, "Validation failed: Invalid router port" },
        { "router_port", 65536, "Validation failed: Invalid router port" },
        { "router_public_key", "", "Validation failed: Empty router public key" },
        { "listen_interface", "relay.example", "Validation failed: Invalid listen interface:'relay.example'" },
        { "listen_interface", "", nullptr },
        { "peer_address", "", "Validation failed: Empty peer address" },
        { "peer_port", 0, "Validation failed: Invalid peer port" },
        { "peer_idle_timeout", 0, "Validation failed: Invalid peer idle timeout:" },
        { "peer_idle_timeout", 61, "Validation failed: Invalid peer idle timeout:" },
        { "peer_idle_timeout", 1, nullptr },
        { "peer_idle_timeout", 60, nullptr },
        { "statistics_interval", 0, "Validation failed: Invalid statistics interval:" },
        { "statistics_interval", 3601, "Validation failed: Invalid statistics interval:" },
        { "statistics_interval", 1, nullptr },
        { "statistics_interval", 3600, nullptr },
    };
    const QJsonObject valid = settings_;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.key) + " " + QJsonDocument(QJsonObject{ { "v", c.value } })
                                                    .toJson(QJsonDocument::Compact)
                                                    .toStdString());
        settings_ = valid;
        settings_[c.key] = c.value;
        base::ScopedLogCapture log;
        EXPECT_EQ(startController(), c.failure == nullptr);
        if (c.failure)
        {
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.failure))) << log.lines().join('\n').toStdString();
        }
        else
        {
            EXPECT_FALSE(log.contains(QStringLiteral("Validation failed")));
            // Nobody listens at the router port: the first attempt fails at once.
            EXPECT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("CONNECTION_REFUSED")); }));
        }
        destroyController();
    }
}

TEST_F(RelayControllerTest, KeepsTheRouterSuppliedWithKeys)
{
    ScriptedRouter router;
    ASSERT_NE(router.port(), 0);
    settings_["router_port"] = router.port();
    settings_["router_public_key"] = QString::fromLatin1(router.publicKey().toBase64());
    settings_["statistics_enabled"] = true;
    settings_["statistics_interval"] = 1;
    ASSERT_TRUE(startController(std::chrono::milliseconds(300)));

    // The full supply, described as peers need it.
    ASSERT_TRUE(waitUntil([&] { return router.keyPools().size() == 1; }));
    const proto::router::RelayKeyPool first = router.keyPools().first();
    EXPECT_EQ(first.peer_host(), "127.0.0.1");
    EXPECT_EQ(first.peer_port(), peerPort());
    ASSERT_EQ(first.key_size(), 3);
    for (int i = 0; i < first.key_size(); ++i)
    {
        const proto::router::RelayKey& key = first.key(i);
        EXPECT_EQ(key.key_id(), static_cast<uint32_t>(i));
        EXPECT_EQ(key.type(), proto::router::RelayKey::TYPE_X25519);
        EXPECT_EQ(key.encryption(), proto::router::RelayKey::ENCRYPTION_CHACHA20_POLY1305);
        EXPECT_EQ(key.public_key().size(), 32u);
        EXPECT_EQ(key.iv().size(), 12u);
    }

    // A pair that uses key 0 starts a session.
    RawClient a(peerPort());
    RawClient b(peerPort());
    ASSERT_TRUE(a.send(handOver(first.key(0), makeSecret("zero"))));
    ASSERT_TRUE(b.send(handOver(first.key(0), makeSecret("zero"))));
    ASSERT_TRUE(waitUntil([&] { return sessionCount() == 1; }));

    // Key 1 is handed out but never used: it expires and is replaced by a new one.
    proto::router::RouterToRelay key_used;
    key_used.mutable_key_used()->set_key_id(1);
    router.send(key_used);
    ASSERT_TRUE(waitUntil([&] { return router.keyPools().size() == 2; }));
    ASSERT_EQ(router.keyPools().at(1).key_size(), 1);
    EXPECT_EQ(router.keyPools().at(1).key(0).key_id(), 3u);

    // The statistics reach the router and name the running session.
    ASSERT_TRUE(waitUntil([&] {
        for (const proto::router::RelayToRouter& message : router.messages())
        {
            if (message.has_relay_stat() && message.relay_stat().peer_connection_size() == 1)
                return true;
        }
        return false;
    }));
    uint64_t session_id = 0;
    for (const proto::router::RelayToRouter& message : router.messages())
    {
        if (message.has_relay_stat() && message.relay_stat().peer_connection_size() == 1)
            session_id = message.relay_stat().peer_connection(0).session_id();
    }

    // The router goes away and comes back: the old keys are void, and the new supply is the
    // maximum minus the running session.
    router.dropConnections();
    ASSERT_TRUE(waitUntil([&] { return router.keyPools().size() == 3; },
                          std::chrono::seconds(15)));
    const proto::router::RelayKeyPool after_reconnect = router.keyPools().at(2);
    ASSERT_EQ(after_reconnect.key_size(), 2);
    EXPECT_EQ(after_reconnect.key(0).key_id(), 4u);
    {
        base::ScopedLogCapture log;
        RawClient stale(peerPort());
        ASSERT_TRUE(stale.send(handOver(first.key(2), makeSecret("two"))));
        EXPECT_TRUE(stale.waitClosed());
        EXPECT_TRUE(log.contains(QStringLiteral("NOT found!")));
    }
    // The relayed pair kept going meanwhile.
    ASSERT_TRUE(a.send("still here"));
    EXPECT_EQ(b.read(10), QByteArray("still here"));

    // The router asks for the session's end: both peers are closed and the key comes back.
    proto::router::RouterToRelay disconnect;
    disconnect.mutable_peer_connection_request()->set_type(
        proto::router::PEER_CONNECTION_REQUEST_DISCONNECT);
    disconnect.mutable_peer_connection_request()->set_peer_session_id(session_id);
    router.send(disconnect);
    EXPECT_TRUE(a.waitClosed());
    EXPECT_TRUE(b.waitClosed());
    ASSERT_TRUE(waitUntil([&] { return router.keyPools().size() == 4; }));
    EXPECT_EQ(router.keyPools().at(3).key_size(), 1);
    EXPECT_EQ(sessionCount(), 0);

    // Messages the relay does not understand are logged and change nothing.
    proto::router::RouterToRelay unknown_type;
    unknown_type.mutable_peer_connection_request()->set_peer_session_id(session_id);
    struct Case
    {
        const char* name;
        QByteArray buffer;
        const char* log;
    } const cases[] = {
        { "request of type 0", QByteArray::fromStdString(unknown_type.SerializeAsString()),
          "Unsupported request type:" },
        { "not a message", QByteArray("\xFF\xFF\xFF", 3), "Invalid message from router" },
        { "neither known field", QByteArray("\x78\x01", 2), "Unhandled message from router" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        base::ScopedLogCapture log;
        router.send(c.buffer);
        EXPECT_TRUE(waitUntil([&] { return log.contains(QString::fromUtf8(c.log)); }));
    }
    EXPECT_EQ(router.keyPools().size(), 4);
}

// Offers that nobody takes up hand out every key of the relay (one account asking for
// connections it never makes, say). The keys then come back long before the ordinary expiry, so
// the relay can be offered again, and no more come back than were handed out.
TEST_F(RelayControllerTest, HandedOutKeysComeBackEarlyWhenTheRouterHasNoneLeft)
{
    ScriptedRouter router;
    ASSERT_NE(router.port(), 0);
    settings_["router_port"] = router.port();
    settings_["router_public_key"] = QString::fromLatin1(router.publicKey().toBase64());
    // The ordinary expiry is far beyond this test.
    ASSERT_TRUE(startController(std::chrono::minutes(10)));
    ASSERT_TRUE(waitUntil([&] { return router.keyPools().size() == 1; }));
    const proto::router::RelayKeyPool first = router.keyPools().first();
    ASSERT_EQ(first.key_size(), 3);

    constexpr std::chrono::milliseconds kDrainedExpiry{ 3000 };
    thread_.run([&] { controller_->setDrainedKeyExpiryForTesting(kDrainedExpiry); });

    // The offers come some time apart, so the keys are due back at different moments: the first
    // one back must not keep the others out until the ordinary expiry.
    for (int i = 0; i < first.key_size(); ++i)
    {
        if (i > 0)
            waitUntil([] { return false; }, std::chrono::milliseconds(400));
        proto::router::RouterToRelay key_used;
        key_used.mutable_key_used()->set_key_id(first.key(i).key_id());
        router.send(key_used);
    }

    auto keys_back = [&router]() {
        int count = 0;
        const QList<proto::router::RelayKeyPool> pools = router.keyPools();
        for (int i = 1; i < pools.size(); ++i)
            count += pools.at(i).key_size();
        return count;
    };
    ASSERT_TRUE(waitUntil([&] { return keys_back() >= 3; }, kDrainedExpiry + std::chrono::seconds(10)));
    // Given a moment, nothing more comes.
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(keys_back(), 3);

    // The old keys are void.
    base::ScopedLogCapture log;
    RawClient stale(peerPort());
    ASSERT_TRUE(stale.send(handOver(first.key(0), makeSecret("zero"))));
    EXPECT_TRUE(stale.waitClosed());
    EXPECT_TRUE(log.contains(QStringLiteral("NOT found!")));
}

TEST_F(RelayControllerTest, NoKeysWhenThePeerPortCannotBeOpened)
{
    ScriptedRouter router;
    settings_["router_port"] = router.port();
    settings_["router_public_key"] = QString::fromLatin1(router.publicKey().toBase64());

    asio::io_context io_context;
    asio::ip::tcp::acceptor taken(io_context,
                                  asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    settings_["peer_port"] = taken.local_endpoint().port();

    base::ScopedLogCapture log;
    ASSERT_TRUE(startController());
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("cannot accept peers")); }));
    EXPECT_TRUE(log.contains(QStringLiteral("acceptor_.bind failed:")));

    // Whatever link to the router had formed is dropped, and no key was ever offered.
    EXPECT_TRUE(waitUntil([&] { return router.connections() == router.closed(); }));
    EXPECT_TRUE(router.keyPools().isEmpty());
    EXPECT_FALSE(listening_);
}

TEST(RelayControllerReconnectTest, RetriesForEverAtTheSlowestPace)
{
    struct Case
    {
        int32_t retry_count;
        int64_t seconds;
    } const cases[] = {
        { 0, 2 }, { 1, 5 }, { 2, 10 }, { 3, 30 }, { 14, 30 }, { 15, 30 }, { 1000, 30 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.retry_count);
        EXPECT_EQ(Controller::reconnectDelay(c.retry_count).count(), c.seconds);
    }
}

} // namespace
} // namespace relay
