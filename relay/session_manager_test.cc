#include "relay/session_manager.h"

#include "base/crypto/scoped_log_capture.h"
#include "base/logging.h"
#include "base/net/relay_peer.h"
#include "base/net/relay_peer_manager.h"
#include "base/net/tcp_channel.h"
#include "base/peer/client_authenticator.h"
#include "base/peer/server_authenticator.h"
#include "base/peer/user.h"
#include "base/peer/user_list.h"
#include "base/testing/test_support.h"
#include "relay/testing/relay_test_util.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace relay {
namespace {

using base::testing::waitUntil;
using base::testing::WorkerThread;
using testing::addKey;
using testing::handOver;
using testing::lengthPrefix;
using testing::makeSecret;
using testing::ManagerOnThread;
using testing::RawClient;
using testing::withLength;

proto::router::ConnectionOffer makeOffer(const proto::router::RelayKey& key, uint16_t port,
                                         const std::string& secret,
                                         proto::router::ConnectionOffer::PeerRole role)
{
    proto::router::ConnectionOffer offer;
    offer.set_peer_role(role);
    proto::router::RelayCredentials* relay = offer.mutable_relay();
    relay->set_host("127.0.0.1");
    relay->set_port(port);
    *relay->mutable_key() = key;
    relay->set_secret(secret);
    offer.mutable_host_data()->set_host_id(1234);
    return offer;
}

QByteArray pattern(qsizetype size, int seed)
{
    QByteArray data(size, 0);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 31 + seed) & 0xFF);
    return data;
}

// A pair formed on |relay| with a fresh key; |waiting| is the peer that handed over first.
void formPair(ManagerOnThread& relay, RawClient& waiting, RawClient& second, const char* name)
{
    const proto::router::RelayKey key = addKey(relay.pool());
    const std::string secret = makeSecret(name);
    ASSERT_TRUE(waiting.send(handOver(key, secret)));
    ASSERT_TRUE(waitUntil([&] { return relay.waitingCount() == 1; }));
    ASSERT_TRUE(second.send(handOver(key, secret)));
    ASSERT_TRUE(waitUntil([&] { return relay.sessionCount() == 1; }));
}

TEST(RelaySessionManagerTest, TwoRelayPeersOfOneOfferCompleteTheirKeyExchange)
{
    ManagerOnThread relay;
    ASSERT_TRUE(relay.isListening());
    const proto::router::RelayKey key = addKey(relay.pool());
    const std::string secret = makeSecret("one offer");

    WorkerThread host_thread;
    WorkerThread client_thread;
    base::RelayPeerManager* manager = nullptr;
    base::RelayPeer* client_peer = nullptr;
    std::atomic<int> host_ready{ 0 };
    std::atomic<bool> client_ready{ false };
    std::atomic<bool> client_failed{ false };
    QList<base::TcpChannel*> host_channels;
    base::TcpChannel* client_channel = nullptr;
    std::atomic<bool> host_channel_closed{ false };

    host_thread.run([&] {
        auto users = std::make_shared<base::UserList>();
        base::User alice = base::User::create("alice", "Secret123");
        alice.sessions = 1;
        alice.flags = base::User::FLAG_ENABLED;
        users->add(alice);

        manager = new base::RelayPeerManager();
        QObject::connect(manager, &base::RelayPeerManager::sig_newPeerConnected, manager, [&] {
            host_channels += manager->takePendingConnections();
            for (base::TcpChannel* channel : std::as_const(host_channels))
            {
                QObject::connect(channel, &base::TcpChannel::sig_errorOccurred, manager,
                                 [&] { host_channel_closed = true; });
                channel->resume();
            }
            ++host_ready;
        });
        auto* authenticator = new base::ServerAuthenticator();
        authenticator->setUserList(users);
        manager->addConnectionOffer(
            makeOffer(key, relay.port(), secret, proto::router::ConnectionOffer::HOST),
            authenticator);
    });

    client_thread.run([&] {
        auto* authenticator = new base::ClientAuthenticator();
        authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
        authenticator->setUserName("alice");
        authenticator->setPassword("Secret123");
        authenticator->setSessionType(1);
        client_peer = new base::RelayPeer(authenticator);
        QObject::connect(client_peer, &base::RelayPeer::sig_connectionReady, client_peer, [&] {
            client_channel = client_peer->takeChannel();
            client_ready = true;
        });
        QObject::connect(client_peer, &base::RelayPeer::sig_connectionError, client_peer,
                         [&] { client_failed = true; });
        client_peer->start(
            makeOffer(key, relay.port(), secret, proto::router::ConnectionOffer::CLIENT));
    });

    ASSERT_TRUE(waitUntil([&] { return (client_ready && host_ready == 1) || client_failed; }));
    ASSERT_FALSE(client_failed);
    EXPECT_EQ(relay.started(), 1);
    EXPECT_EQ(relay.sessionCount(), 1);
    EXPECT_EQ(relay.pendingCount(), 0);
    // The pair used the key up: no third connection can use it.
    EXPECT_EQ(relay.pool()->count(), 0u);

    client_thread.run([&] {
        ASSERT_NE(client_channel, nullptr);
        EXPECT_TRUE(client_channel->isAuthenticated());
        delete client_channel;
        delete client_peer;
    });

    // The client's end closes the relayed pair and with it the host's end.
    ASSERT_TRUE(waitUntil([&] { return relay.finished() == 1 && host_channel_closed; }));
    EXPECT_EQ(relay.sessionCount(), 0);

    host_thread.run([&] {
        ASSERT_EQ(host_channels.size(), 1);
        EXPECT_EQ(host_channels[0]->peerUserName(), "alice");
        qDeleteAll(host_channels);
        delete manager;
    });
}

