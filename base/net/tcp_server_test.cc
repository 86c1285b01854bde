#include "base/net/tcp_server.h"

#include "base/asio_event_dispatcher.h"
#include "base/crypto/key_pair.h"
#include "base/crypto/scoped_log_capture.h"
#include "base/logging.h"
#include "base/net/own_sockets.h"
#include "base/net/tcp_channel.h"
#include "base/net/tcp_frame.h"
#include "base/net/tcp_test_util.h"
#include "base/peer/client_authenticator.h"
#include "base/peer/user.h"
#include "base/peer/user_list.h"
#include "base/proto_helpers.h"
#include "base/testing/file_log.h"
#include "base/testing/test_support.h"
#include "proto/key_exchange.pb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <future>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace base {
namespace {

using testing::WorkerThread;
using testing::waitUntil;

// A peer that speaks the first, unencrypted messages of a password login from a plain blocking
// socket, and then may leave the exchange half done.
class HalfHandshakePeer
{
public:
    // |source|: the loopback address to connect from; the system's choice when null.
    explicit HalfHandshakePeer(uint16_t port, const char* source = nullptr)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return;
        if (source)
        {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, source, &local.sin_addr);
            if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
            {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~HalfHandshakePeer() { close(); }

    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    bool sendHello()
    {
        proto::key_exchange::ClientHello hello;
        hello.set_encryption(proto::key_exchange::ENCRYPTION_CHACHA20_POLY1305);
        hello.set_identify(proto::key_exchange::IDENTIFY_SRP);
        return sendMessage(hello);
    }

    bool sendIdentify(const QString& name)
    {
        proto::key_exchange::SrpIdentify identify;
        identify.set_username(name.toStdString());
        return sendMessage(identify);
    }

    // A key exchange of the client's own making: the server answers it with the session
    // challenge, sealed with a key that no password opens, so leaving then is a failed login.
    bool sendClientKeyExchange()
    {
        proto::key_exchange::SrpClientKeyExchange exchange;
        exchange.set_a(std::string(1, '\x02'));
        exchange.set_iv(std::string(12, '\x01'));
        return sendMessage(exchange);
    }

    // Reads one whole frame within |timeout_ms|; empty on time-out or when the peer closed.
    QByteArray readFrame(int timeout_ms = 10000)
    {
        uint32_t size = 0;
        for (int i = 0; i < 4; ++i)
        {
            uint8_t byte = 0;
            if (!readExactly(&byte, 1, timeout_ms))
                return {};
            size |= static_cast<uint32_t>(i == 3 ? byte : (byte & 0x7F)) << (7 * i);
            if (i < 3 && !(byte & 0x80))
                break;
        }
        QByteArray payload(static_cast<qsizetype>(size), 0);
        if (size == 0 || !readExactly(payload.data(), size, timeout_ms))
            return {};
        return payload;
    }

    // Whether the server has sent something (or closed) by now; waits for nothing.
    bool hasAnswer() const
    {
        pollfd entry{ fd_, POLLIN, 0 };
        return poll(&entry, 1, 0) == 1;
    }

    bool isOpen() const { return fd_ >= 0; }

    bool sendBytes(const QByteArray& bytes)
    {
        return fd_ >= 0 && ::send(fd_, bytes.constData(), static_cast<size_t>(bytes.size()),
                                  MSG_NOSIGNAL) == bytes.size();
    }

    // Whether the server has closed the connection by now; waits for nothing.
    bool closedByServer() const
    {
        char byte = 0;
        const ssize_t count = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    bool sendMessage(const google::protobuf::MessageLite& message)
    {
        const QByteArray payload = protoToBytes(message);
        QByteArray frame;
        TcpFrame::appendSizeField(static_cast<uint32_t>(payload.size()), &frame);
        frame += payload;
        return fd_ >= 0 && ::send(fd_, frame.constData(), static_cast<size_t>(frame.size()),
                                  MSG_NOSIGNAL) == frame.size();
    }

    bool readExactly(void* data, size_t size, int timeout_ms)
    {
        auto* bytes = static_cast<char*>(data);
        while (size > 0)
        {
            pollfd entry{ fd_, POLLIN, 0 };
            if (poll(&entry, 1, timeout_ms) != 1)
                return false;
            const ssize_t count = ::recv(fd_, bytes, size, 0);
            if (count <= 0)
                return false;
            bytes += count;
            size -= static_cast<size_t>(count);
        }
        return true;
    }

    int fd_ = -1;
};

TEST(TcpServerTest, ListenInterfaceTexts)
{
    struct Case
    {
        const char* text;
        bool valid;
    } const cases[] = {
        { "", true }, { "::1", true }, { "127.0.0.1", true }, { "0.0.0.0", true },
        { "localhost", false }, { "127.0.0.1:80", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TcpServer::isValidListenInterface(c.text), c.valid);
    }
}

TEST(TcpServerTest, StartReportsWhetherItListens)
{
    WorkerThread thread;
    thread.run([] {
        TcpServer server;
        EXPECT_FALSE(server.start(0, "localhost"));
        EXPECT_EQ(server.localPort(), 0);

        ASSERT_TRUE(server.start(0, "127.0.0.1"));
        const uint16_t port = server.localPort();
        EXPECT_NE(port, 0);
        // A second start changes nothing.
        EXPECT_FALSE(server.start(0, "127.0.0.1"));
        EXPECT_EQ(server.localPort(), port);

        // The port is taken: another server cannot listen on it.
        TcpServer other;
        EXPECT_FALSE(other.start(port, "127.0.0.1"));

        server.stop();
        EXPECT_EQ(server.localPort(), 0);
        EXPECT_TRUE(server.start(0, QString()));
        server.stop();
    });
}

// A server on one thread; clients connect from another and report what happened.
class TcpServerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server_thread_.run([&] {
            auto users = std::make_shared<UserList>();
            User alice = User::create("alice", "Secret123");
            alice.sessions = 1;
            alice.flags = User::FLAG_ENABLED;
            users->add(alice);
            User bob = User::create("bob", "Other456");
            bob.sessions = 1;
            bob.flags = User::FLAG_ENABLED;
            users->add(bob);
            users_ = users;
            server_ = new TcpServer();
            server_->setUserList(users);
            QObject::connect(server_, &TcpServer::sig_newConnection, server_, [this] {
                while (server_->hasPendingConnections())
                {
                    TcpChannel* channel = server_->nextPendingConnection();
                    peer_addresses_.append(channel->peerAddress());
                    ready_.append(channel);
                    ++ready_count_;
                }
            });
        });
    }

