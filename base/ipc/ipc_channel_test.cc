#include "base/ipc/ipc_channel.h"

#include "base/ipc/ipc_server.h"
#include "base/ipc/ipc_test_support.h"
#include "base/ipc/shared_memory.h"
#include "base/sys/ipc_socket.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtEndian>
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/write.hpp>

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace base {
namespace {

using testing::ChannelRecorder;
using testing::IoThread;
using testing::waitUntil;

class IpcChannelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        qputenv("KELTO_SYS_ROOT", root_.path().toLocal8Bit());
        qputenv("KELTO_IPC_DIR", (root_.path() + QStringLiteral("/ipc")).toLocal8Bit());
    }

    void TearDown() override
    {
        io_.run([this]()
        {
            client_.reset();
            server_channels_.clear();
            server_.reset();
        });
        qunsetenv("KELTO_SYS_ROOT");
        qunsetenv("KELTO_IPC_DIR");
    }

    // Starts a server on the worker thread; each accepted channel is recorded and resumed
    // unless |resume| is false.
    QString startServer(bool resume = true)
    {
        const QString id = IpcServer::createUniqueId();
        bool started = false;
        io_.run([&]()
        {
            server_ = std::make_unique<IpcServer>();
            QObject::connect(server_.get(), &IpcServer::sig_newConnection, server_.get(), [this, resume]()
            {
                while (server_->hasPendingConnections())
                    keepServerChannel(server_->nextPendingConnection(), resume);
            });
            started = server_->start(id);
        });
        EXPECT_TRUE(started);
        return id;
    }

    // Records an accepted channel (on the worker thread) and resumes it unless |resume| is false.
    void keepServerChannel(std::unique_ptr<IpcChannel> channel, bool resume)
    {
        auto recorder = std::make_unique<ChannelRecorder>();
        recorder->attach(channel.get());
        if (resume)
            channel->resume();
        std::scoped_lock lock(mutex_);
        server_channels_.push_back(std::move(channel));
        server_recorders_.push_back(std::move(recorder));
    }

    size_t serverChannelCount() const
    {
        std::scoped_lock lock(mutex_);
        return server_recorders_.size();
    }

    ChannelRecorder& serverRecorder(size_t index)
    {
        std::scoped_lock lock(mutex_);
        return *server_recorders_.at(index);
    }

    bool connectClient(const QString& id)
    {
        bool connected = false;
        io_.run([&]()
        {
            client_.reset();
            client_recorder_ = std::make_unique<ChannelRecorder>();
            client_ = std::make_unique<IpcChannel>();
            connected = client_->connectTo(id);
            client_recorder_->attach(client_.get());
            client_->resume();
        });
        return connected;
    }

    // Returns after everything queued so far on the worker thread has run.
    void barrier() { io_.run([]() {}); }

    QTemporaryDir root_;
    IoThread io_;
    std::unique_ptr<IpcServer> server_;
    std::unique_ptr<IpcChannel> client_;
    std::unique_ptr<ChannelRecorder> client_recorder_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<IpcChannel>> server_channels_;
    std::vector<std::unique_ptr<ChannelRecorder>> server_recorders_;
};