TEST(RelaySessionManagerTest, BadHandOversAreRefused)
{
    ManagerOnThread::Options options;
    options.pending_timeout = std::chrono::milliseconds(300);
    ManagerOnThread relay(options);
    ASSERT_TRUE(relay.isListening());
    const proto::router::RelayKey key = addKey(relay.pool());
    const proto::router::RelayKey other_key = addKey(relay.pool());
    const std::string secret = makeSecret("secret");

    auto body = [&](const std::function<void(proto::relay::PeerToRelay*)>& change) {
        proto::relay::PeerToRelay message;
        EXPECT_TRUE(message.ParseFromString(
            base::RelayPeer::authenticationMessage(key, secret).toStdString()));
        change(&message);
        return withLength(QByteArray::fromStdString(message.SerializeAsString()));
    };

    struct Case
    {
        const char* name;
        QByteArray bytes;
        const char* log;
    } const cases[] = {
        { "zero length", lengthPrefix(0), "Connection error:" },
        { "length above the cap", lengthPrefix(PendingSession::kMaxMessageSize + 1),
          "Connection error:" },
        { "1 MiB", lengthPrefix(1024 * 1024), "Connection error:" },
        { "largest length", lengthPrefix(0xFFFFFFFF), "Connection error:" },
        { "body that does not parse", withLength(QByteArray(8, '\xFF')), "Connection error:" },
        { "unknown key id", body([](auto* m) { m->set_key_id(77); }), "NOT found!" },
        { "secret for another key",
          body([&](auto* m) { m->set_key_id(other_key.key_id()); }),
          "Failed to decrypt shared secret" },
        { "changed ciphertext",
          body([](auto* m) { (*m->mutable_data())[20] ^= 1; }),
          "Failed to decrypt shared secret" },
        { "only a tag", body([](auto* m) { m->set_data(std::string(16, 't')); }),
          "Failed to decrypt shared secret" },
        { "shorter than a tag", body([](auto* m) { m->set_data(std::string(1, 't')); }),
          "Failed to decrypt shared secret" },
        { "no data", body([](auto* m) { m->clear_data(); }), "Empty 'data' field" },
        { "public key of the wrong size",
          body([](auto* m) { m->set_public_key(std::string(31, 'k')); }),
          "Invalid session key" },
        { "silence", QByteArray(), "Connection error:" },
        { "half a length", lengthPrefix(40).left(2), "Connection error:" },
        { "part of the body", lengthPrefix(400) + QByteArray(100, 'b'), "Connection error:" },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        base::ScopedLogCapture log;
        RawClient client(relay.port());
        ASSERT_TRUE(client.isConnected());
        ASSERT_TRUE(client.send(c.bytes));
        EXPECT_TRUE(client.waitClosed());
        EXPECT_TRUE(waitUntil([&] { return relay.pendingCount() == 0; }));
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.log)));
    }

    // A failed peer costs nobody else anything: the keys are still there.
    EXPECT_EQ(relay.pool()->count(), 2u);
    EXPECT_EQ(relay.started(), 0);
}

TEST(RelaySessionManagerTest, LargestHandOverIsReadWhole)
{
    ManagerOnThread relay;
    const proto::router::RelayKey key = addKey(relay.pool());
    const std::string secret = makeSecret("large");

    // A valid body padded with an unknown field up to exactly the cap; it comes in pieces.
    constexpr int kCap = static_cast<int>(PendingSession::kMaxMessageSize);
    QByteArray body = base::RelayPeer::authenticationMessage(key, secret);
    const int padding = kCap - static_cast<int>(body.size()) - 1 - 2;
    QByteArray field;
    field.append(static_cast<char>((15 << 3) | 2));
    field.append(static_cast<char>((padding & 0x7F) | 0x80));
    field.append(static_cast<char>(padding >> 7));
    body += field + QByteArray(padding, 'p');
    ASSERT_EQ(body.size(), kCap);

    RawClient first(relay.port());
    const QByteArray bytes = withLength(body);
    ASSERT_TRUE(first.send(bytes.left(1000)));
    QThread::msleep(50);
    ASSERT_TRUE(first.send(bytes.mid(1000)));
    RawClient second(relay.port());
    ASSERT_TRUE(second.send(handOver(key, secret)));
    ASSERT_TRUE(waitUntil([&] { return relay.started() == 1; }));
}

