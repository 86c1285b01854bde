#include "base/net/tcp_channel.h"

#include "base/crypto/key_pair.h"
#include "base/crypto/message_decryptor.h"
#include "base/crypto/message_encryptor.h"
#include "base/net/tcp_frame.h"
#include "base/net/tcp_server.h"
#include "base/net/tcp_test_util.h"
#include "base/peer/authenticator.h"
#include "base/peer/client_authenticator.h"
#include "base/peer/server_authenticator.h"
#include "base/peer/user.h"
#include "base/peer/user_list.h"
#include "base/sys/cpu_info.h"
#include "base/testing/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace base {
namespace {

using ErrorCode = TcpChannel::ErrorCode;
using testing::RawPeer;
using testing::WorkerThread;
using testing::waitUntil;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kDesktopManage = 1;
constexpr uint32_t kRouterHost = 4;

// What one channel reported, filled on the channel's thread and read by the test.
struct Record
{
    mutable std::mutex mutex;
    std::vector<std::pair<uint8_t, QByteArray>> messages;
    std::vector<ErrorCode> errors;
    std::atomic<bool> authenticated{ false };

    size_t messageCount() const
    {
        std::lock_guard lock(mutex);
        return messages.size();
    }
    size_t errorCount() const
    {
        std::lock_guard lock(mutex);
        return errors.size();
    }
    ErrorCode firstError() const
    {
        std::lock_guard lock(mutex);
        return errors.empty() ? ErrorCode::SUCCESS : errors.front();
    }
};

void attach(TcpChannel* channel, Record* record)
{
    QObject::connect(channel, &TcpChannel::sig_messageReceived, channel,
                     [record](uint8_t channel_id, const QByteArray& buffer) {
                         std::lock_guard lock(record->mutex);
                         record->messages.emplace_back(channel_id, buffer);
                     });
    QObject::connect(channel, &TcpChannel::sig_errorOccurred, channel, [record](ErrorCode code) {
        std::lock_guard lock(record->mutex);
        record->errors.push_back(code);
    });
    QObject::connect(channel, &TcpChannel::sig_authenticated, channel,
                     [record]() { record->authenticated = true; });
}

QByteArray numbered(int i)
{
    return QByteArray::number(i).rightJustified(8, '0');
}

enum class Form
{
    SRP,
    ANONYMOUS,
    SRP_WITH_KEY
};

struct PairSetup
{
    PairSetup() = default;
    explicit PairSetup(Form form_in, QString password_in = "Secret123")
        : form(form_in),
          password(std::move(password_in))
    {
    }

    Form form = Form::SRP;
    QString password = "Secret123";
    // Run on the channel's thread when the server hands its channel out and when the client
    // is authenticated, before the channel resumes.
    std::function<void(TcpChannel*)> on_server_ready;
    std::function<void(TcpChannel*)> on_client_authenticated;
    bool resume_client = true;
};

// A server on one worker thread and a connecting client on another.
class ChannelPair
{
public:
    explicit ChannelPair(const PairSetup& setup)
    {
        const KeyPair server_key = KeyPair::create(KeyPair::Type::X25519);

        server_thread_.run([&] {
            auto users = std::make_shared<UserList>();
            User alice = User::create("alice", "Secret123");
            alice.sessions = kDesktopManage;
            alice.flags = User::FLAG_ENABLED;
            users->add(alice);
            users->setSeedKey("seed");

            server_ = new TcpServer();
            server_->setUserList(users);
            if (setup.form != Form::SRP)
            {
                server_->setPrivateKey(server_key.privateKey());
                if (setup.form == Form::ANONYMOUS)
                    server_->setAnonymousAccess(TcpServer::AnonymousAccess::ENABLE, kRouterHost);
            }
            QObject::connect(server_, &TcpServer::sig_newConnection, server_, [this, setup] {
                while (server_->hasPendingConnections())
                {
                    TcpChannel* channel = server_->nextPendingConnection();
                    attach(channel, &server_record_);
                    server_record_.authenticated = true;
                    server_channel_ = channel;
                    if (setup.on_server_ready)
                        setup.on_server_ready(channel);
                    channel->resume();
                }
            });
            started_ = server_->start(0, "127.0.0.1");
            port_ = server_->localPort();
        });

        client_thread_.run([&] {
            auto* authenticator = new ClientAuthenticator();
            if (setup.form == Form::ANONYMOUS)
            {
                authenticator->setIdentify(proto::key_exchange::IDENTIFY_ANONYMOUS);
                authenticator->setSessionType(kRouterHost);
            }
            else
            {
                authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
                authenticator->setUserName("alice");
                authenticator->setPassword(setup.password);
                authenticator->setSessionType(kDesktopManage);
            }
            if (setup.form != Form::SRP)
                authenticator->setPeerPublicKey(server_key.publicKey());

            client_ = new TcpChannel(authenticator);
            attach(client_, &client_record_);
            QObject::connect(client_, &TcpChannel::sig_authenticated, client_,
                             [this, setup] {
                                 if (setup.on_client_authenticated)
                                     setup.on_client_authenticated(client_);
                                 if (setup.resume_client)
                                     client_->resume();
                             });
        });
    }