    void TearDown() override
    {
        client_thread_.run([&] { qDeleteAll(clients_); });
        server_thread_.run([&] {
            qDeleteAll(ready_);
            delete server_;
            users_.reset();
        });
    }

    // Starts a client; returns its index.
    int connectClient(const QString& address, const QString& password,
                      const QString& user = QStringLiteral("alice"))
    {
        const int index = static_cast<int>(clients_.size());
        client_thread_.run([&] {
            TcpChannel* channel = new TcpChannel(makeAuthenticator(user, password));
            track(channel);
            channel->connectTo(address, port_);
        });
        return index;
    }

    static ClientAuthenticator* makeAuthenticator(const QString& user, const QString& password)
    {
        auto* authenticator = new ClientAuthenticator();
        authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
        authenticator->setUserName(user);
        authenticator->setPassword(password);
        authenticator->setSessionType(1);
        return authenticator;
    }

    // Counts what becomes of |channel| (client thread). An error ending is counted in
    // |answered_wrong_| when the server's key-bound answer did not open (a wrong password that
    // got its answer) and in |closed_unanswered_| otherwise (the server closed it first).
    void track(TcpChannel* channel)
    {
        QObject::connect(channel, &TcpChannel::sig_authenticated, channel, [this, channel] {
            ++client_authenticated_;
            authenticated_clients_.append(channel);
        });
        QObject::connect(channel, &TcpChannel::sig_errorOccurred, channel,
                         [this](TcpChannel::ErrorCode code) {
                             if (code == TcpChannel::ErrorCode::ACCESS_DENIED)
                                 ++answered_wrong_;
                             else
                                 ++closed_unanswered_;
                             last_client_error_ = code;
                             ++client_errors_;
                         });
        clients_.append(channel);
    }

    // Starts a password login from the loopback address |source| (a network of its own for each
    // a.b.c of 127.a.b.c); returns its index.
    int connectClientFrom(const char* source, const QString& password,
                          const QString& user = QStringLiteral("alice"))
    {
        const int index = static_cast<int>(clients_.size());
        client_thread_.run([&] {
            asio::ip::tcp::socket socket(AsioEventDispatcher::currentIoContext());
            std::error_code error;
            socket.open(asio::ip::tcp::v4(), error);
            if (!error)
                socket.bind({ asio::ip::make_address(source), 0 }, error);
            if (!error)
                socket.connect({ asio::ip::make_address("127.0.0.1"), port_ }, error);
            if (error)
            {
                ADD_FAILURE() << "Could not connect from " << source << ": " << error.message();
                clients_.append(nullptr);
                return;
            }
            TcpChannel* channel =
                new TcpChannel(std::move(socket), makeAuthenticator(user, password));
            track(channel);
            channel->doAuthentication();
        });
        return index;
    }

    // Starts the server with the accounts of kKnownNameAccounts alone.
    void startWithKnownNameAccounts();

    // Whether client |index| has authenticated by now.
    bool isAuthenticated(int index)
    {
        bool result = false;
        client_thread_.run([&] {
            result = clients_[index] && authenticated_clients_.contains(clients_[index]);
        });
        return result;
    }

    WorkerThread server_thread_;
    WorkerThread client_thread_;
    std::shared_ptr<const UserListBase> users_;
    TcpServer* server_ = nullptr;
    uint16_t port_ = 0;
    QList<TcpChannel*> ready_;
    QStringList peer_addresses_;
    std::atomic<int> ready_count_{ 0 };
    QList<TcpChannel*> clients_;
    QList<TcpChannel*> authenticated_clients_;  // Client thread only.
    std::atomic<int> client_authenticated_{ 0 };
    std::atomic<int> client_errors_{ 0 };
    std::atomic<int> answered_wrong_{ 0 };
    std::atomic<int> closed_unanswered_{ 0 };
    std::atomic<TcpChannel::ErrorCode> last_client_error_{ TcpChannel::ErrorCode::SUCCESS };
};

TEST_F(TcpServerFixture, DualStackReportsIpv4PeersInDottedForm)
{
    server_thread_.run([&] {
        ASSERT_TRUE(server_->start(0, QString()));
        port_ = server_->localPort();
    });
    connectClient("127.0.0.1", "Secret123");
    ASSERT_TRUE(waitUntil([&] { return ready_count_ == 1; }));
    server_thread_.run([&] { EXPECT_EQ(peer_addresses_, QStringList{ "127.0.0.1" }); });
}

// A listening server counts as one of the process's own ports; a connection from a socket the
// process opened for a client's port forwarding is closed before a byte of the handshake, from
// whatever address of this machine it comes.
TEST_F(TcpServerFixture, ConnectionFromAForwardingSocketIsClosedAtOnce)
{
    server_thread_.run([&] {
        ASSERT_TRUE(server_->start(0, QString()));
        port_ = server_->localPort();
    });
    EXPECT_TRUE(own_sockets::isListenerPort(port_));
    const asio::ip::address loopback = asio::ip::make_address("127.0.0.1");
    EXPECT_TRUE(own_sockets::isOwnListener({ loopback, port_ }));
    EXPECT_TRUE(own_sockets::isOwnListener({ asio::ip::make_address("::ffff:127.0.0.1"), port_ }));
    EXPECT_TRUE(own_sockets::isOwnListener({ asio::ip::make_address("0.0.0.0"), port_ }));
    EXPECT_TRUE(own_sockets::isOwnListener({ asio::ip::make_address("::"), port_ }));
    EXPECT_FALSE(own_sockets::isOwnListener({ asio::ip::make_address("192.0.2.7"), port_ }));

    for (const char* source : { "127.0.0.1", "127.0.0.2" })
    {
        SCOPED_TRACE(source);
        HalfHandshakePeer plain(port_, source);
        ASSERT_TRUE(plain.isOpen());
        // A peer of another process's port is served: it gets its handshake answer.
        ASSERT_TRUE(plain.sendHello());

        // The same, from a socket registered as forwarding.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, source, &local.sin_addr);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
        socklen_t length = sizeof(local);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length), 0);
        const uint16_t forwarding_port = ntohs(local.sin_port);
        own_sockets::addForwarding(forwarding_port);
        EXPECT_TRUE(own_sockets::isForwardingPeer({ asio::ip::make_address(source), forwarding_port }));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