TEST(RelaySessionManagerTest, PairsForwardBytesBothWaysUnchanged)
{
    ManagerOnThread relay;
    const proto::router::RelayKey key = addKey(relay.pool());
    const std::string secret = makeSecret("bytes");

    RawClient waiting(relay.port());
    // What a peer sends right after its hand-over waits in the socket until the pair forms.
    ASSERT_TRUE(waiting.send(handOver(key, secret) + QByteArray("early bytes")));
    ASSERT_TRUE(waitUntil([&] { return relay.pendingCount() == 1; }));

    RawClient second(relay.port());
    ASSERT_TRUE(second.send(handOver(key, secret)));
    EXPECT_EQ(second.read(11), QByteArray("early bytes"));

    // Chunks far beyond one buffer arrive whole and in order, in both directions at once.
    const QByteArray up = pattern(300 * 1000, 1);
    const QByteArray down = pattern(200 * 1000, 2);
    ASSERT_TRUE(waiting.send(up));
    ASSERT_TRUE(second.send(down));
    EXPECT_EQ(second.read(static_cast<size_t>(up.size())), up);
    EXPECT_EQ(waiting.read(static_cast<size_t>(down.size())), down);

    // Once the stream thins out, small messages pass one by one, and a new stream after them
    // again arrives whole.
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(waiting.send(QByteArray("ping")));
        EXPECT_EQ(second.read(4), QByteArray("ping"));
    }
    const QByteArray again = pattern(500 * 1000, 3);
    ASSERT_TRUE(waiting.send(again));
    EXPECT_EQ(second.read(static_cast<size_t>(again.size())), again);

    // A third connection with the used key finds it gone.
    {
        base::ScopedLogCapture log;
        RawClient third(relay.port());
        ASSERT_TRUE(third.send(handOver(key, secret)));
        EXPECT_TRUE(third.waitClosed());
        EXPECT_TRUE(log.contains(QStringLiteral("NOT found!")));
    }

    // One side closing ends the session: the other side is closed by the relay.
    waiting.close();
    EXPECT_TRUE(second.waitClosed());
    ASSERT_TRUE(waitUntil([&] { return relay.finished() == 1; }));
    EXPECT_EQ(relay.sessionCount(), 0);
}

TEST(RelaySessionManagerTest, BulkStreamsBothWaysAtOnceArriveWholeAndInOrder)
{
    ManagerOnThread relay;
    RawClient waiting(relay.port());
    RawClient second(relay.port());
    ASSERT_NO_FATAL_FAILURE(formPair(relay, waiting, second, "bulk"));

    // Streams long enough to leave the buffers for the kernel's own path, both at once.
    const QByteArray up = pattern(16 * 1024 * 1024, 4);
    const QByteArray down = pattern(12 * 1024 * 1024 + 5, 5);
    std::atomic_bool up_sent{ false };
    std::atomic_bool down_sent{ false };
    QByteArray down_received;
    std::thread up_sender([&] { up_sent = waiting.send(up); });
    std::thread down_sender([&] { down_sent = second.send(down); });
    std::thread down_reader([&] { down_received = waiting.read(static_cast<size_t>(down.size()), std::chrono::seconds(60)); });
    const QByteArray up_received = second.read(static_cast<size_t>(up.size()), std::chrono::seconds(60));
    up_sender.join();
    down_sender.join();
    down_reader.join();
    EXPECT_TRUE(up_sent);
    EXPECT_TRUE(down_sent);
    EXPECT_TRUE(up_received == up) << "received " << up_received.size() << " of " << up.size();
    EXPECT_TRUE(down_received == down) << "received " << down_received.size() << " of " << down.size();

    // Small messages still pass one by one afterwards, each way.
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(waiting.send(QByteArray("ping")));
        EXPECT_EQ(second.read(4), QByteArray("ping"));
        ASSERT_TRUE(second.send(QByteArray("pong")));
        EXPECT_EQ(waiting.read(4), QByteArray("pong"));
    }

    // The side that received the bulk closing ends the session for the other one too.
    second.close();
    EXPECT_TRUE(waiting.waitClosed());
    ASSERT_TRUE(waitUntil([&] { return relay.finished() == 1; }));
    EXPECT_EQ(relay.sessionCount(), 0);
}

TEST(RelaySessionManagerTest, EndingAPairWhileItStreamsClosesBothPeers)
{
    enum class End
    {
        READER_LEAVES,
        RELAY_GOES_AWAY
    };
    struct Case
    {
        const char* name;
        End end;
    } const cases[] = {
        { "the receiving peer leaves", End::READER_LEAVES },
        { "the relay goes away", End::RELAY_GOES_AWAY },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto relay = std::make_unique<ManagerOnThread>();
        RawClient sender(relay->port());
        RawClient receiver(relay->port());
        ASSERT_NO_FATAL_FAILURE(formPair(*relay, sender, receiver, "streaming"));

        // Far more than the relay and the sockets hold, so chunks are in flight between the
        // relay's threads when the pair ends.
        const QByteArray stream = pattern(64 * 1024 * 1024, 6);
        std::atomic_bool sent{ true };
        std::thread writer([&] { sent = sender.send(stream); });
        EXPECT_EQ(receiver.read(1024 * 1024), stream.left(1024 * 1024));

        if (c.end == End::READER_LEAVES)
        {
            receiver.close();
            writer.join();
            EXPECT_FALSE(sent);
            EXPECT_TRUE(waitUntil([&] { return relay->finished() == 1; }));
            EXPECT_EQ(relay->sessionCount(), 0);
        }
        else
        {
            relay.reset();
            EXPECT_TRUE(receiver.waitClosed());
            writer.join();
            EXPECT_FALSE(sent);
        }
    }
}

