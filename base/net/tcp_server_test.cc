#include "base/net/tcp_server.h"

#include "base/crypto/key_pair.h"
#include "base/crypto/scoped_log_capture.h"
#include "base/logging.h"
#include "base/net/tcp_channel.h"
#include "base/net/tcp_test_util.h"
#include "base/peer/client_authenticator.h"
#include "base/peer/user.h"
#include "base/peer/user_list.h"
#include "base/testing/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace base {
namespace {

using testing::WorkerThread;
using testing::waitUntil;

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
    int connectClient(const QString& address, const QString& password)
    {
        const int index = static_cast<int>(clients_.size());
        client_thread_.run([&] {
            auto* authenticator = new ClientAuthenticator();
            authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
            authenticator->setUserName("alice");
            authenticator->setPassword(password);
            authenticator->setSessionType(1);
            TcpChannel* channel = new TcpChannel(authenticator);
            QObject::connect(channel, &TcpChannel::sig_authenticated, channel,
                             [this] { ++client_authenticated_; });
            QObject::connect(channel, &TcpChannel::sig_errorOccurred, channel,
                             [this](TcpChannel::ErrorCode code) {
                                 last_client_error_ = code;
                                 ++client_errors_;
                             });
            channel->connectTo(address, port_);
            clients_.append(channel);
        });
        return index;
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
    std::atomic<int> client_authenticated_{ 0 };
    std::atomic<int> client_errors_{ 0 };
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
    server_thread_.run([&] {
        // Anonymous access needs a key first, and at least one session type.
        EXPECT_FALSE(server_->setAnonymousAccess(TcpServer::AnonymousAccess::ENABLE, 4));
        EXPECT_FALSE(server_->setPrivateKey(QByteArray(31, 'k')));
        EXPECT_TRUE(server_->setPrivateKey(key));
        EXPECT_FALSE(server_->setAnonymousAccess(TcpServer::AnonymousAccess::ENABLE, 0));
        EXPECT_TRUE(server_->setAnonymousAccess(TcpServer::AnonymousAccess::ENABLE, 4));
        // Dropping the key would leave anonymous access without one.
        EXPECT_FALSE(server_->setPrivateKey(QByteArray()));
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

TEST_F(TcpServerFixture, ConnectionsPastAHandshakeCapAreClosedAtOnce)
{
    // All test connections come from 127.0.0.1, so each cap is tried on its own.
    struct Case
    {
        const char* name;
        int total;
        int per_address;
    } const cases[] = { { "per address", 100, 3 }, { "in total", 3, 100 } };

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
            server_->setHandshakeLimitsForTesting(c.total, c.per_address);
            ASSERT_TRUE(server_->start(0, "127.0.0.1"));
            port_ = server_->localPort();
        });

        // Three silent connections fill the cap; the server closes the fourth without a word.
        std::vector<std::unique_ptr<testing::RawClient>> idle;
        for (int i = 0; i < 3; ++i)
        {
            idle.push_back(std::make_unique<testing::RawClient>(port_));
            ASSERT_TRUE(idle.back()->connected());
        }
        testing::RawClient fourth(port_);
        ASSERT_TRUE(fourth.connected());
        EXPECT_TRUE(fourth.waitClosed());

        // Once a silent one leaves, a real client gets in (as soon as the server has seen it
        // go; until then the cap still closes newcomers).
        idle.front().reset();
        const int before = ready_count_;
        for (int attempt = 0; attempt < 50 && ready_count_ == before; ++attempt)
        {
            const int errors = client_errors_;
            connectClient("127.0.0.1", "Secret123");
            ASSERT_TRUE(waitUntil([&] { return ready_count_ > before || client_errors_ > errors; }));
        }
        EXPECT_EQ(ready_count_, before + 1);
    }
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