        EXPECT_TRUE(waitUntil([&] {
            char byte = 0;
            return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
        }));
        EXPECT_FALSE(plain.closedByServer());
        own_sockets::removeForwarding(forwarding_port);
        EXPECT_FALSE(own_sockets::isForwardingPeer({ asio::ip::make_address(source), forwarding_port }));
        ::close(fd);
    }

    server_thread_.run([&] { server_->stop(); });
    EXPECT_FALSE(own_sockets::isListenerPort(port_));
}

TEST_F(TcpServerFixture, FailedAuthenticationIsNeverHandedOut)
{
    server_thread_.run([&] {
        ASSERT_TRUE(server_->start(0, "127.0.0.1"));
        port_ = server_->localPort();
    });
    connectClient("127.0.0.1", "wrong");
    ASSERT_TRUE(waitUntil([&] { return client_errors_ == 1; }));
    EXPECT_EQ(last_client_error_.load(), TcpChannel::ErrorCode::ACCESS_DENIED);

    // A good client after it is served, and it is the only one handed out.
    connectClient("127.0.0.1", "Secret123");
    ASSERT_TRUE(waitUntil([&] { return ready_count_ == 1 && client_authenticated_ == 1; }));
    server_thread_.run([&] {
        EXPECT_FALSE(server_->hasPendingConnections());
        EXPECT_EQ(server_->nextPendingConnection(), nullptr);
    });
    EXPECT_EQ(client_authenticated_, 1);
}

TEST_F(TcpServerFixture, InconsistentAnonymousSettingsAreRefusedAndAcceptingGoesOn)
{
    const QByteArray key = KeyPair::create(KeyPair::Type::X25519).privateKey();
    const QString no_key = QStringLiteral("When anonymous access is enabled, a private key must be installed");
    const QString no_types = QStringLiteral(
        "When anonymous access is enabled, there must be at least one session for anonymous access");
    // Anonymous access needs a key first, and at least one session type.
    {
        ScopedLogCapture log;
        server_thread_.run(
            [&] { EXPECT_FALSE(server_->setAnonymousAccess(TcpServer::AnonymousAccess::ENABLE, 4)); });
        EXPECT_TRUE(log.contains(no_key));
    }
    {
        ScopedLogCapture log;
        server_thread_.run([&] {
            EXPECT_FALSE(server_->setPrivateKey(QByteArray(31, 'k')));
            EXPECT_TRUE(server_->setPrivateKey(key));
            EXPECT_FALSE(server_->setAnonymousAccess(TcpServer::AnonymousAccess::ENABLE, 0));
        });
        EXPECT_TRUE(log.contains(no_types));
    }
    // Dropping the key would leave anonymous access without one.
    {
        ScopedLogCapture log;
        server_thread_.run([&] {
            EXPECT_TRUE(server_->setAnonymousAccess(TcpServer::AnonymousAccess::ENABLE, 4));
            EXPECT_FALSE(server_->setPrivateKey(QByteArray()));
        });
        EXPECT_TRUE(log.contains(no_key));
    }
    server_thread_.run([&] {
        EXPECT_TRUE(server_->setAnonymousAccess(TcpServer::AnonymousAccess::DISABLE, 4));
        ASSERT_TRUE(server_->start(0, "127.0.0.1"));
        port_ = server_->localPort();
    });

    // Refused settings changed nothing: password logins keep working, one after the other.
    for (int i = 1; i <= 2; ++i)
    {
        connectClient("127.0.0.1", "Secret123");
        ASSERT_TRUE(waitUntil([&] { return ready_count_ == i || client_errors_ > 0; }));
        EXPECT_EQ(client_errors_, 0);
    }
}

// Idle connections cannot hold the handshake slots: past a cap the one of its group (address,
// network or all) that has come least far, the oldest of those, gives way to the newcomer.
TEST_F(TcpServerFixture, IdleConnectionsAtAHandshakeCapGiveWayToNewcomers)
{
    struct Case
    {
        const char* name;
        int total;
        int per_address;
        int per_network;
        const char* flood_source;  // The idle flood comes from here; the real client from .1.
    } const cases[] = {
        { "per address", 100, 3, 100, "127.0.0.1" },
        { "per network", 100, 100, 3, "127.0.0.2" },
        { "in total", 3, 100, 100, "127.0.0.2" },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        server_thread_.run([&] {
            // A fresh server per case: the old one takes its handshakes with it.
            TcpServer* server = new TcpServer();
            server->setUserList(users_);
            QObject::connect(server, &TcpServer::sig_newConnection, server,
                             [this] { ++ready_count_; });
            delete server_;
            server_ = server;
            server_->setHandshakeLimitsForTesting(c.total, c.per_address, c.per_network);
            ASSERT_TRUE(server_->start(0, "127.0.0.1"));
            port_ = server_->localPort();
        });

        // Three silent connections fill the cap; a fourth pushes the oldest out.
        std::vector<std::unique_ptr<testing::RawClient>> idle;
        for (int i = 0; i < 4; ++i)
        {
            idle.push_back(std::make_unique<testing::RawClient>(port_, c.flood_source));
            ASSERT_TRUE(idle.back()->connected());
        }
        EXPECT_TRUE(idle.front()->waitClosed());
        EXPECT_FALSE(idle.back()->waitClosed(std::chrono::milliseconds(200)));

        // A real client gets in while the idle ones stay.
        const int before = ready_count_;
        connectClient("127.0.0.1", "Secret123");
        ASSERT_TRUE(waitUntil([&] { return ready_count_ > before || client_errors_ > 0; }));
        EXPECT_EQ(ready_count_, before + 1);
        EXPECT_EQ(client_errors_, 0);
    }
}

