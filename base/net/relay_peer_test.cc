#include "base/net/relay_peer.h"

#include "base/asio_event_dispatcher.h"
#include "base/crypto/generic_hash.h"
#include "base/crypto/key_pair.h"
#include "base/crypto/message_decryptor.h"
#include "base/net/relay_peer_manager.h"
#include "base/net/tcp_test_util.h"
#include "base/peer/client_authenticator.h"
#include "base/peer/server_authenticator.h"
#include "base/peer/user.h"
#include "base/peer/user_list.h"
#include "base/testing/test_support.h"
#include "proto/relay.pb.h"

#include <gtest/gtest.h>

#include <asio/read.hpp>
#include <asio/write.hpp>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace base {
namespace {

using testing::WorkerThread;
using testing::waitUntil;

// The relay's side of one offer: its one-time key pair and the key record the router hands out.
struct RelayKeyRecord
{
    KeyPair pair = KeyPair::create(KeyPair::Type::X25519);
    proto::router::RelayKey key;

    explicit RelayKeyRecord(uint32_t key_id)
    {
        key.set_key_id(key_id);
        key.set_type(proto::router::RelayKey::TYPE_X25519);
        key.set_encryption(proto::router::RelayKey::ENCRYPTION_CHACHA20_POLY1305);
        key.set_public_key(pair.publicKey().toStdString());
        key.set_iv(std::string(12, '\x07'));
    }