    ~ChannelPair()
    {
        client_thread_.run([this] { delete client_; });
        server_thread_.run([this] {
            delete server_channel_.load();
            delete server_;
        });
    }

    void connect()
    {
        ASSERT_TRUE(started_);
        client_thread_.run([this] { client_->connectTo("127.0.0.1", port_); });
    }

    bool waitAuthenticated()
    {
        return waitUntil([this] {
            return (client_record_.authenticated && server_channel_.load()) ||
                   client_record_.errorCount() > 0;
        }) && client_record_.authenticated;
    }

    WorkerThread server_thread_;
    WorkerThread client_thread_;
    TcpServer* server_ = nullptr;
    std::atomic<TcpChannel*> server_channel_{ nullptr };
    TcpChannel* client_ = nullptr;
    Record server_record_;
    Record client_record_;
    bool started_ = false;
    uint16_t port_ = 0;
};

class TcpChannelCipherTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override { sys::setCpuAesOverrideForTesting(GetParam()); }
    void TearDown() override { sys::setCpuAesOverrideForTesting(std::nullopt); }
};

TEST_P(TcpChannelCipherTest, SrpPeersExchangeManyMessagesInOrderBothWays)
{
    constexpr int kCount = 10000;
    ChannelPair pair(PairSetup{});
    pair.connect();
    ASSERT_TRUE(pair.waitAuthenticated());

    TcpChannel* server_channel = pair.server_channel_;
    pair.server_thread_.run([&] {
        EXPECT_EQ(server_channel->peerUserName(), "alice");
        EXPECT_EQ(server_channel->peerSessionType(), kDesktopManage);
        for (int i = 0; i < kCount; ++i)
            server_channel->send(static_cast<uint8_t>(i % 2), numbered(i));
    });
    pair.client_thread_.run([&] {
        EXPECT_FALSE(pair.client_->peerVersion().isNull());
        for (int i = 0; i < kCount; ++i)
            pair.client_->send(static_cast<uint8_t>(i % 2), numbered(i));
    });

    ASSERT_TRUE(waitUntil(
        [&] {
            return pair.client_record_.messageCount() == kCount &&
                   pair.server_record_.messageCount() == kCount;
        },
        std::chrono::seconds(60)));

    for (Record* record : { &pair.client_record_, &pair.server_record_ })
    {
        std::lock_guard lock(record->mutex);
        for (int i = 0; i < kCount; ++i)
        {
            ASSERT_EQ(record->messages[i].second, numbered(i)) << i;
            ASSERT_EQ(record->messages[i].first, i % 2) << i;
        }
    }
    EXPECT_EQ(pair.client_record_.errorCount(), 0u);
    EXPECT_EQ(pair.server_record_.errorCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, TcpChannelCipherTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Aes256Gcm" : "ChaCha20Poly1305";
                         });

TEST(TcpChannelTest, EveryFormOfTheExchangeOpensItsMessagesWithTheRightKeys)
{
    // SRP with a server key switches keys twice in each direction; it runs several times
    // because a key switch racing a read would show only now and then.
    struct Case
    {
        Form form;
        int runs;
    } const cases[] = { { Form::SRP, 2 }, { Form::ANONYMOUS, 2 }, { Form::SRP_WITH_KEY, 8 } };

    for (const Case& c : cases)
    {
        for (int run = 0; run < c.runs; ++run)
        {
            SCOPED_TRACE(::testing::Message() << static_cast<int>(c.form) << " run " << run);
            ChannelPair pair(PairSetup{ c.form });
            pair.connect();
            ASSERT_TRUE(pair.waitAuthenticated()) << static_cast<int>(pair.client_record_.firstError());

            TcpChannel* server_channel = pair.server_channel_;
            pair.server_thread_.run([&] { server_channel->send(1, "to client"); });
            pair.client_thread_.run([&] { pair.client_->send(0, "to server"); });
            ASSERT_TRUE(waitUntil([&] {
                return pair.client_record_.messageCount() == 1 &&
                       pair.server_record_.messageCount() == 1;
            }));
            EXPECT_EQ(pair.client_record_.messages[0], std::make_pair(uint8_t(1), QByteArray("to client")));
            EXPECT_EQ(pair.server_record_.messages[0], std::make_pair(uint8_t(0), QByteArray("to server")));
        }
    }
}