// A connection must bring its first message soon and finish its handshake within a bound that
// nothing it sends renews.
TEST_F(TcpServerFixture, HandshakeSlotsTimeOutWhateverThePeerSends)
{
    server_thread_.run([&] {
        server_->setHandshakeTimeoutsForTesting(std::chrono::milliseconds(400),
                                                std::chrono::milliseconds(1500));
        ASSERT_TRUE(server_->start(0, "127.0.0.1"));
        port_ = server_->localPort();
    });

    // Silent: closed at the first-message time-out.
    testing::RawClient silent(port_);
    ASSERT_TRUE(silent.connected());
    EXPECT_TRUE(silent.waitClosed(std::chrono::seconds(5)));

    // A peer that keeps pinging (and so is never idle) is closed at the whole bound all the same.
    testing::RawClient pinging(port_);
    ASSERT_TRUE(pinging.connected());
    const std::vector<uint8_t> ping = { 0x00, 0x01, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
                                        1, 2, 3, 4 };
    bool closed = false;
    for (int i = 0; i < 50 && !closed; ++i)
    {
        pinging.write(ping);
        closed = pinging.waitClosed(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(closed);
}

// Before any key exchange a peer may announce a 7 MiB frame and then send nothing more; the
// server must not hold (or wait for) more than a handshake-sized frame.
TEST_F(TcpServerFixture, PreAuthFrameLargerThanAHandshakeMessageIsRefusedAtOnce)
{
    server_thread_.run([&] {
        ASSERT_TRUE(server_->start(0, "127.0.0.1"));
        port_ = server_->localPort();
    });

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
    } const cases[] = {
        // 7 MiB, the largest frame after authentication, and a few of its bytes.
        { "7 MiB frame", { 0x80, 0x80, 0xC0, 0x03, 1, 2, 3 } },
        // One byte over 64 KiB.
        { "64 KiB + 1 frame", { 0x81, 0x80, 0x04, 1 } },
        // A 7 MiB keep-alive.
        { "7 MiB service frame", { 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x70, 0x00 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testing::RawClient hostile(port_);
        ASSERT_TRUE(hostile.connected());
        ASSERT_TRUE(hostile.write(c.bytes));
        EXPECT_TRUE(hostile.waitClosed(std::chrono::seconds(5)));
    }

    // Honest logins are handshake-sized and get in.
    connectClient("127.0.0.1", "Secret123");
    ASSERT_TRUE(waitUntil([&] { return ready_count_ == 1; }));
}

// A guesser of one account is slowed (its answers wait, right password or not) while other
// accounts log in as fast as before.
TEST_F(TcpServerFixture, PasswordGuessingIsSlowedForTheGuessedAccountOnly)
{
    server_thread_.run([&] {
        // Three free failures, then a wait far longer than any login here takes.
        server_->loginThrottle()->setLimitsForTesting(3, std::chrono::seconds(4));
        ASSERT_TRUE(server_->start(0, "127.0.0.1"));
        port_ = server_->localPort();
    });

    // One more than needed: the server counts a failure when it has closed its end.
    for (int i = 1; i <= 5; ++i)
    {
        connectClient("127.0.0.1", "wrong");
        ASSERT_TRUE(waitUntil([&] { return client_errors_ == i; }));
    }

    // The right password for the guessed account now waits its turn; another account from another
    // client does not.
    const int alice = connectClient("127.0.0.1", "Secret123");
    const int bob = connectClient("127.0.0.1", "Other456", "bob");
    ASSERT_TRUE(waitUntil([&] { return client_authenticated_ == 1; }));
    client_thread_.run([&] {
        ASSERT_EQ(authenticated_clients_.size(), 1);
        EXPECT_EQ(authenticated_clients_[0], clients_[bob]);
    });

    // The answer is late, not an error: the right password gets in.
    ASSERT_TRUE(waitUntil([&] { return client_authenticated_ == 2; }, std::chrono::seconds(20)));
    client_thread_.run([&] { EXPECT_EQ(authenticated_clients_[1], clients_[alice]); });
    EXPECT_EQ(client_errors_, 5);
}

// Accounts whose names strangers know: a host account, the host's one-time account (every
// client of the host knows its name) and a router's administrator.
struct KnownNameAccount
{
    const char* name;
    const char* password;
};
constexpr KnownNameAccount kKnownNameAccounts[] = {
    { "alice", "Secret123" },
    { "#1234", "k3v9qa" },
    { "admin", "Admin789" },
};

void TcpServerFixture::startWithKnownNameAccounts()
{
    server_thread_.run([&] {
        auto users = std::make_shared<UserList>();
        for (const KnownNameAccount& account : kKnownNameAccounts)
        {
            User user = User::create(account.name, account.password);
            user.sessions = 1;
            user.flags = User::FLAG_ENABLED;
            users->add(user);
        }
        users_ = users;
        server_->setUserList(users);
        ASSERT_TRUE(server_->start(0, "127.0.0.1"));
        port_ = server_->localPort();
    });
}

// Strangers who guess at an account from networks of their own, and then start logins and leave
// before the answer, do not keep its owner out: her right password from a network without
// failures gets in, and well within the handshake bound (with the limits as shipped). Cases: a
// host account, the host's one-time account (whose name every client of the host knows) and a
// router's administrator.
TEST_F(TcpServerFixture, OwnerLogsInWhileStrangersGuessFromOtherNetworks)
{
    const auto& cases = kKnownNameAccounts;
    startWithKnownNameAccounts();

    for (const KnownNameAccount& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);

        // Five wrong passwords from one network, then ten at once from ten others.
        for (int i = 0; i < 5; ++i)
        {
            const int errors = client_errors_;
            connectClientFrom("127.0.1.1", "wrong", name);
            ASSERT_TRUE(waitUntil([&] { return client_errors_ == errors + 1; }, std::chrono::seconds(40)));
        }
        const int errors = client_errors_;
        for (int i = 0; i < 10; ++i)
            connectClientFrom(qPrintable(QStringLiteral("127.0.%1.1").arg(2 + i)), "wrong", name);
        ASSERT_TRUE(waitUntil([&] { return client_errors_ == errors + 10; }, std::chrono::seconds(60)));

        // Thirty logins that name the account and leave within a second, answered or not.
        std::vector<std::unique_ptr<HalfHandshakePeer>> leavers;
        for (int i = 0; i < 30; ++i)
        {
            leavers.push_back(std::make_unique<HalfHandshakePeer>(
                port_, i % 2 ? "127.0.1.1" : "127.0.2.1"));
            ASSERT_TRUE(leavers.back()->isOpen());
            ASSERT_TRUE(leavers.back()->sendHello());
            ASSERT_FALSE(leavers.back()->readFrame().isEmpty());
            ASSERT_TRUE(leavers.back()->sendIdentify(name));
        }
        waitUntil([&] {
            return std::all_of(leavers.begin(), leavers.end(),
                               [](const auto& peer) { return peer->hasAnswer(); });
        }, std::chrono::seconds(1));
        leavers.clear();

        // The owner, from a network that has not failed. The old throttle held her answer
        // behind every one of the strangers' logins, past the handshake bound.
        const auto start = std::chrono::steady_clock::now();
        const int owner = connectClientFrom("127.0.0.1", c.password, name);
        const int before = client_errors_;
        ASSERT_TRUE(waitUntil([&] { return isAuthenticated(owner) || client_errors_ > before; },
                              TcpServer::kHandshakeTimeout * 2));
        EXPECT_TRUE(isAuthenticated(owner));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        RecordProperty(std::string("owner_login_ms_") + (c.name[0] == '#' ? "one_time" : c.name),
                       static_cast<int>(took.count()));
        EXPECT_LT(took, TcpServer::kHandshakeTimeout);
    }
}

// One wrong guess at |name| from |source|, as a scripted peer makes it: true when the server
// answered it (it then counts as a failed login), false when the server closed it unanswered.
bool guessOnce(uint16_t port, const char* source, const QString& name)
{
    HalfHandshakePeer peer(port, source);
    if (!peer.isOpen() || !peer.sendHello() || peer.readFrame().isEmpty() || !peer.sendIdentify(name))
        return false;
    if (peer.readFrame(20000).isEmpty())
        return false;
    return peer.sendClientKeyExchange() && !peer.readFrame(20000).isEmpty();
}

// The loopback address of network |index| (each a /24 of its own, none in 127.0.0.0/24).
std::string freshSource(int index)
{
    return "127." + std::to_string(1 + index / 256) + "." + std::to_string(index % 256) + ".1";
}

// Strangers who know an account's name fail at it from 21 networks, then four of them keep
// logins going, each from a /24 never used for that name before (a new one after every answered
// guess). The owner, from the address where she logged in before, gets in every time meanwhile,
// and the strangers together still get fewer than one answered guess a second. Cases: a host
// account, the host's one-time account (every client of the host knows its name) and a router's
// administrator.
TEST_F(TcpServerFixture, OwnerIsAnsweredWhileStrangersGuessFromFreshNetworks)
{
    const auto& cases = kKnownNameAccounts;
    startWithKnownNameAccounts();

    std::atomic<int> next_network{ 0 };
    for (const KnownNameAccount& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);

        const int first = connectClientFrom("127.0.0.1", c.password, name);
        ASSERT_TRUE(waitUntil([&] { return isAuthenticated(first); }, std::chrono::seconds(30)));

        for (int i = 0; i <= LoginThrottle::kSharedFreeFailures; ++i)
            ASSERT_TRUE(guessOnce(port_, freshSource(next_network++).c_str(), name));

        std::atomic<bool> stop{ false };
        std::atomic<int> answered{ 0 };
        std::atomic<int> refused{ 0 };
        std::vector<std::thread> strangers;
        const auto attack_start = std::chrono::steady_clock::now();
        for (int t = 0; t < 4; ++t)
        {
            strangers.emplace_back([&] {
                std::string source = freshSource(next_network++);
                while (!stop)
                {
                    if (guessOnce(port_, source.c_str(), name))
                    {
                        ++answered;
                        source = freshSource(next_network++);
                    }
                    else
                    {
                        ++refused;
                        // About 25 tries a second each, as fast as the attacker.
                        std::this_thread::sleep_for(std::chrono::milliseconds(40));
                    }
                }
            });
        }

        int owner_in = 0;
        std::chrono::milliseconds slowest(0);
        for (int i = 0; i < 10; ++i)
        {
            const auto start = std::chrono::steady_clock::now();
            const int errors = client_errors_;
            const int owner = connectClientFrom("127.0.0.1", c.password, name);
            waitUntil([&] { return isAuthenticated(owner) || client_errors_ > errors; },
                      TcpServer::kHandshakeTimeout * 2);
            slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start));
            owner_in += isAuthenticated(owner) ? 1 : 0;
        }
        stop = true;
        for (std::thread& stranger : strangers)
            stranger.join();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - attack_start).count();

        const std::string suffix = c.name[0] == '#' ? "one_time" : c.name;
        RecordProperty("owner_slowest_ms_" + suffix, static_cast<int>(slowest.count()));
        RecordProperty("stranger_answers_" + suffix, answered.load());
        RecordProperty("stranger_refusals_" + suffix, refused.load());
        RecordProperty("attack_ms_" + suffix, static_cast<int>(seconds * 1000));
        EXPECT_EQ(owner_in, 10);
        // The owner's logins wait for nothing of the strangers'; the bound only keeps a loaded
        // machine from failing the test.
        EXPECT_LT(slowest, TcpServer::kHandshakeTimeout);
        EXPECT_LT(answered, 1 + seconds) << answered << " answered in " << seconds << " s";
    }
}

