// Lifetime of channels whose owner lets go of them while work is still under way: a channel
// deleted in the middle of its connect, an accepted channel moved to another thread by the slot
// that receives it, and such a channel deleted there while its socket is busy on the server's
// thread.

#include "base/net/tcp_channel.h"
#include "base/net/tcp_server.h"
#include "base/net/tcp_test_util.h"
#include "base/peer/client_authenticator.h"
#include "base/peer/user.h"
#include "base/peer/user_list.h"
#include "base/testing/test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

#include <sys/socket.h>

namespace base {
namespace {

using testing::WorkerThread;
using testing::waitUntil;

// Runs the calling thread's event loop for |duration|; used only where no signal tells when the
// awaited work (a name resolution on the resolver's own thread) has run.
void runEventsFor(std::chrono::milliseconds duration)
{
    QDeadlineTimer deadline(duration);
    waitUntil([&] { return deadline.hasExpired(); }, duration + std::chrono::seconds(1));
}

TEST(TcpChannelLifetimeTest, DeletingAChannelWhoseConnectIsPendingIsSafe)
{
    WorkerThread thread;
    thread.run([] {
        asio::io_context io_context;
        // A listener with a full accept queue leaves every further connect waiting for an answer
        // to its SYN, so the channel's connect is reliably still pending when it is deleted.
        asio::ip::tcp::acceptor acceptor(io_context);
        const asio::ip::tcp::endpoint any(asio::ip::make_address("127.0.0.1"), 0);
        acceptor.open(any.protocol());
        acceptor.bind(any);
        acceptor.listen(0);
        const asio::ip::tcp::endpoint target = acceptor.local_endpoint();

        std::vector<std::unique_ptr<asio::ip::tcp::socket>> fillers;
        for (int i = 0; i < 4; ++i)
        {
            auto socket = std::make_unique<asio::ip::tcp::socket>(io_context);
            socket->open(target.protocol());
            socket->non_blocking(true);
            // Started without waiting: the ones past the queue never complete.
            ::connect(socket->native_handle(), target.data(),
                      static_cast<socklen_t>(target.size()));
            fillers.push_back(std::move(socket));
        }

        for (const int wait_ms : { 0, 50, 200 })
        {
            SCOPED_TRACE(wait_ms);
            std::atomic<bool> reported{ false };
            auto* channel = new TcpChannel(new ClientAuthenticator());
            QObject::connect(channel, &TcpChannel::sig_errorOccurred, channel,
                             [&](TcpChannel::ErrorCode) { reported = true; });
            channel->connectTo(QStringLiteral("127.0.0.1"), target.port());
            runEventsFor(std::chrono::milliseconds(wait_ms));
            EXPECT_FALSE(channel->isConnected());
            delete channel;
            // The cancelled operations complete now; none may touch the deleted channel.
            runEventsFor(std::chrono::milliseconds(100));
            EXPECT_FALSE(reported);
        }
    });
}

// Hands every accepted channel to another thread from a slot called directly by the server.
TEST(TcpServerLifetimeTest, AcceptedChannelMayMoveToAnotherThreadInTheSlot)
{
    WorkerThread server_thread;
    WorkerThread client_thread;
    WorkerThread owner_thread;

    TcpServer* server = nullptr;
    TcpChannel* client = nullptr;
    QList<TcpChannel*> moved;
    std::atomic<int> moved_count{ 0 };
    std::atomic<int> client_authenticated{ 0 };
    uint16_t port = 0;

    server_thread.run([&] {
        auto users = std::make_shared<UserList>();
        User alice = User::create("alice", "Secret123");
        alice.sessions = 1;
        alice.flags = User::FLAG_ENABLED;
        users->add(alice);
        server = new TcpServer();
        server->setUserList(users);
        QObject::connect(
            server, &TcpServer::sig_newConnection, server,
            [&] {
                while (server->hasPendingConnections())
                {
                    TcpChannel* channel = server->nextPendingConnection();
                    channel->moveToThread(owner_thread.thread());
                    // Let the new thread handle everything posted to the channel and its
                    // children so far, as it may do at any moment.
                    owner_thread.run(
                        [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); });
                    moved.append(channel);
                    ++moved_count;
                }
            },
            Qt::DirectConnection);
        ASSERT_TRUE(server->start(0, QStringLiteral("127.0.0.1")));
        port = server->localPort();
    });