// Message |i| of the bursts below: sizes from 1 byte to 96 KiB, contents tied to |i|.
QByteArray burstMessage(int i)
{
    const qsizetype size = 1 + (static_cast<qsizetype>(i) * 7919) % (96 * 1024);
    QByteArray message(size, static_cast<char>('a' + i % 26));
    const QByteArray tag = numbered(i);
    message.replace(0, std::min(size, tag.size()), tag.left(size));
    return message;
}

TEST(TcpChannelTest, BurstsStartedAtAuthenticationArriveInOrderAfterBothKeySwitches)
{
    // With the server's key the exchange switches keys twice in each direction. Each side
    // starts a burst from its authenticated signal: the client's frames reach the server while
    // its authenticator still works on the last handshake message, and later messages are
    // sealed while earlier ones are being written.
    constexpr int kCount = 400;
    const auto burst = [](TcpChannel* channel) {
        for (int i = 0; i < kCount; ++i)
            channel->send(static_cast<uint8_t>(i % 3), burstMessage(i));
    };

    for (int run = 0; run < 3; ++run)
    {
        SCOPED_TRACE(run);
        PairSetup setup{ Form::SRP_WITH_KEY };
        setup.on_server_ready = burst;
        setup.on_client_authenticated = burst;
        ChannelPair pair(setup);
        pair.connect();
        ASSERT_TRUE(pair.waitAuthenticated()) << static_cast<int>(pair.client_record_.firstError());

        ASSERT_TRUE(waitUntil(
            [&] {
                return (pair.client_record_.messageCount() == kCount &&
                        pair.server_record_.messageCount() == kCount) ||
                       pair.client_record_.errorCount() > 0 ||
                       pair.server_record_.errorCount() > 0;
            },
            std::chrono::seconds(60)));
        EXPECT_EQ(pair.client_record_.errorCount(), 0u);
        EXPECT_EQ(pair.server_record_.errorCount(), 0u);

        for (Record* record : { &pair.client_record_, &pair.server_record_ })
        {
            std::lock_guard lock(record->mutex);
            ASSERT_EQ(record->messages.size(), static_cast<size_t>(kCount));
            for (int i = 0; i < kCount; ++i)
            {
                ASSERT_EQ(record->messages[i].first, i % 3) << i;
                ASSERT_EQ(record->messages[i].second, burstMessage(i)) << i;
            }
        }
    }
}

TEST(TcpChannelTest, PendingCountHoldsEveryUnwrittenMessageWithAndWithoutPipelining)
{
    // The client stops reading after authentication; the server queues far more than the
    // socket buffers hold. Once nothing moves any more, the pending count (what flow control
    // reads) must hold every message not yet reported written, including frames sealed ahead
    // and gathered into batches.
    constexpr int kCount = 160;
    constexpr qsizetype kSize = 64 * 1024;

    const auto stalledPending = [&](bool pipelining) -> size_t {
        PairSetup setup;
        setup.resume_client = false;
        setup.on_client_authenticated = [](TcpChannel* channel) {
            channel->setReadBufferSize();
            channel->setWriteBufferSize();
        };
        std::atomic<size_t> last_reported{ 0 };
        std::atomic<int> written{ 0 };
        setup.on_server_ready = [&](TcpChannel* channel) {
            channel->setReadBufferSize();
            channel->setWriteBufferSize();
            channel->setPipeliningForTesting(pipelining);
            QObject::connect(channel, &TcpChannel::sig_messageWritten, channel,
                             [&, channel](uint8_t, size_t pending) {
                                 // The signal and the accessor agree.
                                 EXPECT_EQ(pending, channel->pendingMessages());
                                 last_reported = pending;
                                 ++written;
                             });
            for (int i = 0; i < kCount; ++i)
                channel->send(0, QByteArray(kSize, static_cast<char>(i)));
        };

        ChannelPair pair(setup);
        pair.connect();
        EXPECT_TRUE(pair.waitAuthenticated());
        TcpChannel* channel = pair.server_channel_;
        if (!channel)
            return 0;

        // Stalled: the count stays put over several checks.
        size_t pending = 0;
        int stable = 0;
        for (int i = 0; i < 100 && stable < 4; ++i)
        {
            size_t now = 0;
            pair.server_thread_.run([&] { now = channel->pendingMessages(); });
            stable = (now == pending && now > 0) ? stable + 1 : 0;
            pending = now;
            waitUntil([] { return false; }, std::chrono::milliseconds(100));
        }
        EXPECT_EQ(stable, 4);
        // Every message is either reported written or still counted.
        EXPECT_EQ(static_cast<size_t>(written.load()) + pending, static_cast<size_t>(kCount));
        if (written > 0)
        {
            EXPECT_EQ(last_reported.load(), pending);
        }
        EXPECT_EQ(pair.server_record_.errorCount(), 0u);
        return pending;
    };

    // Each run checks the accounting on its own (every message reported written or still
    // counted, the signal equal to the accessor). How many messages the two stalled
    // connections leave pending is not compared: loopback buffers grow with timing, and on a
    // loaded machine two connections differ by more than a gathered batch.
    EXPECT_GT(stalledPending(false), 0u);
    EXPECT_GT(stalledPending(true), 0u);
}