TEST_F(IpcChannelTest, ChildProcessEchoesInOrderAndSharesMemoryReadOnly)
{
    const QString id = startServer();

    QProcess child;
    child.start(QStringLiteral(KELTO_IPC_TEST_CHILD), {QStringLiteral("--channel_id"), id});
    ASSERT_TRUE(child.waitForStarted());

    ASSERT_TRUE(waitUntil([&]() { return serverChannelCount() == 1; }));
    ChannelRecorder& recorder = serverRecorder(0);
    ASSERT_TRUE(recorder.waitForMessages(1));

    IpcChannel* channel = server_channels_.at(0).get();
    EXPECT_EQ(channel->peerPid(), child.processId());
    EXPECT_EQ(channel->peerUid(), ::getuid());

    // The child's block came with its announcement and opens by number, once: its pattern is
    // visible and the view is read-only.
    const QByteArray announcement = recorder.messages().at(0);
    ASSERT_TRUE(announcement.startsWith("shm:"));
    const int block_id = announcement.mid(4).toInt();
    std::unique_ptr<SharedMemory> memory = SharedMemory::open(SharedMemory::Mode::READ_ONLY, block_id);
    ASSERT_TRUE(memory);
    EXPECT_FALSE(SharedMemory::open(SharedMemory::Mode::READ_ONLY, block_id));
    EXPECT_FALSE(memory->isWritable());
    ASSERT_EQ(memory->size(), 65536u);

    // The creator truncates its block under the reader's mapping: every byte must still read
    // (a truncated mapping would end this process with SIGBUS here).
    channel->send(QByteArrayLiteral("shrink"));
    ASSERT_TRUE(recorder.waitForMessages(2));
    EXPECT_EQ(recorder.messages().at(1), QByteArray("shrunk"));
    const uint8_t* bytes = static_cast<const uint8_t*>(memory->data());
    for (size_t i = 0; i < memory->size(); ++i)
        ASSERT_EQ(bytes[i], i % 251) << i;

    QByteArray largest(IpcChannel::kMaxMessageSize, '\0');
    for (qsizetype i = 0; i < largest.size(); i += 4093)
        largest[i] = static_cast<char>(i / 4093);
    const QList<QByteArray> sent = {QByteArray(1, 'x'), largest, QByteArray("abc"),
                                    QByteArray(1000, 'z')};
    for (const QByteArray& message : sent)
        channel->send(message);

    ASSERT_TRUE(recorder.waitForMessages(2 + sent.size()));
    EXPECT_EQ(recorder.messages().mid(2), sent);

    io_.run([&]() { channel->disconnectFrom(); });
    ASSERT_TRUE(child.waitForFinished());
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(recorder.disconnects(), 0);
}

TEST_F(IpcChannelTest, MessagesFromTwoThreadsKeepBoundariesAndOrder)
{
    const QString id = startServer();
    ASSERT_TRUE(connectClient(id));
    ASSERT_TRUE(waitUntil([&]() { return serverChannelCount() == 1; }));

    IpcChannel* client = client_.get();
    EXPECT_EQ(client->peerPid(), QCoreApplication::applicationPid());

    constexpr int kPerThread = 200;
    auto sender = [client](char tag)
    {
        for (int i = 0; i < kPerThread; ++i)
        {
            // Sizes cross the 4-byte size field and odd lengths so boundaries are exercised.
            QByteArray message(1 + (i * 37) % 5000, tag);
            message.prepend(QByteArray::number(i) + ':');
            client->send(message);
        }
    };
    std::thread other(sender, 'B');
    sender('A');
    other.join();

    ChannelRecorder& recorder = serverRecorder(0);
    ASSERT_TRUE(recorder.waitForMessages(2 * kPerThread));

    int next_a = 0;
    int next_b = 0;
    for (const QByteArray& message : recorder.messages())
    {
        const qsizetype colon = message.indexOf(':');
        ASSERT_GT(colon, 0);
        const int index = message.left(colon).toInt();
        const QByteArray body = message.mid(colon + 1);
        ASSERT_FALSE(body.isEmpty());
        const char tag = body.at(0);
        EXPECT_EQ(body, QByteArray(1 + (index * 37) % 5000, tag));
        EXPECT_EQ(index, tag == 'A' ? next_a++ : next_b++);
    }
    EXPECT_EQ(next_a, kPerThread);
    EXPECT_EQ(next_b, kPerThread);
}

