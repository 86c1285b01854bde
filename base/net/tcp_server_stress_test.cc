// The TCP server under a low descriptor limit and against peers that hold resources: idle
// connections beyond what the process can open, and a peer that pushes pings without reading.

#include "base/net/tcp_channel.h"
#include "base/net/tcp_frame.h"
#include "base/net/tcp_server.h"
#include "base/net/tcp_test_util.h"
#include "base/peer/client_authenticator.h"
#include "base/peer/user.h"
#include "base/peer/user_list.h"
#include "base/testing/test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

namespace base {
namespace {

using testing::WorkerThread;
using testing::waitUntil;

constexpr rlim_t kDescriptorLimit = 256;
constexpr int kIdleConnections = 300;

// Lowers the soft descriptor limit of this process for the life of the object.
class ScopedDescriptorLimit
{
public:
    explicit ScopedDescriptorLimit(rlim_t limit)
    {
        ok_ = getrlimit(RLIMIT_NOFILE, &saved_) == 0;
        if (!ok_)
            return;
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min(limit, saved_.rlim_max);
        ok_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~ScopedDescriptorLimit()
    {
        if (ok_)
            setrlimit(RLIMIT_NOFILE, &saved_);
    }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

bool readByte(int fd, int timeout_ms)
{
    pollfd entry{ fd, POLLIN, 0 };
    if (poll(&entry, 1, timeout_ms) != 1)
        return false;
    char byte = 0;
    return read(fd, &byte, 1) == 1;
}

// A child process opens |count| silent connections to |port| when told to over |go|, says so
// over |done|, and closes them all when told a second time (or after 30 s). It uses only system calls that are
// safe after fork() in a threaded process. Its descriptors do not count against the parent's
// limit, so the server alone feels the limit.
pid_t startIdleClients(uint16_t port, int count, const int go[2], const int done[2])
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;

    // Only the parent writes |go| and reads |done|; a parent that dies then ends the child too.
    close(go[1]);
    close(done[0]);
    char byte = 0;
    if (!readByte(go[0], 30000))
        _exit(1);

    int fds[kIdleConnections];
    int opened = 0;
    for (int i = 0; i < count && i < kIdleConnections; ++i)
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            break;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        {
            close(fd);
            break;
        }
        fds[opened++] = fd;
    }
    byte = static_cast<char>(opened > 255 ? 255 : opened);
    if (write(done[1], &byte, 1) != 1)
        _exit(1);

    readByte(go[0], 30000);
    for (int i = 0; i < opened; ++i)
        close(fds[i]);
    _exit(0);
}

class TcpServerStressTest : public ::testing::Test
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
                    server_->nextPendingConnection()->deleteLater();
                    ++ready_;
                }
            });
        });
    }

    void TearDown() override
    {
        client_thread_.run([&] { delete client_; });
        server_thread_.run([&] { delete server_; });
    }

    void startServer()
    {
        server_thread_.run([&] {
            ASSERT_TRUE(server_->start(0, "127.0.0.1"));
            port_ = server_->localPort();
        });
    }

    void connectClient()
    {
        client_thread_.run([&] {
            auto* authenticator = new ClientAuthenticator();
            authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
            authenticator->setUserName("alice");
            authenticator->setPassword("Secret123");
            authenticator->setSessionType(1);
            client_ = new TcpChannel(authenticator);
            QObject::connect(client_, &TcpChannel::sig_authenticated, client_,
                             [this] { client_authenticated_ = true; });
            client_->connectTo("127.0.0.1", port_);
        });
    }

    WorkerThread server_thread_;
    WorkerThread client_thread_;
    TcpServer* server_ = nullptr;
    TcpChannel* client_ = nullptr;
    uint16_t port_ = 0;
    std::atomic<int> ready_{ 0 };
    std::atomic<bool> client_authenticated_{ false };
};

TEST_F(TcpServerStressTest, MoreIdleConnectionsThanDescriptorsDoNotStopTheServer)
{
    // More silent connections than the process may open descriptors: the server must neither
    // give up accepting nor keep the surplus. (Running the process out of descriptors on
    // purpose is not done here: the sanitizers' own checks need descriptors too.)
    startServer();

    int go[2];
    int done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = startIdleClients(port_, kIdleConnections, go, done);
    ASSERT_GT(child, 0);

    {
        ScopedDescriptorLimit limit(kDescriptorLimit);
        ASSERT_TRUE(limit.ok());

        ASSERT_EQ(write(go[1], "g", 1), 1);
        ASSERT_TRUE(readByte(done[0], 20000)) << "the idle clients did not connect";

        // Let the server meet the flood; it has nothing to report, so give it a moment.
        waitUntil([] { return false; }, std::chrono::milliseconds(500));

        // The idle connections go; a real client must then get in within a few seconds.
        ASSERT_EQ(write(go[1], "g", 1), 1);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        connectClient();
        EXPECT_TRUE(waitUntil([&] { return ready_ > 0 && client_authenticated_; },
                              std::chrono::seconds(8)));
    }

    for (int fd : { go[0], go[1], done[0], done[1] })
        close(fd);
}

TEST(TcpServerMemoryTest, PeerPushingPingsWithoutReadingIsCutOff)
{
    // Every ping asks for a pong of the same size. A peer that never reads makes them pile up
    // in the server's write queue; the server must end the connection instead of holding an
    // unbounded amount.
    WorkerThread server_thread;
    TcpServer* server = nullptr;
    uint16_t port = 0;
    server_thread.run([&] {
        server = new TcpServer();
        ASSERT_TRUE(server->start(0, "127.0.0.1"));
        port = server->localPort();
    });

    asio::io_context io_context;
    asio::ip::tcp::socket socket(io_context);
    socket.open(asio::ip::tcp::v4());
    // A small receive window, so that little of the pongs hides in this socket.
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));

    const QByteArray ping =
        TcpFrame::makeKeepAlive(TcpFrame::KEEP_ALIVE_PING, QByteArray(4096, 'p'));
    // 256 MiB of pings at most: far more than socket buffers and the caps together.
    constexpr size_t kMaxBytes = 256 * 1024 * 1024;
    size_t sent = 0;
    std::error_code error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sent < kMaxBytes && std::chrono::steady_clock::now() < deadline)
    {
        asio::write(socket, asio::buffer(ping.constData(), ping.size()), error);
        if (error)
            break;
        sent += static_cast<size_t>(ping.size());
    }
    EXPECT_TRUE(error) << "the server took " << sent << " bytes of pings";

    server_thread.run([&] { delete server; });
}

} // namespace
} // namespace base