    client_thread.run([&] {
        auto* authenticator = new ClientAuthenticator();
        authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
        authenticator->setUserName("alice");
        authenticator->setPassword("Secret123");
        authenticator->setSessionType(1);
        client = new TcpChannel(authenticator);
        QObject::connect(client, &TcpChannel::sig_authenticated, client,
                         [&] { ++client_authenticated; });
        client->connectTo(QStringLiteral("127.0.0.1"), port);
    });

    EXPECT_TRUE(waitUntil([&] { return moved_count == 1 && client_authenticated == 1; }));

    // The server thread goes on running its events after the hand-over.
    server_thread.run([] {});
    client_thread.run([&] { delete client; });
    owner_thread.run([&] { qDeleteAll(moved); });
    server_thread.run([&] { delete server; });
}

// The host's sessions: channels accepted on the server's thread live on threads of their own,
// while their sockets complete on the server's. Deleting one there in the middle of traffic must
// leave nothing that reaches it afterwards.
TEST(TcpServerLifetimeTest, ChannelDeletedOnItsThreadWhileItsSocketIsBusy)
{
    WorkerThread server_thread;
    WorkerThread client_thread;
    WorkerThread owner_thread;

    TcpServer* server = nullptr;
    std::atomic<TcpChannel*> accepted{ nullptr };
    uint16_t port = 0;

    server_thread.run([&] {
        auto users = std::make_shared<UserList>();
        User alice = User::create("alice", "Secret123");
        alice.sessions = 1;
        alice.flags = User::FLAG_ENABLED;
        users->add(alice);
        server = new TcpServer();
        server->setUserList(users);
        QObject::connect(
            server, &TcpServer::sig_newConnection, server,
            [&] {
                while (server->hasPendingConnections())
                {
                    TcpChannel* channel = server->nextPendingConnection();
                    channel->moveToThread(owner_thread.thread());
                    accepted = channel;
                }
            },
            Qt::DirectConnection);
        ASSERT_TRUE(server->start(0, QStringLiteral("127.0.0.1")));
        port = server->localPort();
    });

    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE(round);
        accepted = nullptr;
        TcpChannel* client = nullptr;
        std::atomic<bool> client_ready{ false };
        client_thread.run([&] {
            auto* authenticator = new ClientAuthenticator();
            authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
            authenticator->setUserName("alice");
            authenticator->setPassword("Secret123");
            authenticator->setSessionType(1);
            client = new TcpChannel(authenticator);
            QObject::connect(client, &TcpChannel::sig_authenticated, client, [&] {
                client->resume();
                client_ready = true;
            });
            client->connectTo(QStringLiteral("127.0.0.1"), port);
        });
        ASSERT_TRUE(waitUntil([&] { return client_ready && accepted; }));

        // Traffic both ways, then the owner deletes its channel at a different moment each round.
        owner_thread.run([&] {
            TcpChannel* channel = accepted;
            channel->resume();
            for (int i = 0; i < 50; ++i)
                channel->send(0, QByteArray(4096, 'h'));
        });
        client_thread.run([&] {
            for (int i = 0; i < 50; ++i)
                client->send(0, QByteArray(4096, 'c'));
        });
        if (round % 3)
            QThread::usleep(static_cast<unsigned long>(round) * 300);
        owner_thread.run([&] { delete accepted.load(); });
        client_thread.run([&] { delete client; });
    }

    server_thread.run([&] { delete server; });
}