TEST_F(IpcChannelTest, InvalidOutgoingSizeClosesChannelOnce)
{
    struct Case
    {
        const char* name;
        qsizetype size;
    } const cases[] = {
        {"empty", 0},
        {"one byte over 16 MiB", static_cast<qsizetype>(IpcChannel::kMaxMessageSize) + 1},
    };

    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        const QString id = startServer();
        ASSERT_TRUE(connectClient(id));
        ASSERT_TRUE(waitUntil([&]() { return serverChannelCount() > 0; }));

        client_->send(QByteArray(test.size, 'q'));
        ASSERT_TRUE(client_recorder_->waitForDisconnect());
        io_.run([&]() { EXPECT_FALSE(client_->isConnected()); });

        // Sending on the closed channel is dropped without a second report.
        client_->send(QByteArray("late"));
        client_->send(QByteArray());
        barrier();
        barrier();
        EXPECT_EQ(client_recorder_->disconnects(), 1);

        ChannelRecorder& server_side = serverRecorder(serverChannelCount() - 1);
        ASSERT_TRUE(server_side.waitForDisconnect());
        EXPECT_EQ(server_side.messageCount(), 0);
        io_.run([this]() { client_.reset(); server_.reset(); });
    }
}

TEST_F(IpcChannelTest, PeerThatDoesNotReadClosesTheChannelPastTheQueueCap)
{
    // The server end is never resumed: it reads nothing, as a stopped agent would.
    const QString id = startServer(false);
    ASSERT_TRUE(connectClient(id));
    ASSERT_TRUE(waitUntil([&]() { return serverChannelCount() > 0; }));

    // One shared buffer: the queue holds references, the test holds one mebibyte.
    const QByteArray chunk(1024 * 1024, 'z');
    const size_t count = IpcChannel::kMaxQueuedBytes / static_cast<size_t>(chunk.size()) + 16;
    for (size_t i = 0; i < count; ++i)
        client_->send(chunk);
    ASSERT_TRUE(client_recorder_->waitForDisconnect());
    barrier();
    EXPECT_EQ(client_recorder_->disconnects(), 1);
    io_.run([&]() { EXPECT_FALSE(client_->isConnected()); });
}

TEST_F(IpcChannelTest, InvalidIncomingSizeClosesChannelOnce)
{
    const uint32_t sizes[] = {0u, IpcChannel::kMaxMessageSize + 1};
    for (uint32_t size : sizes)
    {
        SCOPED_TRACE(size);
        const QString id = startServer();
        const size_t index = serverChannelCount();

        asio::io_context io_context;
        asio::local::stream_protocol::socket raw(io_context);
        // Short whatever the depth of the temporary folder.
        const sys::LocalSocketAddress address(sys::ipcPathForChannel(id));
        ASSERT_TRUE(address.isValid()) << address.errorString().toStdString();
        raw.connect(asio::local::stream_protocol::endpoint(address.address().toStdString()));
        const uint32_t field = qToLittleEndian(size);
        asio::write(raw, asio::buffer(&field, sizeof(field)));

        ASSERT_TRUE(waitUntil([&]() { return serverChannelCount() == index + 1; }));
        ChannelRecorder& recorder = serverRecorder(index);
        ASSERT_TRUE(recorder.waitForDisconnect());
        barrier();
        EXPECT_EQ(recorder.disconnects(), 1);
        EXPECT_EQ(recorder.messageCount(), 0);
        io_.run([this]() { server_.reset(); });
    }
}

TEST_F(IpcChannelTest, ServerAcceptsTwentySequentialConnections)
{
    const QString id = startServer();
    for (int i = 0; i < 20; ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_TRUE(connectClient(id));
        client_->send(QByteArray::number(i));
        ASSERT_TRUE(waitUntil([&]() { return serverChannelCount() == static_cast<size_t>(i + 1); }));
        ChannelRecorder& recorder = serverRecorder(static_cast<size_t>(i));
        ASSERT_TRUE(recorder.waitForMessages(1));
        EXPECT_EQ(recorder.messages().at(0), QByteArray::number(i));

        // The client goes away: the server's end sees the close once.
        io_.run([this]() { client_.reset(); });
        ASSERT_TRUE(recorder.waitForDisconnect());
    }
}