// Sits between a client and the server on 127.0.0.1 and passes the bytes on, except that it
// flips one byte inside the |tampered|-th client frame of 16 KiB or more (counted from 1), as an
// attacker on the path would.
class TamperingProxy
{
public:
    TamperingProxy(uint16_t server_port, int tampered)
        : acceptor_(io_context_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          client_(io_context_),
          server_(io_context_),
          server_port_(server_port),
          tampered_(tampered)
    {
        thread_ = std::thread([this] { run(); });
    }

    ~TamperingProxy()
    {
        std::error_code ignored;
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            if (!accepted_)
            {
                // A blocking accept returns only for a connection.
                asio::ip::tcp::socket wake(io_context_);
                wake.connect(acceptor_.local_endpoint(), ignored);
            }
            client_.shutdown(asio::socket_base::shutdown_both, ignored);
            server_.shutdown(asio::socket_base::shutdown_both, ignored);
        }
        thread_.join();
        if (back_.joinable())
            back_.join();
    }

    uint16_t port() const { return acceptor_.local_endpoint().port(); }
    bool tampered() const { return done_; }

private:
    void run()
    {
        std::error_code error;
        acceptor_.accept(client_, error);
        {
            std::lock_guard lock(mutex_);
            accepted_ = true;
            if (error || closing_)
                return;
        }
        server_.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_port_),
                        error);
        if (error)
            return;
        {
            std::lock_guard lock(mutex_);
            if (closing_)
                return;
            back_ = std::thread([this] {
                std::vector<uint8_t> buffer(64 * 1024);
                std::error_code back_error;
                for (;;)
                {
                    const size_t count = server_.read_some(asio::buffer(buffer), back_error);
                    if (back_error)
                        return;
                    asio::write(client_, asio::buffer(buffer, count), back_error);
                    if (back_error)
                        return;
                }
            });
        }

        // Client to server, frame by frame.
        int large = 0;
        for (;;)
        {
            std::vector<uint8_t> frame;
            uint32_t size = 0;
            for (int i = 0; i < 4; ++i)
            {
                uint8_t byte = 0;
                if (asio::read(client_, asio::buffer(&byte, 1), error) != 1)
                    return;
                frame.push_back(byte);
                size |= static_cast<uint32_t>(i == 3 ? byte : (byte & 0x7F)) << (7 * i);
                if (i < 3 && !(byte & 0x80))
                    break;
            }
            if (size == 0)
            {
                uint8_t header[TcpFrame::kServiceHeaderSize];
                if (asio::read(client_, asio::buffer(header), error) != sizeof(header))
                    return;
                frame.insert(frame.end(), header, header + sizeof(header));
                size = header[4] | (header[5] << 8) | (header[6] << 16) |
                       (static_cast<uint32_t>(header[7]) << 24);
            }
            const size_t prefix = frame.size();
            frame.resize(prefix + size);
            if (asio::read(client_, asio::buffer(frame.data() + prefix, size), error) != size)
                return;
            if (size >= 16 * 1024 && ++large == tampered_)
            {
                frame[prefix + size / 2] ^= 0x01;
                done_ = true;
            }
            asio::write(server_, asio::buffer(frame), error);
            if (error)
                return;
        }
    }

    asio::io_context io_context_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::socket client_;
    asio::ip::tcp::socket server_;
    const uint16_t server_port_;
    const int tampered_;
    std::mutex mutex_;
    bool closing_ = false;
    bool accepted_ = false;
    std::atomic<bool> done_{ false };
    std::thread thread_;
    std::thread back_;
};