TEST(RelaySessionManagerTest, EndingAPairWhileBothWaysStreamClosesBothPeers)
{
    enum class End
    {
        ROUTER_ENDS_IT,
        RELAY_GOES_AWAY
    };
    struct Case
    {
        const char* name;
        End end;
    } const cases[] = {
        { "the router ends the pair", End::ROUTER_ENDS_IT },
        { "the relay goes away", End::RELAY_GOES_AWAY },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ManagerOnThread::Options options;
        options.statistics_enabled = true;
        options.statistics_interval = std::chrono::seconds(1);
        auto relay = std::make_unique<ManagerOnThread>(options);
        RawClient a(relay->port());
        RawClient b(relay->port());
        ASSERT_NO_FATAL_FAILURE(formPair(*relay, a, b, "both ways"));

        // Each way far more than the relay and the sockets hold, so both directions are busy
        // when the pair ends.
        const QByteArray up = pattern(64 * 1024 * 1024, 11);
        const QByteArray down = pattern(64 * 1024 * 1024, 12);
        std::atomic_bool up_sent{ true };
        std::atomic_bool down_sent{ true };
        QByteArray down_received;
        std::atomic_bool down_flows{ false };
        std::thread up_writer([&] { up_sent = a.send(up); });
        std::thread down_writer([&] { down_sent = b.send(down); });
        std::thread down_reader([&] {
            down_received = a.read(1024 * 1024);
            down_flows = down_received.size() == 1024 * 1024;
            down_received += a.read(static_cast<size_t>(down.size()) - 1024 * 1024,
                                    std::chrono::seconds(60));
        });
        EXPECT_EQ(b.read(1024 * 1024), up.left(1024 * 1024));
        EXPECT_TRUE(waitUntil([&] { return down_flows.load(); }));

        if (c.end == End::ROUTER_ENDS_IT)
        {
            QList<proto::router::RelayStat> statistics;
            ASSERT_TRUE(waitUntil([&] {
                statistics = relay->statistics();
                return !statistics.isEmpty() && statistics.last().peer_connection_size() == 1;
            }));
            relay->disconnectSession(statistics.last().peer_connection(0).session_id());
        }
        else
        {
            relay.reset();
        }

        // Both peers see the end: what each still reads is the start of the other's stream.
        const QByteArray up_rest = b.read(static_cast<size_t>(up.size()), std::chrono::seconds(60));
        up_writer.join();
        down_writer.join();
        down_reader.join();
        EXPECT_FALSE(up_sent);
        EXPECT_FALSE(down_sent);
        EXPECT_LT(up_rest.size(), up.size() - 1024 * 1024);
        EXPECT_TRUE(up_rest == up.mid(1024 * 1024, up_rest.size()));
        EXPECT_LT(down_received.size(), down.size());
        EXPECT_TRUE(down_received == down.left(down_received.size()));
        if (relay)
        {
            EXPECT_TRUE(waitUntil([&] { return relay->finished() == 1; }));
            EXPECT_EQ(relay->sessionCount(), 0);
        }
    }
}

TEST(RelaySessionManagerTest, BulkStreamThatEndsArrivesWholeBeforeTheClose)
{
    // A peer that closes after a bulk stream: the other gets every byte before the close, in
    // either direction.
    struct Case
    {
        const char* name;
        bool waiting_peer_sends;
    } const cases[] = {
        { "the waiting peer sends", true },
        { "the second peer sends", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ManagerOnThread relay;
        RawClient waiting(relay.port());
        RawClient second(relay.port());
        ASSERT_NO_FATAL_FAILURE(formPair(relay, waiting, second, "ends"));
        RawClient& sender = c.waiting_peer_sends ? waiting : second;
        RawClient& receiver = c.waiting_peer_sends ? second : waiting;

        // The sender closes right after its last byte, while the relay's pipe still holds the
        // bytes before it: they all arrive, then the close.
        const QByteArray stream = pattern(16 * 1024 * 1024 + 7, 13);
        std::thread writer([&] {
            EXPECT_TRUE(sender.send(stream));
            sender.close();
        });
        const QByteArray received =
            receiver.read(static_cast<size_t>(stream.size()), std::chrono::seconds(60));
        writer.join();
        EXPECT_TRUE(received == stream) << "received " << received.size() << " of " << stream.size();
        EXPECT_TRUE(receiver.waitClosed());
        EXPECT_TRUE(waitUntil([&] { return relay.finished() == 1; }));
    }
}

// The largest size the kernel lets a socket's buffer grow to, from /proc/sys/net/ipv4/|name|.
size_t socketBufferLimit(const char* name)
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return 8 * 1024 * 1024;
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    return fields.size() == 3 ? fields[2].toULongLong() : 8 * 1024 * 1024;
}

int openDescriptors()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

uint64_t reportedBytes(ManagerOnThread& relay)
{
    const QList<proto::router::RelayStat> statistics = relay.statistics();
    if (statistics.isEmpty() || statistics.last().peer_connection_size() != 1)
        return 0;
    return statistics.last().peer_connection(0).bytes_transferred();
}