// A moved channel takes its socket along when it resumes: it keeps talking both ways while the
// thread that accepted it is busy with something else for as long as the exchange lasts.
TEST(TcpServerLifetimeTest, MovedChannelTalksWhileTheAcceptingThreadIsBusy)
{
    WorkerThread server_thread;
    WorkerThread client_thread;
    WorkerThread owner_thread;

    TcpServer* server = nullptr;
    TcpChannel* client = nullptr;
    std::atomic<TcpChannel*> accepted{ nullptr };
    std::atomic<bool> client_ready{ false };
    std::atomic<int> owner_received{ 0 };
    std::atomic<int> client_received{ 0 };
    std::atomic<qint64> owner_bytes{ 0 };
    uint16_t port = 0;

    server_thread.run([&] {
        auto users = std::make_shared<UserList>();
        User alice = User::create("alice", "Secret123");
        alice.sessions = 1;
        alice.flags = User::FLAG_ENABLED;
        users->add(alice);
        server = new TcpServer();
        server->setUserList(users);
        QObject::connect(
            server, &TcpServer::sig_newConnection, server,
            [&] {
                while (server->hasPendingConnections())
                {
                    TcpChannel* channel = server->nextPendingConnection();
                    channel->moveToThread(owner_thread.thread());
                    accepted = channel;
                }
            },
            Qt::DirectConnection);
        ASSERT_TRUE(server->start(0, QStringLiteral("127.0.0.1")));
        port = server->localPort();
    });

    client_thread.run([&] {
        auto* authenticator = new ClientAuthenticator();
        authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
        authenticator->setUserName("alice");
        authenticator->setPassword("Secret123");
        authenticator->setSessionType(1);
        client = new TcpChannel(authenticator);
        QObject::connect(client, &TcpChannel::sig_authenticated, client, [&] {
            client->resume();
            client_ready = true;
        });
        QObject::connect(client, &TcpChannel::sig_messageReceived, client,
                         [&](uint8_t, const QByteArray&) { ++client_received; });
        client->connectTo(QStringLiteral("127.0.0.1"), port);
    });
    ASSERT_TRUE(waitUntil([&] { return client_ready && accepted; }));

    // Every message the owner gets is answered; the sizes cross the channel's read-ahead and
    // direct-read thresholds and span several socket reads.
    owner_thread.run([&] {
        TcpChannel* channel = accepted;
        QObject::connect(channel, &TcpChannel::sig_messageReceived, channel,
                         [&, channel](uint8_t, const QByteArray& buffer) {
                             owner_bytes += buffer.size();
                             ++owner_received;
                             channel->send(0, buffer.left(64));
                         });
        channel->resume();
    });

    // The accepting thread stays busy until the exchange is over (bounded).
    std::atomic<bool> release{ false };
    std::atomic<bool> busy{ false };
    QObject* server_context = server;
    QMetaObject::invokeMethod(
        server_context,
        [&] {
            busy = true;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!release && std::chrono::steady_clock::now() < deadline)
                QThread::msleep(1);
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return busy.load(); }));

    const QList<qsizetype> sizes = { 1, 1000, 16 * 1024, 64 * 1024 + 3, 256 * 1024, 3 * 1024 * 1024 + 1 };
    qint64 total = 0;
    for (qsizetype size : sizes)
        total += size;
    client_thread.run([&] {
        for (qsizetype size : sizes)
            client->send(0, QByteArray(size, 'c'));
    });
    const bool exchanged = waitUntil([&] {
        return owner_received == sizes.size() && client_received == sizes.size();
    });
    release = true;
    EXPECT_TRUE(exchanged);
    EXPECT_EQ(owner_bytes.load(), total);

    // The accepting thread runs again and nothing of the moved channel reaches it.
    server_thread.run([] {});
    owner_thread.run([&] { delete accepted.load(); });
    client_thread.run([&] { delete client; });
    server_thread.run([&] { delete server; });
}

} // namespace
} // namespace base