TEST(TcpChannelTest, TamperedFrameAmongQueuedOnesEndsTheChannelAfterTheOnesBeforeIt)
{
    // The client queues large and small messages at once, so they travel in gathered writes and
    // the server takes several frames from one read. The fifth large frame is altered on the
    // way: everything before it arrives whole and in order, nothing after it, and the channel
    // ends with a crypto error, with the server's pipelining on and off.
    constexpr int kCount = 40;
    constexpr int kTamperedLarge = 5;
    const auto message = [](int i) {
        QByteArray bytes = numbered(i);
        // Every other message is 64 KiB, so the tampered one is message 2 * (5 - 1) = 8.
        if (i % 2 == 0)
            bytes = bytes.leftJustified(64 * 1024, static_cast<char>('a' + i % 26));
        return bytes;
    };
    constexpr int kDelivered = 2 * (kTamperedLarge - 1);

    for (const bool pipelining : { true, false })
    {
        SCOPED_TRACE(pipelining ? "pipelined" : "frame by frame");
        PairSetup setup;
        setup.on_server_ready = [pipelining](TcpChannel* channel) {
            channel->setPipeliningForTesting(pipelining);
        };
        ChannelPair pair(setup);
        ASSERT_TRUE(pair.started_);
        TamperingProxy proxy(pair.port_, kTamperedLarge);
        pair.client_thread_.run([&] { pair.client_->connectTo("127.0.0.1", proxy.port()); });
        ASSERT_TRUE(pair.waitAuthenticated());

        pair.client_thread_.run([&] {
            for (int i = 0; i < kCount; ++i)
                pair.client_->send(static_cast<uint8_t>(i % 3), message(i));
        });
        ASSERT_TRUE(waitUntil([&] { return pair.server_record_.errorCount() > 0; },
                              std::chrono::seconds(30)));
        // Whatever was still on its way is given time to show up wrongly.
        pair.server_thread_.run([] {});
        pair.server_thread_.run([] {});

        EXPECT_TRUE(proxy.tampered());
        EXPECT_EQ(pair.server_record_.firstError(), ErrorCode::CRYPTO_ERROR);
        std::lock_guard lock(pair.server_record_.mutex);
        EXPECT_EQ(pair.server_record_.errors.size(), 1u);
        ASSERT_EQ(pair.server_record_.messages.size(), static_cast<size_t>(kDelivered));
        for (int i = 0; i < kDelivered; ++i)
        {
            EXPECT_EQ(pair.server_record_.messages[i].first, i % 3) << i;
            EXPECT_EQ(pair.server_record_.messages[i].second, message(i)) << i;
        }
    }
}

TEST(TcpChannelTest, WriteQueueOverItsByteCapEndsTheChannel)
{
    // A peer that never reads would otherwise let the queue grow without end; the cap lies far
    // above anything flow control lets build up.
    ChannelPair pair(PairSetup{});
    pair.connect();
    ASSERT_TRUE(pair.waitAuthenticated());

    TcpChannel* server_channel = pair.server_channel_;
    const QByteArray message(1024 * 1024, 'm');
    const int count = static_cast<int>(TcpChannel::kMaxQueueBytes / message.size()) + 1;
    pair.server_thread_.run([&] {
        for (int i = 0; i < count; ++i)
            server_channel->send(0, message);
    });
    ASSERT_TRUE(waitUntil([&] { return pair.server_record_.errorCount() > 0; }));
    EXPECT_EQ(pair.server_record_.firstError(), ErrorCode::INVALID_PROTOCOL);
}

TEST(TcpChannelTest, WrongPasswordIsAccessDenied)
{
    ChannelPair pair(PairSetup{ Form::SRP, "not the password" });
    pair.connect();
    ASSERT_TRUE(waitUntil([&] { return pair.client_record_.errorCount() > 0; }));
    EXPECT_EQ(pair.client_record_.firstError(), ErrorCode::ACCESS_DENIED);
    EXPECT_FALSE(pair.client_record_.authenticated);
    EXPECT_EQ(pair.server_channel_.load(), nullptr);
}

TEST(TcpChannelTest, SendFromAnotherThreadKeepsOrder)
{
    constexpr int kCount = 1000;
    ChannelPair pair(PairSetup{});
    pair.connect();
    ASSERT_TRUE(pair.waitAuthenticated());

    // The first message is queued on the channel's thread; the rest come from this thread and
    // must line up behind it.
    pair.client_thread_.run([&] { pair.client_->send(0, numbered(0)); });
    for (int i = 1; i < kCount; ++i)
        pair.client_->send(0, numbered(i));

    ASSERT_TRUE(waitUntil([&] { return pair.server_record_.messageCount() == kCount; }));
    std::lock_guard lock(pair.server_record_.mutex);
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(pair.server_record_.messages[i].second, numbered(i)) << i;
}

TEST(TcpChannelTest, PausedChannelDeliversHeldMessagesOnceOnResume)
{
    // Outlives the pair: the server's thread reports written messages until the pair is gone.
    std::atomic<bool> written{ false };
    ChannelPair pair(PairSetup{});
    pair.client_thread_.run([&] {
        // Keep the client paused after authentication.
        QObject::disconnect(pair.client_, &TcpChannel::sig_authenticated, pair.client_, nullptr);
        QObject::connect(pair.client_, &TcpChannel::sig_authenticated, pair.client_,
                         [&pair] { pair.client_record_.authenticated = true; });
    });
    pair.connect();
    ASSERT_TRUE(pair.waitAuthenticated());

    TcpChannel* server_channel = pair.server_channel_;
    pair.server_thread_.run([&] {
        QObject::connect(server_channel, &TcpChannel::sig_messageWritten, server_channel,
                         [&](uint8_t, size_t pending) {
                             if (pending == 0)
                                 written = true;
                         });
        for (int i = 0; i < 3; ++i)
            server_channel->send(0, numbered(i));
    });
    ASSERT_TRUE(waitUntil([&] { return written.load(); }));
    EXPECT_EQ(pair.client_record_.messageCount(), 0u);

    pair.client_thread_.run([&] {
        pair.client_->resume();
        pair.client_->resume();
    });
    ASSERT_TRUE(waitUntil([&] { return pair.client_record_.messageCount() >= 3; }));

    pair.server_thread_.run([&] { server_channel->send(0, numbered(3)); });
    ASSERT_TRUE(waitUntil([&] { return pair.client_record_.messageCount() >= 4; }));

    std::lock_guard lock(pair.client_record_.mutex);
    ASSERT_EQ(pair.client_record_.messages.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pair.client_record_.messages[i].second, numbered(i));
}