TEST_F(IpcChannelTest, NothingIsDeliveredBeforeResume)
{
    const QString id = startServer(false);
    ASSERT_TRUE(connectClient(id));
    ASSERT_TRUE(waitUntil([&]() { return serverChannelCount() == 1; }));

    client_->send(QByteArray("waiting"));
    barrier();
    ChannelRecorder& recorder = serverRecorder(0);
    EXPECT_EQ(recorder.messageCount(), 0);

    IpcChannel* channel = server_channels_.at(0).get();
    io_.run([&]()
    {
        EXPECT_TRUE(channel->isPaused());
        channel->resume();
        channel->resume();
    });
    ASSERT_TRUE(recorder.waitForMessages(1));
    EXPECT_EQ(recorder.messages(), QList<QByteArray>{QByteArray("waiting")});
}

// The socket folder lies deeper than a socket address holds (108 bytes): the server still
// listens in that folder and a client, here another process, still reaches it.
TEST_F(IpcChannelTest, ServerAndClientMeetInAFolderDeeperThanASocketAddress)
{
    QString deep = root_.path() + QStringLiteral("/ipc");
    while (deep.size() < 240)
        deep += QStringLiteral("/a_folder_of_thirty_characters");
    qputenv("KELTO_IPC_DIR", deep.toLocal8Bit());

    const QString id = startServer();
    EXPECT_TRUE(QFileInfo(deep + QStringLiteral("/kelto.") + id).exists());

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KELTO_IPC_DIR"), deep);
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(KELTO_IPC_TEST_CHILD), {QStringLiteral("--channel_id"), id});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(waitUntil([&]() { return serverChannelCount() == 1; }));
    ASSERT_TRUE(serverRecorder(0).waitForMessages(1));
    EXPECT_TRUE(serverRecorder(0).messages().at(0).startsWith("shm:"));
    io_.run([&]() { server_channels_.at(0)->disconnectFrom(); });
    ASSERT_TRUE(child.waitForFinished());

    // In this process too, after the server's folder descriptor has long been closed.
    ASSERT_TRUE(connectClient(id));
    client_->send(QByteArray("deep"));
    ASSERT_TRUE(waitUntil([&]() { return serverChannelCount() == 2; }));
    ASSERT_TRUE(serverRecorder(1).waitForMessages(1));
    EXPECT_EQ(serverRecorder(1).messages().at(0), QByteArray("deep"));

    // Stopping removes the socket from the deep folder.
    io_.run([this]() { server_.reset(); });
    EXPECT_FALSE(QFileInfo(deep + QStringLiteral("/kelto.") + id).exists());
}

// A name that no socket address can hold is refused when the server starts and when a client
// connects, with an error, not an exception.
TEST_F(IpcChannelTest, ChannelNameTooLongForAnySocketAddressIsRefused)
{
    const QString id = QString(120, QLatin1Char('n'));
    io_.run([&]()
    {
        IpcServer server;
        EXPECT_FALSE(server.start(id));
        IpcChannel channel;
        EXPECT_FALSE(channel.connectTo(id));
    });
}

TEST_F(IpcChannelTest, ConnectFailsWithoutServer)
{
    io_.run([]()
    {
        IpcChannel channel;
        EXPECT_FALSE(channel.connectTo(QString()));
        EXPECT_FALSE(channel.connectTo(QStringLiteral("no.such.server")));
        EXPECT_FALSE(channel.isConnected());
        channel.resume();
        EXPECT_TRUE(channel.isPaused());
    });
}