TEST(RelaySessionManagerTest, SlowReceiverHoldsItsSenderBackAndGetsEveryByte)
{
    ManagerOnThread::Options options;
    options.statistics_enabled = true;
    options.statistics_interval = std::chrono::seconds(1);
    ManagerOnThread relay(options);
    RawClient sender(relay.port());
    RawClient receiver(relay.port());
    ASSERT_NO_FATAL_FAILURE(formPair(relay, sender, receiver, "slow receiver"));

    // What the relay may have taken from the sender while the receiver reads nothing: its
    // socket towards the receiver, the receiver's socket, and the relay's own bound (one pipe
    // or buffer, at most 1 MiB). The stream is far longer.
    const size_t bound = socketBufferLimit("tcp_wmem") + socketBufferLimit("tcp_rmem") +
                         1024 * 1024;
    const QByteArray stream = pattern(static_cast<qsizetype>(bound + 16 * 1024 * 1024), 7);
    std::atomic_bool sent{ false };
    std::thread writer([&] { sent = sender.send(stream); });

    // The relay stops taking bytes: two reports in a row count the same.
    uint64_t taken = 0;
    const bool stalled = waitUntil(
        [&] {
            const qsizetype reports = relay.statistics().size();
            const uint64_t before = reportedBytes(relay);
            if (!waitUntil([&] { return relay.statistics().size() > reports; },
                           std::chrono::seconds(3)))
                return false;
            taken = reportedBytes(relay);
            return taken != 0 && taken == before;
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(stalled);
    EXPECT_LE(taken, bound);
    EXPECT_LT(taken, static_cast<uint64_t>(stream.size()));

    // Once the receiver reads, the whole stream arrives in order.
    const QByteArray received =
        receiver.read(static_cast<size_t>(stream.size()), std::chrono::seconds(60));
    writer.join();
    EXPECT_TRUE(sent);
    EXPECT_TRUE(received == stream) << "received " << received.size() << " of " << stream.size();
}

TEST(RelaySessionManagerTest, PeerThatEndsItsStreamHasEveryByteReadBeforeTheEnd)
{
    // A peer sends its last bytes and shuts its sending side, as a channel does that closes
    // after its writes, while the other peer still streams towards it and reads slowly. The
    // slow reader gets every byte, then the end of the stream (not a reset), and the pair ends.
    struct Case
    {
        const char* name;
        qsizetype size;
        bool waiting_peer_ends;
    } const cases[] = {
        { "one byte", 1, true },
        { "64 KiB", 64 * 1024, false },
        { "several MiB", 3 * 1024 * 1024 + 5, true },
    };
    // More than the sockets between the relay and the peer that ends can hold, so that the
    // relay still has unread bytes of the stream when that peer ends.
    const size_t held = socketBufferLimit("tcp_wmem") + socketBufferLimit("tcp_rmem") +
                        1024 * 1024;
    const QByteArray stream = pattern(static_cast<qsizetype>(held + 4 * 1024 * 1024), 22);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ManagerOnThread relay;
        RawClient waiting(relay.port());
        RawClient second(relay.port());
        ASSERT_NO_FATAL_FAILURE(formPair(relay, waiting, second, "tail"));
        RawClient& ender = c.waiting_peer_ends ? waiting : second;
        RawClient& other = c.waiting_peer_ends ? second : waiting;

        // Cut short once the pair ends.
        std::atomic<qsizetype> streamed{ 0 };
        std::thread streamer([&] {
            constexpr qsizetype kChunk = 64 * 1024;
            for (qsizetype offset = 0; offset < stream.size(); offset += kChunk)
            {
                if (!other.send(stream.mid(offset, kChunk)))
                    return;
                streamed = offset + kChunk;
            }
        });
        // The peer ends once the stream stalls, that is once the relay holds bytes of it that
        // it has not read.
        const auto stalled = [&] {
            const qsizetype before = streamed;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return before != 0 && streamed == before;
        };
        EXPECT_TRUE(waitUntil(stalled, std::chrono::seconds(30)));
        const QByteArray last = pattern(c.size, 21);
        std::atomic_bool last_sent{ false };
        std::thread ending([&] {
            last_sent = ender.send(last);
            ender.shutdownSend();
        });

        // The other peer reads slowly, a little at a time.
        QByteArray received;
        while (received.size() < last.size())
        {
            const QByteArray chunk = other.read(
                std::min<size_t>(4096, static_cast<size_t>(last.size() - received.size())),
                std::chrono::seconds(30));
            if (chunk.isEmpty())
                break;
            received += chunk;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ending.join();
        EXPECT_TRUE(last_sent);
        EXPECT_TRUE(received == last) << "received " << received.size() << " of " << last.size();
        EXPECT_TRUE(other.readsEndOfStream());

        EXPECT_TRUE(waitUntil([&] { return relay.finished() == 1; }));
        EXPECT_TRUE(ender.waitClosed());
        streamer.join();
    }
}

TEST(RelaySessionManagerTest, StatisticsCountEveryByteOfBulkStreams)
{
    ManagerOnThread::Options options;
    options.statistics_enabled = true;
    options.statistics_interval = std::chrono::seconds(1);
    ManagerOnThread relay(options);
    RawClient a(relay.port());
    RawClient b(relay.port());
    ASSERT_NO_FATAL_FAILURE(formPair(relay, a, b, "counted"));

    // Bulk streams each way, and small messages between them.
    const QByteArray up = pattern(8 * 1024 * 1024 + 3, 8);
    const QByteArray down = pattern(5 * 1024 * 1024 + 1, 9);
    uint64_t total = 0;
    for (int round = 0; round < 2; ++round)
    {
        std::thread writer([&] { EXPECT_TRUE(a.send(up)); });
        EXPECT_TRUE(b.read(static_cast<size_t>(up.size()), std::chrono::seconds(60)) == up);
        writer.join();
        ASSERT_TRUE(b.send(QByteArray("ack")));
        EXPECT_EQ(a.read(3), QByteArray("ack"));
        std::thread back([&] { EXPECT_TRUE(b.send(down)); });
        EXPECT_TRUE(a.read(static_cast<size_t>(down.size()), std::chrono::seconds(60)) == down);
        back.join();
        total += static_cast<uint64_t>(up.size() + down.size()) + 3;
    }

    EXPECT_TRUE(waitUntil([&] { return reportedBytes(relay) == total; }, std::chrono::seconds(5)))
        << "reported " << reportedBytes(relay) << " of " << total;
}

TEST(RelaySessionManagerTest, APausedBulkStreamGivesItsDescriptorsBack)
{
    ManagerOnThread relay;
    RawClient a(relay.port());
    RawClient b(relay.port());
    ASSERT_NO_FATAL_FAILURE(formPair(relay, a, b, "paused"));
    const int formed = openDescriptors();

    const QByteArray stream = pattern(16 * 1024 * 1024, 10);
    std::thread writer([&] { EXPECT_TRUE(a.send(stream)); });
    EXPECT_TRUE(b.read(static_cast<size_t>(stream.size()), std::chrono::seconds(60)) == stream);
    writer.join();

    // While the stream paused the relay holds no more descriptors than the pair itself.
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= formed; }, std::chrono::seconds(5)))
        << openDescriptors() << " descriptors open, " << formed << " with the pair formed";

    // The pair goes on, small and bulk.
    ASSERT_TRUE(a.send(QByteArray("after")));
    EXPECT_EQ(b.read(5), QByteArray("after"));
    std::thread again([&] { EXPECT_TRUE(a.send(stream)); });
    EXPECT_TRUE(b.read(static_cast<size_t>(stream.size()), std::chrono::seconds(60)) == stream);
    again.join();
}