// A channel closed after its writes, towards a peer that is held back and keeps sending: the
// peer reads every message queued before the close, none sent after it, and then the end; the
// closing side sees the peer's close, not a reset.
TEST(TcpChannelTest, CloseAfterWritesDeliversEverythingQueuedToAHeldBackPeer)
{
    ChannelPair pair(PairSetup{});
    pair.connect();
    ASSERT_TRUE(pair.waitAuthenticated());
    TcpChannel* server_channel = pair.server_channel_;

    // Far more than the sockets' buffers hold, so most of it waits in the closing channel.
    constexpr int kMessages = 64;
    const QByteArray payload(256 * 1024, 'p');
    pair.client_thread_.run([&] {
        pair.client_->pause();
        for (int i = 0; i < 16; ++i)
            pair.client_->send(0, numbered(i));
    });
    pair.server_thread_.run([&] {
        for (int i = 0; i < kMessages; ++i)
            server_channel->send(0, numbered(i) + payload);
        server_channel->closeAfterWrites();
        server_channel->send(0, numbered(kMessages));
    });
    // The peer's messages reach the socket the closing side reads.
    pair.client_thread_.run([&] {
        for (int i = 16; i < 32; ++i)
            pair.client_->send(0, numbered(i));
    });
    pair.client_thread_.run([&] { pair.client_->resume(); });

    ASSERT_TRUE(waitUntil([&] { return pair.client_record_.errorCount() > 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(pair.client_record_.firstError(), ErrorCode::REMOTE_HOST_CLOSED);
    {
        std::lock_guard lock(pair.client_record_.mutex);
        ASSERT_EQ(pair.client_record_.messages.size(), static_cast<size_t>(kMessages));
        for (int i = 0; i < kMessages; ++i)
            EXPECT_TRUE(pair.client_record_.messages[i].second == numbered(i) + payload) << i;
    }
    ASSERT_TRUE(waitUntil([&] { return pair.server_record_.errorCount() > 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(pair.server_record_.firstError(), ErrorCode::REMOTE_HOST_CLOSED);
}

TEST(TcpChannelTest, LargeMessagesStopAtEachPauseAndGoOnInOrderAfterResume)
{
    // Large frames are read into place with the start of the next one behind them, so at a
    // pause later frames are already on their way; none of them may be delivered before
    // resume() and none may be lost.
    constexpr int kCount = 30;
    constexpr int kPauseEvery = 5;
    const auto message = [](int i) {
        return numbered(i).leftJustified(48 * 1024 + i, static_cast<char>('a' + i % 26));
    };

    ChannelPair pair(PairSetup{});
    std::atomic<int> delivered{ 0 };
    pair.client_thread_.run([&] {
        QObject::connect(pair.client_, &TcpChannel::sig_messageReceived, pair.client_,
                         [&](uint8_t, const QByteArray&) {
                             if (++delivered % kPauseEvery == 0)
                                 pair.client_->pause();
                         });
    });
    pair.connect();
    ASSERT_TRUE(pair.waitAuthenticated());

    TcpChannel* server_channel = pair.server_channel_;
    pair.server_thread_.run([&] {
        for (int i = 0; i < kCount; ++i)
            server_channel->send(0, message(i));
    });

    for (int round = 1; round <= kCount / kPauseEvery; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_TRUE(waitUntil([&] { return delivered.load() >= round * kPauseEvery; }));
        // Paused: a while later nothing more has come.
        waitUntil([] { return false; }, std::chrono::milliseconds(100));
        pair.client_thread_.run([] {});
        ASSERT_EQ(delivered.load(), round * kPauseEvery);
        pair.client_thread_.run([&] { pair.client_->resume(); });
    }

    std::lock_guard lock(pair.client_record_.mutex);
    ASSERT_EQ(pair.client_record_.messages.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(pair.client_record_.messages[i].second, message(i)) << i;
    EXPECT_TRUE(pair.client_record_.errors.empty());
}

TEST(TcpChannelTest, ConnectFailuresAreMapped)
{
    // A port that was just bound and released has nobody listening.
    uint16_t closed_port = 0;
    {
        RawPeer probe;
        closed_port = probe.port();
    }

    struct Case
    {
        const char* address;
        uint16_t port;
        ErrorCode expected;
    } const cases[] = {
        { "127.0.0.1", closed_port, ErrorCode::CONNECTION_REFUSED },
        // The .invalid domain never resolves, with or without a network.
        { "nonexistent.invalid", 80, ErrorCode::SPECIFIED_HOST_NOT_FOUND },
    };

    WorkerThread thread;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address);
        Record record;
        TcpChannel* channel = nullptr;
        thread.run([&] {
            channel = new TcpChannel(new ClientAuthenticator());
            attach(channel, &record);
            channel->connectTo(c.address, c.port);
        });
        ASSERT_TRUE(waitUntil([&] { return record.errorCount() > 0; }));
        // A second connectTo after the failure does nothing.
        thread.run([&] { channel->connectTo(c.address, c.port); });
        thread.run([] {});
        EXPECT_EQ(record.errorCount(), 1u);
        EXPECT_EQ(record.firstError(), c.expected);
        thread.run([&] { delete channel; });
    }
}

// A client channel talking to a raw socket that plays the server's bytes by hand.
class RawServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        thread_.run([&] {
            channel_ = new TcpChannel(new ClientAuthenticator());
            channel_->setKeepAliveIntervalForTesting(std::chrono::milliseconds(200));
            attach(channel_, &record_);
            channel_->connectTo("127.0.0.1", peer_.port());
        });
        ASSERT_TRUE(peer_.accept());
        // The client speaks first: its ClientHello as a plain user message.
        const Bytes hello = peer_.readFrame();
        ASSERT_FALSE(hello.empty());
        ASSERT_NE(hello[0], 0);
    }

    void TearDown() override
    {
        thread_.run([&] { delete channel_; });
    }

    ErrorCode waitError()
    {
        EXPECT_TRUE(waitUntil([&] { return record_.errorCount() > 0; }));
        thread_.run([] {});
        EXPECT_EQ(record_.errorCount(), 1u);
        return record_.firstError();
    }

    RawPeer peer_;
    WorkerThread thread_;
    TcpChannel* channel_ = nullptr;
    Record record_;
};

TEST_F(RawServerTest, KeepAlivePingsCountUpAfterEachMatchingPong)
{
    const Bytes first_ping = { 0x00, 0x01, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0, 0, 0, 0 };
    ASSERT_EQ(peer_.readFrame(), first_ping);

    const Bytes pong = { 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0, 0, 0, 0 };
    ASSERT_TRUE(peer_.write(pong));
    const Bytes second_ping = { 0x00, 0x01, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0, 0, 0, 1 };
    ASSERT_EQ(peer_.readFrame(), second_ping);

    // A ping from the peer is echoed at once with its payload unchanged.
    ASSERT_TRUE(peer_.write({ 0x00, 0x01, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 'x', 'y', 'z' }));
    Bytes frame = peer_.readFrame();
    // Pings of ours may come first; skip them.
    for (int i = 0; i < 3 && frame.size() > 2 && frame[0] == 0 && frame[2] == 0x01; ++i)
        frame = peer_.readFrame();
    EXPECT_EQ(frame, (Bytes{ 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 'x', 'y', 'z' }));
    EXPECT_EQ(record_.errorCount(), 0u);
}

Bytes pingFrame(size_t payload_size)
{
    QByteArray frame = TcpFrame::makeKeepAlive(TcpFrame::KEEP_ALIVE_PING,
                                               QByteArray(static_cast<qsizetype>(payload_size), 'p'));
    return Bytes(frame.begin(), frame.end());
}

TEST_F(RawServerTest, PongsAreEchoedUpToTheirByteCap)
{
    // A pong frame is the 9-byte service prefix plus the echoed payload; a ping whose pong
    // would pass the cap ends the connection, anything below it is echoed unchanged. Keep-alive
    // pings of the channel's own take a few bytes of the queue too.
    const size_t largest = TcpChannel::kMaxPongBytes - TcpFrame::kServiceHeaderSize - 1;
    ASSERT_TRUE(peer_.write(pingFrame(largest - 64)));
    Bytes frame;
    for (int i = 0; i < 20; ++i)
    {
        frame = peer_.readFrame();
        if (frame.size() < 3 || frame[0] != 0 || frame[2] == TcpFrame::KEEP_ALIVE_PONG)
            break;
    }
    ASSERT_EQ(frame.size(), largest - 64 + 9);
    EXPECT_EQ(frame[2], TcpFrame::KEEP_ALIVE_PONG);
    EXPECT_EQ(record_.errorCount(), 0u);

    ASSERT_TRUE(peer_.write(pingFrame(largest + 1)));
    EXPECT_EQ(waitError(), ErrorCode::INVALID_PROTOCOL);
}

TEST_F(RawServerTest, SilentPeerTimesOut)
{
    EXPECT_EQ(waitError(), ErrorCode::SOCKET_TIMEOUT);
}

TEST_F(RawServerTest, PeerClosingIsRemoteHostClosed)
{
    peer_.close();
    EXPECT_EQ(waitError(), ErrorCode::REMOTE_HOST_CLOSED);
}

TEST_F(RawServerTest, IncomingFramesBreakingTheRulesEndTheConnection)
{
    // An announced size one above the limit, before any payload.
    ASSERT_TRUE(peer_.write({ 0x81, 0x80, 0xC0, 0x03 }));
    EXPECT_EQ(waitError(), ErrorCode::INVALID_PROTOCOL);
}

TEST(TcpChannelRulesTest, SocketErrorsMapToChannelCodes)
{
    struct Case
    {
        std::error_code error;
        ErrorCode expected;
    } const cases[] = {
        { asio::error::host_not_found, ErrorCode::SPECIFIED_HOST_NOT_FOUND },
        { std::error_code(ECONNREFUSED, std::system_category()), ErrorCode::CONNECTION_REFUSED },
        { std::error_code(EADDRINUSE, std::system_category()), ErrorCode::ADDRESS_IN_USE },
        { std::error_code(ETIMEDOUT, std::system_category()), ErrorCode::SOCKET_TIMEOUT },
        { std::error_code(EHOSTUNREACH, std::system_category()), ErrorCode::ADDRESS_NOT_AVAILABLE },
        { std::error_code(ECONNRESET, std::system_category()), ErrorCode::REMOTE_HOST_CLOSED },
        { std::error_code(EPIPE, std::system_category()), ErrorCode::REMOTE_HOST_CLOSED },
        { asio::error::eof, ErrorCode::REMOTE_HOST_CLOSED },
        { std::error_code(ENETDOWN, std::system_category()), ErrorCode::NETWORK_ERROR },
        { std::error_code(EADDRNOTAVAIL, std::system_category()), ErrorCode::UNKNOWN },
        { asio::error::host_not_found_try_again, ErrorCode::UNKNOWN },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.error.message());
        EXPECT_EQ(TcpChannel::errorCodeFromAsio(c.error), c.expected);
    }
}

TEST(TcpChannelRulesTest, KeepAliveDecision)
{
    using Action = TcpChannel::KeepAliveAction;
    constexpr int64_t kMs = 1000000;
    constexpr int64_t kNow = 1000000 * kMs;
    const auto interval = TcpChannel::kKeepAliveInterval;

    struct Case
    {
        const char* name;
        bool pong_received;
        int64_t since_tick_ms;  // -1: no tick yet.
        int64_t since_read_ms;  // -1: nothing read yet.
        Action expected;
    } const cases[] = {
        { "answered", true, 30000, -1, Action::PING },
        { "first tick", true, -1, -1, Action::PING },
        { "slept", false, 65001, 70000, Action::PING_AFTER_SLEEP },
        { "just not slept", false, 65000, 40000, Action::TIMEOUT },
        { "overdue, data lately", false, 30000, 29999, Action::PING_AGAIN },
        { "overdue, data too old", false, 30000, 30000, Action::TIMEOUT },
        { "overdue, never data", false, 30000, -1, Action::TIMEOUT },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int64_t tick = c.since_tick_ms < 0 ? 0 : kNow - c.since_tick_ms * kMs;
        const int64_t read = c.since_read_ms < 0 ? 0 : kNow - c.since_read_ms * kMs;
        EXPECT_EQ(TcpChannel::keepAliveAction(c.pong_received, kNow, tick, read, interval),
                  c.expected);
    }
}

// Looked up by name before anything in this test names the types, as a queued connection or a
// log line may do before the first channel exists.
TEST(ChannelMetaTypesTest, EnumsAreKnownByTheirQualifiedNamesFromTheStart)
{
    const char* const names[] = {
        "base::TcpChannel::ErrorCode",
        "base::Authenticator::State",
        "base::Authenticator::ErrorCode",
        "base::MessageEncryptor::Type",
        "base::MessageDecryptor::Type",
    };
    std::vector<QMetaType> by_name;
    for (const char* name : names)
        by_name.push_back(QMetaType::fromName(name));

    const QMetaType expected[] = {
        QMetaType::fromType<TcpChannel::ErrorCode>(),
        QMetaType::fromType<Authenticator::State>(),
        QMetaType::fromType<Authenticator::ErrorCode>(),
        QMetaType::fromType<MessageEncryptor::Type>(),
        QMetaType::fromType<MessageDecryptor::Type>(),
    };
    ASSERT_EQ(std::size(expected), std::size(names));
    for (size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(by_name[i], expected[i]) << names[i];
}

} // namespace
} // namespace base