TEST_F(IpcChannelTest, ConnectToServerWithFullBacklogGivesUpInsteadOfHanging)
{
    // A server that never accepts and whose backlog is already taken by another client.
    const QString id = IpcServer::createUniqueId();
    const QString path = sys::ipcPathForChannel(id);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_NE(listener, -1);
    // Whatever the depth of the temporary folder.
    const sys::LocalSocketAddress local_address(path);
    sockaddr_un address = {};
    socklen_t address_length = 0;
    ASSERT_TRUE(local_address.fill(&address, &address_length)) << local_address.errorString().toStdString();
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), address_length), 0);
    ASSERT_EQ(::listen(listener, 0), 0);

    std::vector<int> waiting;
    bool full = false;
    for (int i = 0; i < 64 && !full; ++i)
    {
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_NE(client, -1);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), address_length) != 0)
        {
            full = (errno == EAGAIN);
            ::close(client);
        }
        else
        {
            waiting.push_back(client);
        }
    }
    ASSERT_TRUE(full);

    std::future<bool> connected = std::async(std::launch::async, [&]()
    {
        bool result = true;
        io_.run([&]()
        {
            IpcChannel channel;
            result = channel.connectTo(id);
        });
        return result;
    });

    // The wait for a free slot is bounded (a few seconds); closing the listener releases a
    // client that would otherwise wait for ever, so a failure cannot hang the test run.
    const bool finished = connected.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    ::close(listener);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(connected.get());
    for (int client : waiting)
        ::close(client);
}

TEST_F(IpcChannelTest, OnlyAChannelWhosePeerIsTrustedIsTaken)
{
    const QString id = IpcServer::createUniqueId();
    int asked = 0;  // Touched on the worker thread only.
    bool started = false;
    io_.run([&]()
    {
        server_ = std::make_unique<IpcServer>();
        QObject::connect(server_.get(), &IpcServer::sig_newConnection, server_.get(), [&]()
        {
            // The first peer is refused, the second taken; both are this process.
            std::unique_ptr<IpcChannel> channel =
                server_->takeTrustedConnection([&](const IpcChannel& peer)
            {
                EXPECT_EQ(peer.peerPid(), QCoreApplication::applicationPid());
                return ++asked == 2;
            });
            if (channel)
                keepServerChannel(std::move(channel), true);
        });
        started = server_->start(id);
    });
    ASSERT_TRUE(started);

    // The refused peer's connection is closed.
    ASSERT_TRUE(connectClient(id));
    ASSERT_TRUE(client_recorder_->waitForDisconnect());
    EXPECT_EQ(serverChannelCount(), 0u);

    ASSERT_TRUE(connectClient(id));
    client_->send(QByteArrayLiteral("trusted"));
    ASSERT_TRUE(waitUntil([&]() { return serverChannelCount() == 1; }));
    ASSERT_TRUE(serverRecorder(0).waitForMessages(1));
    EXPECT_EQ(serverRecorder(0).messages().at(0), QByteArrayLiteral("trusted"));

    // Nothing pending: nothing taken, and the predicate is not asked.
    io_.run([&]()
    {
        EXPECT_FALSE(server_->takeTrustedConnection([](const IpcChannel&) { return true; }));
        EXPECT_EQ(asked, 2);
    });
}

TEST_F(IpcChannelTest, StoppedServerRefusesClientsAndCannotRestart)
{
    const QString id = startServer();
    io_.run([&]()
    {
        server_->stop();
        EXPECT_FALSE(server_->start(id));
        EXPECT_FALSE(server_->nextPendingConnection());
        IpcChannel channel;
        EXPECT_FALSE(channel.connectTo(id));
    });
}