TEST(RelaySessionManagerTest, OnlyTheSameKeyAndSecretPair)
{
    ManagerOnThread::Options options;
    options.pending_timeout = std::chrono::milliseconds(500);
    ManagerOnThread relay(options);
    const proto::router::RelayKey key = addKey(relay.pool());
    const proto::router::RelayKey other_key = addKey(relay.pool());

    struct Case
    {
        const char* name;
        QByteArray first;
        QByteArray second;
    } const cases[] = {
        { "different secrets", handOver(key, makeSecret("a")), handOver(key, makeSecret("b")) },
        { "different keys", handOver(key, makeSecret("a")),
          handOver(other_key, makeSecret("a")) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RawClient first(relay.port());
        RawClient second(relay.port());
        ASSERT_TRUE(first.send(c.first));
        ASSERT_TRUE(second.send(c.second));
        // Each waits alone until its time-out.
        EXPECT_TRUE(first.waitClosed());
        EXPECT_TRUE(second.waitClosed());
        EXPECT_EQ(relay.started(), 0);
    }
    EXPECT_TRUE(waitUntil([&] { return relay.pendingCount() == 0; }));
    EXPECT_EQ(relay.pool()->count(), 2u);
}

// Hand-overs travel in clear: a copy of the waiting peer's must neither pair with it nor keep
// the real partner out, and a second one on the key with another secret is refused at once.
TEST(RelaySessionManagerTest, ReplayedOrForeignHandOverIsRefusedAndTheRealPairForms)
{
    ManagerOnThread relay;  // Pending time-out: 10 s, far beyond the waits below.
    const proto::router::RelayKey key = addKey(relay.pool());
    const std::string secret = makeSecret("real");

    RawClient client(relay.port());
    const QByteArray client_hand_over = handOver(key, secret);
    ASSERT_TRUE(client.send(client_hand_over));
    ASSERT_TRUE(waitUntil([&] { return relay.waitingCount() == 1; }));

    struct Case
    {
        const char* name;
        QByteArray bytes;
        const char* log;
    } const cases[] = {
        { "copy of the client's bytes", client_hand_over, "repeats the waiting peer's" },
        { "same key, another secret", handOver(key, makeSecret("forged")),
          "does not match the waiting peer's" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        base::ScopedLogCapture log;
        RawClient hostile(relay.port());
        ASSERT_TRUE(hostile.send(c.bytes));
        EXPECT_TRUE(hostile.waitClosed(std::chrono::seconds(3)));
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.log)));
        EXPECT_EQ(relay.started(), 0);
    }

    // The real host still pairs with the real client.
    RawClient host(relay.port());
    ASSERT_TRUE(host.send(handOver(key, secret)));
    ASSERT_TRUE(waitUntil([&] { return relay.started() == 1; }));
    ASSERT_TRUE(client.send(QByteArray("hello")));
    EXPECT_EQ(host.read(5), QByteArray("hello"));

    // And the used key is gone: the copy cannot come back later either.
    RawClient late(relay.port());
    ASSERT_TRUE(late.send(client_hand_over));
    EXPECT_TRUE(late.waitClosed(std::chrono::seconds(3)));
    EXPECT_EQ(relay.started(), 1);
}