// A stranger on the owner's own network (another local user, or anyone behind the same NAT)
// fails at her account once a minute; the throttle's clock runs a minute ahead after each
// failure. Her right password, started just after one of the stranger's logins, still gets in,
// within the throttle's longest wait.
TEST_F(TcpServerFixture, OwnerIsAnsweredBesideAStrangerOnHerNetwork)
{
    auto ahead = std::make_shared<std::atomic<int64_t>>(0);
    server_thread_.run([&] {
        server_->loginThrottle()->setClockForTesting([ahead] {
            return LoginThrottle::Clock::now() + std::chrono::seconds(ahead->load());
        });
        ASSERT_TRUE(server_->start(0, "127.0.0.1"));
        port_ = server_->localPort();
    });

    const int first = connectClientFrom("127.0.0.1", "Secret123");
    ASSERT_TRUE(waitUntil([&] { return isAuthenticated(first); }, std::chrono::seconds(30)));
    LoginThrottle* throttle = server_->loginThrottle();
    const QString network = QStringLiteral("127.0.0.0/24");
    for (int minute = 0; minute < 25; ++minute)
    {
        ASSERT_TRUE(guessOnce(port_, "127.0.0.1", "alice"));
        ASSERT_TRUE(waitUntil([&] { return throttle->failures("alice", network) == minute + 1; }));
        *ahead += 60;
    }

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        HalfHandshakePeer stranger(port_, "127.0.0.1");
        ASSERT_TRUE(stranger.sendHello());
        ASSERT_FALSE(stranger.readFrame().isEmpty());
        ASSERT_TRUE(stranger.sendIdentify("alice"));

        const auto start = std::chrono::steady_clock::now();
        const int errors = client_errors_;
        const int owner = connectClientFrom("127.0.0.1", "Secret123");
        waitUntil([&] { return isAuthenticated(owner) || client_errors_ > errors; },
                  TcpServer::kHandshakeTimeout * 2);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        RecordProperty("owner_login_ms_" + std::to_string(round), static_cast<int>(took.count()));
        EXPECT_TRUE(isAuthenticated(owner));
        EXPECT_LT(took, LoginThrottle::kMaxWait + std::chrono::seconds(10));

        // The stranger's login fails, and a minute goes by.
        if (!stranger.readFrame(20000).isEmpty() && stranger.sendClientKeyExchange())
            stranger.readFrame(20000);
        stranger.close();
        ASSERT_TRUE(waitUntil([&] { return throttle->failures("alice", network) == 1; }));
        *ahead += 60;
    }
}