TEST_F(IpcChannelTest, BurstFromTheChannelsThreadArrivesWholeWithEachBlockBeforeItsAnnouncement)
{
    const QString id = startServer(false);
    ASSERT_TRUE(connectClient(id));
    ASSERT_TRUE(waitUntil([&]() { return serverChannelCount() == 1; }));

    // Whether each announced block could be opened at the moment its message was delivered.
    std::mutex mutex;
    QList<bool> opened_on_arrival;
    IpcChannel* server_side = server_channels_.at(0).get();
    io_.run([&]()
    {
        QObject::connect(server_side, &IpcChannel::sig_messageReceived, server_side,
                         [&](const QByteArray& buffer)
        {
            if (!buffer.startsWith("shm:"))
                return;
            const bool opened =
                SharedMemory::open(SharedMemory::Mode::READ_ONLY, buffer.mid(4).toInt()) != nullptr;
            std::scoped_lock lock(mutex);
            opened_on_arrival.append(opened);
        }, Qt::DirectConnection);
        server_side->resume();
    });

    auto patterned = [](qsizetype size, char seed)
    {
        QByteArray data(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            data[i] = static_cast<char>(seed + i * 13 + i / 4099);
        return data;
    };

    // Sizes around the socket's buffer and far beyond it, blocks between large messages, all
    // queued in one go on the channel's own thread, where send() writes at once.
    std::vector<std::unique_ptr<SharedMemory>> blocks;
    QList<QByteArray> sent;
    io_.run([&]()
    {
        const qsizetype sizes[] = {1, 262144 + 17, 3 * 1024 * 1024 + 1, 5, 262144, 65536};
        char seed = 'a';
        for (qsizetype size : sizes)
        {
            sent.append(patterned(size, seed++));
            client_->send(sent.back());

            std::unique_ptr<SharedMemory> block = SharedMemory::create(SharedMemory::Mode::READ_WRITE, 4096);
            ASSERT_TRUE(block);
            sent.append(QByteArrayLiteral("shm:") + QByteArray::number(block->id()));
            client_->sendWithSharedMemory(sent.back(), block->id());
            blocks.push_back(std::move(block));
        }
    });

    ChannelRecorder& recorder = serverRecorder(0);
    ASSERT_TRUE(recorder.waitForMessages(sent.size()));
    EXPECT_EQ(recorder.messages(), sent);
    // The check runs after the recorder for each message: wait for the last one's.
    const qsizetype block_count = static_cast<qsizetype>(blocks.size());
    ASSERT_TRUE(waitUntil([&]() {
        std::scoped_lock lock(mutex);
        return opened_on_arrival.size() == block_count;
    }));
    std::scoped_lock lock(mutex);
    EXPECT_EQ(opened_on_arrival, QList<bool>(block_count, true));
    EXPECT_EQ(recorder.disconnects(), 0);
}

TEST_F(IpcChannelTest, FailedSendOnTheChannelsThreadIsReportedAfterTheCall)
{
    // A receiver that destroys the channel on its disconnection: were the failure reported
    // inside send(), the call would go on in a destroyed channel.
    const QString id = startServer();
    ASSERT_TRUE(connectClient(id));
    ASSERT_TRUE(waitUntil([&]() { return serverChannelCount() == 1; }));

    std::atomic_bool destroyed { false };
    int disconnects_during_send = -1;
    io_.run([&]()
    {
        QObject::connect(client_.get(), &IpcChannel::sig_disconnected, client_.get(), [&]()
        {
            client_.reset();
            destroyed = true;
        });
        client_->send(QByteArray("before"));
        client_->send(QByteArray());
        disconnects_during_send = client_recorder_->disconnects();
        EXPECT_TRUE(client_->isConnected());
    });
    EXPECT_EQ(disconnects_during_send, 0);
    ASSERT_TRUE(waitUntil([&]() { return destroyed.load(); }));
    EXPECT_EQ(client_recorder_->disconnects(), 1);

    // What was queued before the bad message went out.
    ChannelRecorder& recorder = serverRecorder(0);
    ASSERT_TRUE(recorder.waitForMessages(1));
    EXPECT_EQ(recorder.messages().at(0), QByteArray("before"));
}

TEST(IpcServerIdTest, IdsCarryProcessCounterAndRandom)
{
    const QRegularExpression pattern(QStringLiteral("^(\\d+)\\.(\\d+)\\.(\\d+)$"));
    const QRegularExpressionMatch first = pattern.match(IpcServer::createUniqueId());
    const QRegularExpressionMatch second = pattern.match(IpcServer::createUniqueId());
    ASSERT_TRUE(first.hasMatch() && second.hasMatch());
    EXPECT_EQ(first.captured(1).toLongLong(), QCoreApplication::applicationPid());
    EXPECT_EQ(second.captured(2).toUInt(), first.captured(2).toUInt() + 1);
}

} // namespace
} // namespace base