// One holder of one offer can seal any secret under its key; however many hand-overs it sends,
// it holds one waiting slot and real peers still pair.
TEST(RelaySessionManagerTest, ManyHandOversOnOneKeyDoNotFillTheRelay)
{
    ManagerOnThread::Options options;
    options.max_pending = 8;
    // Far beyond the waits below: nothing here gives way by timing out.
    options.pending_timeout = std::chrono::seconds(60);
    ManagerOnThread relay(options);
    const proto::router::RelayKey flooded = addKey(relay.pool());
    const proto::router::RelayKey real = addKey(relay.pool());

    std::vector<std::unique_ptr<RawClient>> flood;
    for (int i = 0; i < 20; ++i)
    {
        flood.push_back(std::make_unique<RawClient>(relay.port()));
        ASSERT_TRUE(flood.back()->send(handOver(flooded, makeSecret("flood " + std::to_string(i)))));
    }
    ASSERT_TRUE(waitUntil([&] { return relay.pendingCount() <= 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(relay.waitingCount(), 1);

    RawClient first(relay.port());
    ASSERT_TRUE(first.send(handOver(real, makeSecret("real"))));
    RawClient second(relay.port());
    ASSERT_TRUE(second.send(handOver(real, makeSecret("real"))));
    ASSERT_TRUE(waitUntil([&] { return relay.started() == 1; }, std::chrono::seconds(5)));
    ASSERT_TRUE(first.send(QByteArray("ok")));
    EXPECT_EQ(second.read(2), QByteArray("ok"));
}

// With the process out of descriptors every accept fails at once. The acceptor waits between
// attempts instead of spinning (and filling the log), and once descriptors are free it accepts
// the connection that waited and pairs it.
TEST(RelaySessionManagerTest, AcceptorWaitsAfterAFailedAcceptAndAcceptsAgain)
{
    ManagerOnThread relay;
    ASSERT_TRUE(relay.isListening());
    const proto::router::RelayKey key = addKey(relay.pool());
    const std::string secret = makeSecret("after the drought");

    // While the table is full nothing may need a descriptor that earlier work could have set up:
    // one connection accepted and the line about to be logged written once (the sanitizers'
    // first check of a type opens a pipe).
    {
        RawClient warm(relay.port());
        ASSERT_TRUE(warm.send(lengthPrefix(0)));
        EXPECT_TRUE(warm.waitClosed());
        // The relay closes the socket before it has finished with the session: wait until it has,
        // so none of that work is left for the time the table is full.
        EXPECT_TRUE(waitUntil([&] { return relay.pendingCount() == 0; }));
    }
    base::ScopedLogCapture log;
    LOG(ERROR) << "Descriptor table about to be filled:"
               << std::error_code(EMFILE, std::system_category());
    auto failed_accepts = [&log]() {
        return log.lines().filter(QStringLiteral("Error while accepting connection")).size();
    };

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    std::vector<int> fillers;
    std::unique_ptr<RawClient> waiting;
    qsizetype failures_when_seen = 0;
    {
        // Every descriptor but one taken; the last goes to the client socket, so the relay has
        // none to accept it with.
        const int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(first, 0);
        fillers.push_back(first);
        for (rlim_t i = 0; i < lowered.rlim_cur; ++i)
        {
            const int fd = fcntl(first, F_DUPFD_CLOEXEC, 0);
            if (fd < 0)
                break;
            fillers.push_back(fd);
        }
        close(fillers.back());
        fillers.pop_back();

        waiting = std::make_unique<RawClient>(relay.port());
        if (waiting->isConnected())
        {
            // Held full for a second from the first failure: an acceptor that backs off tries
            // again after 0.1, 0.3 and 0.7 s; one that spins, without end.
            waitUntil([&] { return failed_accepts() >= 1; }, std::chrono::seconds(10));
            waitUntil([] { return false; }, std::chrono::seconds(1));
            failures_when_seen = failed_accepts();
        }
        for (int fd : fillers)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &saved);
    }
    ASSERT_TRUE(waiting->isConnected());
    EXPECT_GE(failures_when_seen, 2);
    EXPECT_LE(failures_when_seen, 6);

    // Descriptors are free again: the waiting connection is taken and pairs with a newcomer.
    ASSERT_TRUE(waiting->send(handOver(key, secret)));
    RawClient partner(relay.port());
    ASSERT_TRUE(partner.send(handOver(key, secret)));
    EXPECT_TRUE(waitUntil([&] { return relay.started() == 1; }));
    ASSERT_TRUE(waiting->send(QByteArray("hello")));
    EXPECT_EQ(partner.read(5), QByteArray("hello"));
}

TEST(RelaySessionManagerTest, IdleSessionsAreRemoved)
{
    ManagerOnThread::Options options;
    options.idle_check_interval = std::chrono::milliseconds(100);
    options.idle_timeout = std::chrono::seconds(1);
    ManagerOnThread relay(options);
    const proto::router::RelayKey idle_key = addKey(relay.pool());
    const proto::router::RelayKey busy_key = addKey(relay.pool());

    RawClient idle_a(relay.port());
    RawClient idle_b(relay.port());
    RawClient busy_a(relay.port());
    RawClient busy_b(relay.port());
    ASSERT_TRUE(idle_a.send(handOver(idle_key, makeSecret("idle"))));
    ASSERT_TRUE(idle_b.send(handOver(idle_key, makeSecret("idle"))));
    ASSERT_TRUE(busy_a.send(handOver(busy_key, makeSecret("busy"))));
    ASSERT_TRUE(busy_b.send(handOver(busy_key, makeSecret("busy"))));
    ASSERT_TRUE(waitUntil([&] { return relay.started() == 2; }));

    // The busy pair keeps talking while the idle one times out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool idle_closed = false;
    while (!idle_closed && std::chrono::steady_clock::now() < deadline)
    {
        ASSERT_TRUE(busy_a.send("ping"));
        ASSERT_EQ(busy_b.read(4), QByteArray("ping"));
        idle_closed = idle_a.waitClosed(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(idle_closed);
    EXPECT_TRUE(idle_b.waitClosed());
    ASSERT_TRUE(waitUntil([&] { return relay.finished() == 1; }));
    EXPECT_EQ(relay.sessionCount(), 1);
}

TEST(RelaySessionManagerTest, StatisticsDescribeTheRunningSessions)
{
    ManagerOnThread::Options options;
    options.statistics_enabled = true;
    options.statistics_interval = std::chrono::seconds(1);
    ManagerOnThread relay(options);

    // Without sessions the report carries the uptime only.
    ASSERT_TRUE(waitUntil([&] { return !relay.statistics().isEmpty(); }));
    EXPECT_EQ(relay.statistics().first().peer_connection_size(), 0);

    const proto::router::RelayKey key = addKey(relay.pool());
    RawClient a(relay.port());
    RawClient b(relay.port());
    ASSERT_TRUE(a.send(handOver(key, makeSecret("stat", 987654321))));
    ASSERT_TRUE(b.send(handOver(key, makeSecret("stat", 987654321))));
    ASSERT_TRUE(waitUntil([&] { return relay.started() == 1; }));
    ASSERT_TRUE(a.send(QByteArray(1000, 'a')));
    ASSERT_EQ(b.read(1000).size(), 1000);
    ASSERT_TRUE(b.send(QByteArray(500, 'b')));
    ASSERT_EQ(a.read(500).size(), 500);

    const qsizetype seen = relay.statistics().size();
    ASSERT_TRUE(waitUntil([&] { return relay.statistics().size() > seen; },
                          std::chrono::seconds(5)));
    const proto::router::RelayStat stat = relay.statistics().last();
    EXPECT_GE(stat.uptime(), 1);
    ASSERT_EQ(stat.peer_connection_size(), 1);
    const proto::router::PeerConnection& connection = stat.peer_connection(0);
    EXPECT_GT(connection.session_id(), 0u);
    EXPECT_EQ(connection.status(), proto::router::PeerConnection::PEER_STATUS_ACTIVE);
    EXPECT_EQ(connection.client_address(), "192.0.2.10");
    EXPECT_EQ(connection.client_user_name(), "alice");
    EXPECT_EQ(connection.host_address(), "192.0.2.20");
    EXPECT_EQ(connection.host_id(), 987654321u);
    EXPECT_EQ(connection.bytes_transferred(), 1500);

    // The router's disconnect request by that id ends it; an unknown id changes nothing.
    {
        base::ScopedLogCapture log;
        relay.disconnectSession(connection.session_id() + 1000);
        EXPECT_TRUE(log.contains(QStringLiteral("not found")));
        EXPECT_EQ(relay.sessionCount(), 1);
    }
    relay.disconnectSession(connection.session_id());
    EXPECT_TRUE(a.waitClosed());
    EXPECT_TRUE(b.waitClosed());
    ASSERT_TRUE(waitUntil([&] { return relay.finished() == 1; }));
}

TEST(RelaySessionManagerTest, PendingConnectionsAreCapped)
{
    ManagerOnThread::Options options;
    options.max_pending = 2;
    ManagerOnThread relay(options);
    const proto::router::RelayKey key_a = addKey(relay.pool());
    const proto::router::RelayKey key_b = addKey(relay.pool());

    // Two silent strangers fill the room; a third pushes the oldest out.
    RawClient silent_1(relay.port());
    RawClient silent_2(relay.port());
    ASSERT_TRUE(waitUntil([&] { return relay.pendingCount() == 2; }));
    RawClient waiting_a(relay.port());
    ASSERT_TRUE(waiting_a.send(handOver(key_a, makeSecret("a"))));
    EXPECT_TRUE(silent_1.waitClosed());

    // A valid hand-over is never pushed out by a stranger: with only valid ones waiting, the
    // newcomer is refused.
    RawClient waiting_b(relay.port());
    ASSERT_TRUE(waiting_b.send(handOver(key_b, makeSecret("b"))));
    EXPECT_TRUE(silent_2.waitClosed());
    ASSERT_TRUE(waitUntil([&] { return relay.waitingCount() == 2; }));
    {
        base::ScopedLogCapture log;
        RawClient stranger(relay.port());
        EXPECT_TRUE(stranger.waitClosed());
        EXPECT_TRUE(log.contains(QStringLiteral("Too many pending connections")));
    }

    EXPECT_EQ(relay.pendingCount(), 2);
}

TEST(RelaySessionManagerTest, PortInUseLeavesTheManagerPassive)
{
    asio::io_context io_context;
    asio::ip::tcp::acceptor taken(io_context,
                                  asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const uint16_t port = taken.local_endpoint().port();

    WorkerThread thread;
    base::ScopedLogCapture log;
    thread.run([&] {
        auto pool = std::make_shared<KeyPool>(nullptr);
        SessionManager manager(asio::ip::make_address("127.0.0.1"), port, std::chrono::minutes(1),
                               false, std::chrono::seconds(1), 4);
        EXPECT_FALSE(manager.start(pool));
        EXPECT_EQ(manager.localPort(), 0);
        // The passive manager let the key pool go.
        EXPECT_EQ(pool.use_count(), 1);
    });
    EXPECT_TRUE(log.contains(QStringLiteral("acceptor_.bind failed:")));
}

TEST(RelaySessionManagerTest, SecretsAreOpenedOnlyWithTheirKey)
{
    const QByteArray key(32, 'k');
    const QByteArray iv(12, 'i');

    struct Case
    {
        const char* name;
        QByteArray key;
        QByteArray iv;
        std::string data;
        bool opens;
    } const cases[] = {
        { "no key", QByteArray(), iv, std::string(40, 'd'), false },
        { "no iv", key, QByteArray(), std::string(40, 'd'), false },
        { "short key", QByteArray(31, 'k'), iv, std::string(40, 'd'), false },
        { "no data", key, iv, std::string(), false },
        { "one byte", key, iv, std::string(1, 'd'), false },
        { "tag only", key, iv, std::string(16, 'd'), false },
        { "forged", key, iv, std::string(40, 'd'), false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        proto::relay::PeerToRelay message;
        message.set_data(c.data);
        EXPECT_EQ(!SessionManager::decryptSecret(message, c.key, c.iv).isEmpty(), c.opens);
    }
}

} // namespace
} // namespace relay