// Strangers who connect and leave, or whose logins the throttle refuses, cost the log almost
// nothing: their connections write no lines of their own, only a summary per network with the
// count. (Each such connection wrote over a kilobyte before; at the thousands of connections a
// second that loopback takes, a few minutes filled the disk.)
TEST_F(TcpServerFixture, StrangersConnectingCostTheLogAlmostNothing)
{
    testing::ScopedFileLog file_log;
    server_thread_.run([&] {
        server_->loginThrottle()->setLimitsForTesting(0, std::chrono::seconds(30));
        ASSERT_TRUE(server_->start(0, "127.0.0.1"));
        port_ = server_->localPort();
    });
    auto in_progress = [&] {
        int count = 0;
        server_thread_.run([&] { count = server_->handshakesInProgress(); });
        return count;
    };
    // One failure: every further login as alice from there would wait past the longest wait.
    ASSERT_TRUE(guessOnce(port_, "127.0.0.1", "alice"));
    ASSERT_TRUE(waitUntil([&] {
        return server_->loginThrottle()->failures("alice", "127.0.0.0/24") == 1;
    }));
    const qsizetype before = file_log.contents().size();

    constexpr int kBare = 1000;
    for (int i = 0; i < kBare; ++i)
    {
        // Half from one address, half from networks of their own.
        HalfHandshakePeer peer(port_, i % 2 ? "127.0.0.1" : freshSource(i).c_str());
        ASSERT_TRUE(peer.isOpen());
        if (i % 4 == 1)
            peer.sendHello();
    }
    constexpr int kRefused = 200;
    int refused = 0;
    for (int i = 0; i < kRefused; ++i)
        refused += guessOnce(port_, "127.0.0.1", "alice") ? 0 : 1;
    EXPECT_EQ(refused, kRefused);
    ASSERT_TRUE(waitUntil([&] { return in_progress() == 0; }, std::chrono::seconds(60)));

    const QByteArray added = file_log.contents().mid(before);
    RecordProperty("log_bytes", static_cast<int>(added.size()));
    RecordProperty("log_bytes_per_connection", static_cast<int>(added.size() / (kBare + kRefused)));
    // The summaries: the first end from each network, then a line a minute at most.
    EXPECT_LT(added.size(), 64 * 1024) << added.left(4000).toStdString();
    EXPECT_TRUE(added.contains("that ended before authentication")) << added.left(4000).toStdString();
    EXPECT_FALSE(added.contains("Start authentication"));
}

// Guessers at one account from several networks, each keeping logins in flight, get fewer than
// one answered wrong password a second once their free failures are spent; the logins the
// throttle does not answer are closed at once rather than queued.
TEST_F(TcpServerFixture, GuessersGetLessThanOneAnsweredGuessASecond)
{
    server_thread_.run([&] {
        ASSERT_TRUE(server_->start(0, "127.0.0.1"));
        port_ = server_->localPort();
    });

    constexpr int kNetworks = 6;
    constexpr int kInFlight = 2;  // Per network.
    int started = 0;
    // Keeps kInFlight logins per network going until |until| holds or |max_logins| have started.
    auto attack = [&](const std::function<bool()>& until, int max_logins) {
        for (int round = 0; round < max_logins && !until(); ++round)
        {
            const int in_flight = started - client_errors_ - client_authenticated_;
            if (in_flight < kNetworks * kInFlight)
            {
                connectClientFrom(qPrintable(QStringLiteral("127.0.%1.1").arg(20 + started % kNetworks)),
                                  "wrong");
                ++started;
                continue;
            }
            waitUntil([&] { return started - client_errors_ - client_authenticated_ < kNetworks * kInFlight; },
                      std::chrono::seconds(30));
        }
    };

    // The account's free failures, and the logins already let in meanwhile.
    attack([&] { return answered_wrong_ > LoginThrottle::kSharedFreeFailures; }, 400);
    ASSERT_GT(answered_wrong_, LoginThrottle::kSharedFreeFailures);
    ASSERT_TRUE(waitUntil([&] { return started == client_errors_ + client_authenticated_; },
                          std::chrono::seconds(60)));

    // Then a steady attack: what is answered from here on is the rate.
    const int answered_before = answered_wrong_;
    const int refused_before = closed_unanswered_;
    const auto start = std::chrono::steady_clock::now();
    attack([] { return false; }, 300);
    ASSERT_TRUE(waitUntil([&] { return started == client_errors_ + client_authenticated_; },
                          std::chrono::seconds(60)));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int answered = answered_wrong_ - answered_before;
    RecordProperty("answered_wrong", answered);
    RecordProperty("attack_ms", static_cast<int>(seconds * 1000));
    EXPECT_EQ(client_authenticated_, 0);
    EXPECT_GT(closed_unanswered_ - refused_before, 0);
    // Fewer than one a second, counting one more for the answer that may already wait.
    EXPECT_LT(answered, 1 + seconds) << answered << " answered in " << seconds << " s";
}

