#include "base/net/tcp_server.h"

#include "base/crypto/key_pair.h"
#include "base/net/tcp_channel.h"
#include "base/net/tcp_test_util.h"
#include "base/peer/client_authenticator.h"
#include "base/peer/user.h"
#include "base/peer/user_list.h"
#include "base/testing/test_support.h"

#include <gtest/gtest.h>

#include <atomic>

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

TEST_F(TcpServerFixture, AnonymousAccessWithoutSessionTypesStopsAccepting)
{
    server_thread_.run([&] {
        server_->setPrivateKey(KeyPair::create(KeyPair::Type::X25519).privateKey());
        server_->setAnonymousAccess(TcpServer::AnonymousAccess::ENABLE, 0);
        ASSERT_TRUE(server_->start(0, "127.0.0.1"));
        port_ = server_->localPort();
    });
    connectClient("127.0.0.1", "Secret123");
    ASSERT_TRUE(waitUntil([&] { return client_errors_ == 1; }));
    EXPECT_EQ(last_client_error_.load(), TcpChannel::ErrorCode::REMOTE_HOST_CLOSED);
    EXPECT_EQ(ready_count_, 0);
}

} // namespace
} // namespace base