    // Opens the sealed secret of a hand-over body; empty when it does not open.
    QByteArray openSecret(const proto::relay::PeerToRelay& message) const
    {
        const QByteArray shared =
            pair.sessionKey(QByteArray::fromStdString(message.public_key()));
        auto decryptor = MessageDecryptor::createForChaCha20Poly1305(
            GenericHash::hash(GenericHash::BLAKE2s256, shared),
            QByteArray::fromStdString(key.iv()));
        if (!decryptor || message.data().size() < MessageDecryptor::kTagSize)
            return QByteArray();
        QByteArray secret(
            static_cast<qsizetype>(message.data().size() - MessageDecryptor::kTagSize), 0);
        if (!decryptor->decrypt(message.data().data(), message.data().size(), secret.data()))
            return QByteArray();
        return secret;
    }
};

// A small relay on its own thread: reads each connection's hand-over, pairs the two whose
// secrets match and forwards their bytes both ways until either side closes.
class TestRelay
{
public:
    explicit TestRelay(const RelayKeyRecord& record)
        : record_(record),
          acceptor_(io_context_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
    {
        accept();
        thread_ = std::thread([this] { io_context_.run_for(std::chrono::seconds(60)); });
    }

    ~TestRelay()
    {
        io_context_.stop();
        thread_.join();
    }

    uint16_t port() const { return acceptor_.local_endpoint().port(); }
    int paired() const { return paired_; }
    std::vector<uint32_t> lengths() const
    {
        std::lock_guard lock(mutex_);
        return lengths_;
    }

private:
    struct Connection
    {
        explicit Connection(asio::io_context& io_context)
            : socket(io_context)
        {
        }
        asio::ip::tcp::socket socket;
        std::array<uint8_t, 4> length{};
        std::string body;
        std::array<uint8_t, 4096> buffer{};
        std::weak_ptr<Connection> partner;
    };

    void accept()
    {
        auto connection = std::make_shared<Connection>(io_context_);
        connections_.push_back(connection);
        acceptor_.async_accept(connection->socket, [this, connection](const std::error_code& e) {
            if (e)
                return;
            readHandOver(connection);
            accept();
        });
    }

    void readHandOver(std::shared_ptr<Connection> connection)
    {
        asio::async_read(connection->socket, asio::buffer(connection->length),
                         [this, connection](const std::error_code& e, size_t) {
            if (e)
                return;
            const uint32_t size = (uint32_t(connection->length[0]) << 24) |
                                  (uint32_t(connection->length[1]) << 16) |
                                  (uint32_t(connection->length[2]) << 8) | connection->length[3];
            {
                std::lock_guard lock(mutex_);
                lengths_.push_back(size);
            }
            if (size > 4096)
                return;
            connection->body.resize(size);
            asio::async_read(connection->socket, asio::buffer(connection->body),
                             [this, connection](const std::error_code& e, size_t) {
                if (!e)
                    onHandOver(connection);
            });
        });
    }

    void onHandOver(std::shared_ptr<Connection> connection)
    {
        proto::relay::PeerToRelay message;
        if (!message.ParseFromString(connection->body) ||
            message.key_id() != record_.key.key_id())
            return;
        const QByteArray secret = record_.openSecret(message);
        if (secret.isEmpty())
            return;

        auto waiting = waiting_.find(secret);
        if (waiting == waiting_.end())
        {
            waiting_[secret] = connection;
            return;
        }
        std::shared_ptr<Connection> other = waiting->second;
        waiting_.erase(waiting);
        connection->partner = other;
        other->partner = connection;
        ++paired_;
        forward(connection);
        forward(other);
    }

    void forward(std::shared_ptr<Connection> from)
    {
        from->socket.async_read_some(asio::buffer(from->buffer),
                                     [this, from](const std::error_code& e, size_t size) {
            std::shared_ptr<Connection> to = from->partner.lock();
            if (!to)
                return;
            if (e)
            {
                std::error_code ignored;
                to->socket.shutdown(asio::socket_base::shutdown_both, ignored);
                return;
            }
            asio::async_write(to->socket, asio::buffer(from->buffer.data(), size),
                              [this, from](const std::error_code& e, size_t) {
                if (!e)
                    forward(from);
            });
        });
    }

    const RelayKeyRecord& record_;
    asio::io_context io_context_;
    asio::ip::tcp::acceptor acceptor_;
    // Every connection lives until the relay goes; partners refer to each other weakly.
    std::vector<std::shared_ptr<Connection>> connections_;
    std::map<QByteArray, std::shared_ptr<Connection>> waiting_;
    std::atomic<int> paired_{ 0 };
    mutable std::mutex mutex_;
    std::vector<uint32_t> lengths_;
    std::thread thread_;
};

proto::router::ConnectionOffer makeOffer(const RelayKeyRecord& record, uint16_t port,
                                         proto::router::ConnectionOffer::PeerRole role)
{
    proto::router::ConnectionOffer offer;
    offer.set_peer_role(role);
    proto::router::RelayCredentials* relay = offer.mutable_relay();
    relay->set_host("127.0.0.1");
    relay->set_port(port);
    *relay->mutable_key() = record.key;

    proto::relay::PeerToRelay_Secret secret;
    secret.set_random_data(std::string(16, '\x42'));
    secret.set_host_id(1234);
    relay->set_secret(secret.SerializeAsString());
    offer.mutable_host_data()->set_host_id(1234);
    return offer;
}

TEST(RelayPeerTest, HandOverBodyFields)
{
    RelayKeyRecord record(7);
    const std::string secret = "the router's secret";

    proto::relay::PeerToRelay first;
    proto::relay::PeerToRelay second;
    ASSERT_TRUE(first.ParseFromString(
        RelayPeer::authenticationMessage(record.key, secret).toStdString()));
    ASSERT_TRUE(second.ParseFromString(
        RelayPeer::authenticationMessage(record.key, secret).toStdString()));

    EXPECT_EQ(first.key_id(), 7u);
    EXPECT_EQ(first.public_key().size(), 32u);
    EXPECT_NE(first.public_key(), second.public_key());
    EXPECT_NE(first.data(), second.data());
    EXPECT_EQ(first.data().size(), secret.size() + 16);
    EXPECT_EQ(second.data().size(), secret.size() + 16);
    EXPECT_EQ(record.openSecret(first), QByteArray::fromStdString(secret));
    EXPECT_EQ(record.openSecret(second), QByteArray::fromStdString(secret));

    // A zero key id is left out of the body: it starts with field 2.
    RelayKeyRecord zero(0);
    const QByteArray body = RelayPeer::authenticationMessage(zero.key, secret);
    ASSERT_FALSE(body.isEmpty());
    EXPECT_EQ(static_cast<uint8_t>(body[0]), 0x12);
}

TEST(RelayPeerTest, UnusableKeysGiveNoBody)
{
    struct Case
    {
        const char* name;
        std::function<void(proto::router::RelayKey*, std::string*)> spoil;
    } const cases[] = {
        { "unknown type", [](auto* key, auto*) { key->set_type(proto::router::RelayKey::TYPE_UNKNOWN); } },
        { "unknown cipher", [](auto* key, auto*) {
              key->set_encryption(proto::router::RelayKey::ENCRYPTION_UNKNOWN); } },
        { "no public key", [](auto* key, auto*) { key->clear_public_key(); } },
        { "no iv", [](auto* key, auto*) { key->clear_iv(); } },
        { "short iv", [](auto* key, auto*) { key->set_iv("short"); } },
        { "no secret", [](auto*, auto* secret) { secret->clear(); } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RelayKeyRecord record(1);
        std::string secret = "secret";
        c.spoil(&record.key, &secret);
        EXPECT_TRUE(RelayPeer::authenticationMessage(record.key, secret).isEmpty());
    }
}

TEST(RelayPeerTest, TwoPeersOfOneOfferMeetThroughTheRelay)
{
    RelayKeyRecord record(3);
    TestRelay relay(record);

    WorkerThread host_thread;
    WorkerThread client_thread;
    RelayPeerManager* manager = nullptr;
    RelayPeer* client_peer = nullptr;
    std::atomic<int> host_ready{ 0 };
    std::atomic<bool> client_ready{ false };
    std::atomic<bool> client_failed{ false };
    QList<TcpChannel*> host_channels;
    TcpChannel* client_channel = nullptr;

    host_thread.run([&] {
        auto users = std::make_shared<UserList>();
        User alice = User::create("alice", "Secret123");
        alice.sessions = 1;
        alice.flags = User::FLAG_ENABLED;
        users->add(alice);

        manager = new RelayPeerManager();
        QObject::connect(manager, &RelayPeerManager::sig_newPeerConnected, manager, [&] {
            host_channels += manager->takePendingConnections();
            ++host_ready;
        });
        auto* authenticator = new ServerAuthenticator();
        authenticator->setUserList(users);
        manager->addConnectionOffer(
            makeOffer(record, relay.port(), proto::router::ConnectionOffer::HOST), authenticator);
    });

    client_thread.run([&] {
        auto* authenticator = new ClientAuthenticator();
        authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
        authenticator->setUserName("alice");
        authenticator->setPassword("Secret123");
        authenticator->setSessionType(1);
        client_peer = new RelayPeer(authenticator);
        QObject::connect(client_peer, &RelayPeer::sig_connectionReady, client_peer, [&] {
            client_channel = client_peer->takeChannel();
            client_ready = true;
        });
        QObject::connect(client_peer, &RelayPeer::sig_connectionError, client_peer,
                         [&] { client_failed = true; });
        client_peer->start(
            makeOffer(record, relay.port(), proto::router::ConnectionOffer::CLIENT));
    });

    ASSERT_TRUE(waitUntil([&] { return (client_ready && host_ready == 1) || client_failed; }));
    ASSERT_FALSE(client_failed);
    EXPECT_EQ(relay.paired(), 1);

    // Each hand-over body was announced with its own length.
    const std::vector<uint32_t> lengths = relay.lengths();
    ASSERT_EQ(lengths.size(), 2u);

    client_thread.run([&] {
        ASSERT_NE(client_channel, nullptr);
        EXPECT_TRUE(client_channel->isAuthenticated());
        EXPECT_TRUE(client_peer->isFinished());
        EXPECT_EQ(client_channel->hostId(), 1234u);
        delete client_channel;
        delete client_peer;
    });
    host_thread.run([&] {
        ASSERT_EQ(host_channels.size(), 1);
        EXPECT_EQ(host_channels[0]->peerUserName(), "alice");
        qDeleteAll(host_channels);
        delete manager;
    });
}

// The relay is reached and the host refuses the password: the client's peer says so, apart from
// a relay that cannot be reached.
TEST(RelayPeerTest, RefusedPasswordThroughTheRelayIsAnAccessDenial)
{
    RelayKeyRecord record(4);
    TestRelay relay(record);

    WorkerThread host_thread;
    WorkerThread client_thread;
    RelayPeerManager* manager = nullptr;
    RelayPeer* client_peer = nullptr;
    std::atomic<bool> client_ready{ false };
    std::atomic<bool> client_failed{ false };

    host_thread.run([&] {
        auto users = std::make_shared<UserList>();
        User alice = User::create("alice", "Secret123");
        alice.sessions = 1;
        alice.flags = User::FLAG_ENABLED;
        users->add(alice);

        manager = new RelayPeerManager();
        auto* authenticator = new ServerAuthenticator();
        authenticator->setUserList(users);
        manager->addConnectionOffer(
            makeOffer(record, relay.port(), proto::router::ConnectionOffer::HOST), authenticator);
    });

    client_thread.run([&] {
        auto* authenticator = new ClientAuthenticator();
        authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
        authenticator->setUserName("alice");
        authenticator->setPassword("NotHerPassword");
        authenticator->setSessionType(1);
        client_peer = new RelayPeer(authenticator);
        QObject::connect(client_peer, &RelayPeer::sig_connectionReady, client_peer,
                         [&] { client_ready = true; });
        QObject::connect(client_peer, &RelayPeer::sig_connectionError, client_peer,
                         [&] { client_failed = true; });
        client_peer->start(
            makeOffer(record, relay.port(), proto::router::ConnectionOffer::CLIENT));
    });

    ASSERT_TRUE(waitUntil([&] { return client_ready || client_failed; }));
    EXPECT_FALSE(client_ready);
    EXPECT_EQ(relay.paired(), 1);
    client_thread.run([&] {
        EXPECT_TRUE(client_peer->isFinished());
        EXPECT_EQ(client_peer->channelError(), TcpChannel::ErrorCode::ACCESS_DENIED);
        delete client_peer;
    });
    host_thread.run([&] { delete manager; });

    // Nothing listens at the relay's address: no channel, so no channel error.
    const uint16_t closed_port = testing::RawPeer().port();
    std::atomic<bool> unreachable_failed{ false };
    RelayPeer* lost_peer = nullptr;
    client_thread.run([&] {
        auto* authenticator = new ClientAuthenticator();
        authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
        authenticator->setUserName("alice");
        authenticator->setPassword("Secret123");
        authenticator->setSessionType(1);
        lost_peer = new RelayPeer(authenticator);
        QObject::connect(lost_peer, &RelayPeer::sig_connectionError, lost_peer,
                         [&] { unreachable_failed = true; });
        lost_peer->start(makeOffer(record, closed_port, proto::router::ConnectionOffer::CLIENT));
    });
    ASSERT_TRUE(waitUntil([&] { return unreachable_failed.load(); }));
    client_thread.run([&] {
        EXPECT_EQ(lost_peer->channelError(), std::nullopt);
        delete lost_peer;
    });
}

QThread* g_io_thread = nullptr;

TEST(RelayPeerTest, ManagerDeletesReadyChannelsThatLiveOnTheIoThread)
{
    // In the GUI application the hand-over moves each channel to the I/O thread, where it
    // cannot be the manager's child. A manager deleted before the link took its channels must
    // still close them: the client on the other side of the relay then sees the end.
    RelayKeyRecord record(5);
    TestRelay relay(record);

    WorkerThread io_thread;
    WorkerThread host_thread;
    WorkerThread client_thread;
    g_io_thread = io_thread.thread();
    AsioEventDispatcher::setIoThreadLocator([]() { return g_io_thread; });

    RelayPeerManager* manager = nullptr;
    RelayPeer* client_peer = nullptr;
    TcpChannel* client_channel = nullptr;
    std::atomic<int> host_ready{ 0 };
    std::atomic<bool> client_ready{ false };
    std::atomic<bool> client_failed{ false };
    std::atomic<bool> client_closed{ false };

    host_thread.run([&] {
        auto users = std::make_shared<UserList>();
        User alice = User::create("alice", "Secret123");
        alice.sessions = 1;
        alice.flags = User::FLAG_ENABLED;
        users->add(alice);

        manager = new RelayPeerManager();
        QObject::connect(manager, &RelayPeerManager::sig_newPeerConnected, manager,
                         [&] { ++host_ready; });
        auto* authenticator = new ServerAuthenticator();
        authenticator->setUserList(users);
        manager->addConnectionOffer(
            makeOffer(record, relay.port(), proto::router::ConnectionOffer::HOST), authenticator);
    });

    client_thread.run([&] {
        auto* authenticator = new ClientAuthenticator();
        authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
        authenticator->setUserName("alice");
        authenticator->setPassword("Secret123");
        authenticator->setSessionType(1);
        client_peer = new RelayPeer(authenticator);
        QObject::connect(client_peer, &RelayPeer::sig_connectionReady, client_peer, [&] {
            client_channel = client_peer->takeChannel();
            QObject::connect(client_channel, &TcpChannel::sig_errorOccurred, client_channel,
                             [&] { client_closed = true; });
            client_ready = true;
        });
        QObject::connect(client_peer, &RelayPeer::sig_connectionError, client_peer,
                         [&] { client_failed = true; });
        client_peer->start(
            makeOffer(record, relay.port(), proto::router::ConnectionOffer::CLIENT));
    });

    ASSERT_TRUE(waitUntil([&] { return (client_ready && host_ready == 1) || client_failed; }));
    ASSERT_FALSE(client_failed);
    io_thread.run([&] { client_channel->resume(); });

    host_thread.run([&] { delete manager; });
    EXPECT_TRUE(waitUntil([&] { return client_closed.load(); }));

    io_thread.run([&] { delete client_channel; });
    client_thread.run([&] { delete client_peer; });
    AsioEventDispatcher::setIoThreadLocator(nullptr);
    g_io_thread = nullptr;
}

TEST(RelayPeerTest, HandOverIsLengthThenBodyThenTheChannel)
{
    RelayKeyRecord record(3);
    testing::RawPeer relay;
    proto::router::ConnectionOffer offer =
        makeOffer(record, relay.port(), proto::router::ConnectionOffer::CLIENT);
    // 245 secret bytes make a 300-byte body: 2 (key id) + 34 (public key) + 3 + 261 (data).
    offer.mutable_relay()->set_secret(std::string(245, 's'));

    WorkerThread thread;
    RelayPeer* peer = nullptr;
    thread.run([&] {
        auto* authenticator = new ClientAuthenticator();
        authenticator->setUserName("alice");
        authenticator->setPassword("Secret123");
        peer = new RelayPeer(authenticator);
        peer->start(offer);
    });

    ASSERT_TRUE(relay.accept());
    EXPECT_EQ(relay.read(4), (std::vector<uint8_t>{ 0x00, 0x00, 0x01, 0x2C }));
    const std::vector<uint8_t> body = relay.read(300);
    ASSERT_EQ(body.size(), 300u);
    proto::relay::PeerToRelay message;
    ASSERT_TRUE(message.ParseFromArray(body.data(), static_cast<int>(body.size())));
    EXPECT_EQ(message.key_id(), 3u);
    EXPECT_EQ(record.openSecret(message), QByteArray(245, 's'));

    // Then the channel's first frame: the plain ClientHello.
    const std::vector<uint8_t> frame = relay.readFrame();
    ASSERT_FALSE(frame.empty());
    EXPECT_NE(frame[0], 0);

    thread.run([&] { delete peer; });
}

TEST(RelayPeerTest, UnsupportedKeyStillConnectsThenFails)
{
    RelayKeyRecord record(1);
    testing::RawPeer relay;
    proto::router::ConnectionOffer offer =
        makeOffer(record, relay.port(), proto::router::ConnectionOffer::CLIENT);
    offer.mutable_relay()->mutable_key()->set_type(proto::router::RelayKey::TYPE_UNKNOWN);

    WorkerThread thread;
    RelayPeer* peer = nullptr;
    std::atomic<bool> failed{ false };
    thread.run([&] {
        peer = new RelayPeer(new ClientAuthenticator());
        QObject::connect(peer, &RelayPeer::sig_connectionError, peer, [&] { failed = true; });
        peer->start(offer);
    });
    ASSERT_TRUE(relay.accept());
    ASSERT_TRUE(waitUntil([&] { return failed.load(); }));
    thread.run([&] {
        EXPECT_TRUE(peer->isFinished());
        EXPECT_EQ(peer->takeChannel(), nullptr);
        delete peer;
    });
}

TEST(RelayPeerTest, PeerOnAThreadWithoutDispatcherWorksOnItsOwnThread)
{
    // The client's session thread has no asio dispatcher: the socket then runs on the
    // application's I/O thread, yet the peer must act and signal on its own thread, and a peer
    // deleted with operations outstanding must not be reached by their completions.
    RelayKeyRecord record(4);
    TestRelay relay(record);

    WorkerThread io_thread;
    g_io_thread = io_thread.thread();
    AsioEventDispatcher::setIoThreadLocator([]() { return g_io_thread; });

    QThread plain_thread;
    plain_thread.start();
    QObject context;
    context.moveToThread(&plain_thread);
    auto run = [&](auto function) {
        QMetaObject::invokeMethod(&context, function, Qt::BlockingQueuedConnection);
    };
    const proto::router::ConnectionOffer offer =
        makeOffer(record, relay.port(), proto::router::ConnectionOffer::CLIENT);

    // Peers deleted at every stage of connecting and handing over.
    for (int i = 0; i < 40; ++i)
    {
        RelayPeer* peer = nullptr;
        run([&] {
            peer = new RelayPeer(new ClientAuthenticator());
            peer->start(offer);
        });
        if (i % 2)
            QThread::usleep(static_cast<unsigned long>(i) * 50);
        run([&] { delete peer; });
    }

    // One that runs to its end signals on its own thread.
    RelayPeer* peer = nullptr;
    std::atomic<bool> finished{ false };
    std::atomic<bool> on_own_thread{ false };
    testing::RawPeer raw_relay;
    run([&] {
        peer = new RelayPeer(new ClientAuthenticator());
        auto record_thread = [&] {
            on_own_thread = QThread::currentThread() == &plain_thread;
            finished = true;
        };
        QObject::connect(peer, &RelayPeer::sig_connectionError, peer, record_thread,
                         Qt::DirectConnection);
        proto::router::ConnectionOffer unusable =
            makeOffer(record, raw_relay.port(), proto::router::ConnectionOffer::CLIENT);
        unusable.mutable_relay()->mutable_key()->set_type(proto::router::RelayKey::TYPE_UNKNOWN);
        peer->start(unusable);
    });
    ASSERT_TRUE(raw_relay.accept());
    ASSERT_TRUE(waitUntil([&] { return finished.load(); }));
    EXPECT_TRUE(on_own_thread);
    run([&] { delete peer; });

    plain_thread.quit();
    plain_thread.wait();
    AsioEventDispatcher::setIoThreadLocator(nullptr);
    g_io_thread = nullptr;
}

} // namespace
} // namespace base