// A login that names an account and leaves before its answer gives its place back: logins that
// keep doing so from a network that has failed at the account do not push the next answer
// further and further out (the old throttle gave each of them a step of its own).
TEST_F(TcpServerFixture, AbandonedLoginsGiveTheirPlaceBack)
{
    server_thread_.run([&] {
        server_->loginThrottle()->setLimitsForTesting(0, std::chrono::seconds(3));
        ASSERT_TRUE(server_->start(0, "127.0.0.1"));
        port_ = server_->localPort();
    });

    connectClientFrom("127.0.1.1", "wrong");
    ASSERT_TRUE(waitUntil([&] { return client_errors_ == 1; }));
    ASSERT_EQ(answered_wrong_, 1);

    auto in_progress = [&] {
        int count = 0;
        server_thread_.run([&] { count = server_->handshakesInProgress(); });
        return count;
    };
    for (int i = 1; i <= 10; ++i)
    {
        HalfHandshakePeer leaver(port_, "127.0.1.1");
        ASSERT_TRUE(leaver.isOpen());
        ASSERT_TRUE(leaver.sendHello());
        ASSERT_FALSE(leaver.readFrame().isEmpty());
        ASSERT_TRUE(leaver.sendIdentify("alice"));
        // Gone within a second, before its answer (or just after it).
        leaver.readFrame(1000);
        leaver.close();
        ASSERT_TRUE(waitUntil([&] { return in_progress() == 0; }));
    }

    // The next one from there is answered after at most one step, well within the handshake
    // bound.
    HalfHandshakePeer next(port_, "127.0.1.1");
    ASSERT_TRUE(next.sendHello());
    ASSERT_FALSE(next.readFrame().isEmpty());
    ASSERT_TRUE(next.sendIdentify("alice"));
    EXPECT_FALSE(next.readFrame(20000).isEmpty());
}

// Many honest logins at once from one address: those past the handshake cap are closed to make
// room, and those the handshake pool has no room for are refused, whatever their key exchange had
// come to; none of them counts as a failed login.
TEST_F(TcpServerFixture, HonestLoginsClosedForLoadAreNoFailedLogins)
{
    // The pool's one thread is kept busy until the server has closed a login for load. Left to
    // itself, a client starved of its core connects slower than the pool answers, and no login
    // ever meets the bound.
    auto pool = std::make_shared<HandshakePool>(1, 4, 4);
    struct PoolBlocker
    {
        QObject owner;
        std::shared_ptr<HandshakePool::Receiver> receiver = std::make_shared<HandshakePool::Receiver>(&owner);
        std::promise<void> promise;
        std::shared_future<void> opened = promise.get_future().share();
        bool open = false;

        bool block(HandshakePool* on)
        {
            return on->post(QStringLiteral("blocker"), receiver, [done = opened] { done.wait(); }, [] {});
        }
        void release()
        {
            if (!std::exchange(open, true))
                promise.set_value();
        }
        // The pool's thread no longer reaches |owner| once the receiver is cleared.
        ~PoolBlocker()
        {
            release();
            receiver->clear();
        }
    } blocker;
    ASSERT_TRUE(blocker.block(pool.get()));

    server_thread_.run([&] {
        server_->setHandshakePoolForTesting(pool);
        server_->setHandshakeLimitsForTesting(TcpServer::kMaxHandshakes, 16);
        ASSERT_TRUE(server_->start(0, "127.0.0.1"));
        port_ = server_->localPort();
    });

    constexpr int kLogins = 100;
    for (int i = 0; i < kLogins; ++i)
        connectClientFrom("127.0.0.1", "Secret123");
    ASSERT_TRUE(waitUntil([&] { return client_errors_ > 0; }, std::chrono::seconds(120)));
    blocker.release();
    ASSERT_TRUE(waitUntil([&] { return client_authenticated_ + client_errors_ == kLogins; },
                          std::chrono::seconds(120)));
    EXPECT_GT(client_authenticated_, 0);
    EXPECT_GT(client_errors_, 0);
    // Only the caps closed any: no login was answered as a wrong password.
    EXPECT_EQ(answered_wrong_, 0);
    EXPECT_EQ(server_->loginThrottle()->failures("alice", "127.0.0.0/24"), 0);

    // Logins that have had their answer and are then closed to make room for newer ones (scripted
    // here, so that every one of them is): none counts either.
    server_thread_.run([&] { server_->setHandshakeLimitsForTesting(TcpServer::kMaxHandshakes, 4); });
    std::vector<std::unique_ptr<HalfHandshakePeer>> answered;
    for (int i = 0; i < 12; ++i)
    {
        answered.push_back(std::make_unique<HalfHandshakePeer>(port_));
        ASSERT_TRUE(answered.back()->isOpen());
        ASSERT_TRUE(answered.back()->sendHello());
        ASSERT_FALSE(answered.back()->readFrame().isEmpty());
        ASSERT_TRUE(answered.back()->sendIdentify("alice"));
        ASSERT_FALSE(answered.back()->readFrame().isEmpty());
    }
    // Each newcomer took the place of the oldest of those that had come as far.
    ASSERT_TRUE(waitUntil([&] {
        return std::count_if(answered.begin(), answered.end(),
                             [](const auto& peer) { return peer->closedByServer(); }) == 8;
    }));
    EXPECT_EQ(server_->loginThrottle()->failures("alice", "127.0.0.0/24"), 0);
}

// Each answer to a password login costs the server big-number arithmetic. Logins that stop
// after that answer must not hold up the server's thread: another connection is served while
// their answers are still being worked out, and a real login gets in.
TEST_F(TcpServerFixture, HalfHandshakeFloodDoesNotHoldUpTheServerThread)
{
    server_thread_.run([&] {
        ASSERT_TRUE(server_->start(0, "127.0.0.1"));
        port_ = server_->localPort();
    });

    // Under the per-address cap, so that every one of them stays and is answered.
    constexpr int kFlood = 48;
    std::vector<std::unique_ptr<HalfHandshakePeer>> flood;
    for (int i = 0; i < kFlood; ++i)
    {
        flood.push_back(std::make_unique<HalfHandshakePeer>(port_));
        ASSERT_TRUE(flood.back()->isOpen());
        ASSERT_TRUE(flood.back()->sendHello());
        ASSERT_FALSE(flood.back()->readFrame().isEmpty());
    }

    // Names the server does not know (the costlier answer) and a real one, all at once.
    for (int i = 0; i < kFlood; ++i)
    {
        const QString name = (i % 2) ? QStringLiteral("alice") : QStringLiteral("nobody%1").arg(i);
        ASSERT_TRUE(flood[static_cast<size_t>(i)]->sendIdentify(name));
    }

    // A newcomer's first message is answered before most of the flood has its answer.
    HalfHandshakePeer newcomer(port_);
    ASSERT_TRUE(newcomer.isOpen());
    ASSERT_TRUE(newcomer.sendHello());
    ASSERT_FALSE(newcomer.readFrame(30000).isEmpty());
    const auto answered = std::count_if(flood.begin(), flood.end(),
                                        [](const auto& peer) { return peer->hasAnswer(); });
    EXPECT_LT(answered, kFlood / 2);

    // A real login gets in while the flood holds its connections.
    connectClient("127.0.0.1", "Secret123");
    EXPECT_TRUE(waitUntil([&] { return ready_count_ == 1 || client_errors_ > 0; },
                          std::chrono::seconds(30)));
    EXPECT_EQ(ready_count_, 1);

    // Every flood connection got its answer, none was dropped.
    for (const auto& peer : flood)
        EXPECT_FALSE(peer->readFrame(30000).isEmpty());
    EXPECT_TRUE(waitUntil([] { return HandshakePool::shared()->jobCount() == 0; }));
}

// Frames far larger than any key exchange message, sent all but their last bytes, make the
// server hold what came of them. All pending handshakes share one budget: past it the ones
// holding most are dropped, the others stay, and an honest login still gets in.
TEST_F(TcpServerFixture, UnfinishedLargeFramesOfPendingHandshakesShareOneBudget)
{
    server_thread_.run([&] {
        // The time-outs would close every unfinished connection: far beyond the test, so only
        // the budget closes any, however slowly a loaded machine serves the flood.
        server_->setHandshakeTimeoutsForTesting(std::chrono::minutes(2), std::chrono::minutes(3));
        ASSERT_TRUE(server_->start(0, "127.0.0.1"));
        port_ = server_->localPort();
    });

    // 200 connections from four addresses (under the per-address cap), each holding about
    // 64 KiB: some 12.5 MiB, well over the budget.
    constexpr int kFlood = 200;
    constexpr uint32_t kFrameSize = 65000;
    QByteArray frame;
    TcpFrame::appendSizeField(kFrameSize, &frame);
    frame += QByteArray(60000, 'x');
    const char* const sources[] = { "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5" };
    std::vector<std::unique_ptr<HalfHandshakePeer>> flood;
    for (int i = 0; i < kFlood; ++i)
    {
        flood.push_back(std::make_unique<HalfHandshakePeer>(port_, sources[i % 4]));
        ASSERT_TRUE(flood.back()->isOpen());
        ASSERT_TRUE(flood.back()->sendBytes(frame));
    }

    // About 72 must go.
    constexpr int kMustGo = kFlood - static_cast<int>(TcpServer::kMaxHandshakeBytes / 65536) - 12;
    auto closed = [&flood]() {
        return std::count_if(flood.begin(), flood.end(),
                             [](const auto& peer) { return peer->closedByServer(); });
    };
    waitUntil([&] { return closed() >= kMustGo; }, std::chrono::seconds(60));
    // Given a moment, no more go than the budget asks.
    waitUntil([] { return false; }, std::chrono::milliseconds(500));
    const auto dropped = closed();
    EXPECT_GE(dropped, kMustGo);
    EXPECT_LE(dropped, kFlood / 2);

    connectClient("127.0.0.1", "Secret123");
    EXPECT_TRUE(waitUntil([&] { return ready_count_ == 1 || client_errors_ > 0; }));
    EXPECT_EQ(ready_count_, 1);
}

TEST_F(TcpServerFixture, AcceptingGoesOnAfterTheProcessRanOutOfDescriptors)
{
    server_thread_.run([&] {
        ASSERT_TRUE(server_->start(0, "127.0.0.1"));
        port_ = server_->localPort();
    });

    // One client served first, and the line about to be logged written once: while the table
    // is full, nothing may need a descriptor that earlier work could have set up (the
    // sanitizers' first check of a type opens a pipe).
    connectClient("127.0.0.1", "Secret123");
    ASSERT_TRUE(waitUntil([&] { return ready_count_ == 1 || client_errors_ > 0; }));
    ASSERT_EQ(ready_count_, 1);
    ScopedLogCapture log;
    LOG(ERROR) << "Descriptor table about to be filled:"
               << std::error_code(EMFILE, std::system_category());

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    std::vector<int> fillers;
    int client = -1;
    {
        // Every descriptor but one taken; the last goes to a client socket, so the connection
        // it makes finds the server without a descriptor to accept it with. The table stays
        // full only until the server has reported the failed accept.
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

        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client >= 0)
        {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port_);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            {
                close(client);
                client = -1;
            }
        }
        if (client >= 0)
        {
            waitUntil([&] { return log.contains("Error while accepting connection"); },
                      std::chrono::seconds(10));
        }
        for (int fd : fillers)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &saved);
    }
    ASSERT_GE(client, 0);
    ASSERT_TRUE(log.contains("Error while accepting connection"));

    // Descriptors are free again: the server accepts the waiting socket and a real client
    // after it.
    connectClient("127.0.0.1", "Secret123");
    EXPECT_TRUE(waitUntil([&] { return ready_count_ == 2 || client_errors_ > 0; },
                          std::chrono::seconds(10)));
    EXPECT_EQ(ready_count_, 2);
    EXPECT_EQ(client_errors_, 0);
    close(client);
}

} // namespace
} // namespace base
