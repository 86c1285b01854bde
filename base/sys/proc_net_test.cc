#include "base/sys/proc_net.h"

#include "base/sys/local_service_manager.h"
#include "base/sys/process_info.h"
#include "base/sys/scoped_sys_root.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace base::sys {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;

TEST(ProcNetTest, ParsesTableRows)
{
    const QByteArray header =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    struct Case
    {
        const char* name;
        QByteArray line;
        std::optional<TcpSocketEntry> expected;
    } const cases[] = {
        { "listener",
          "   0: 0100007F:1F93 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4242 1 0000000000000000 100 0 0 10 0\n",
          TcpSocketEntry{ kLoopback, 8083, 0, 0, kTcpStateListen, 0, 4242 } },
        { "connection",
          "   1: 0100007F:9C40 0200007F:1F93 01 00000000:00000000 00:00000000 00000000  1000        0 77 1\n",
          TcpSocketEntry{ kLoopback, 40000, 0x7F000002, 8083, kTcpStateEstablished, 1000, 77 } },
        { "ipv4-mapped ipv6",
          "   0: 0000000000000000FFFF00000100007F:1F93 0000000000000000FFFF00000100007F:9C40 01 00000000:00000000 00:00000000 00000000     5        0 9 1\n",
          TcpSocketEntry{ kLoopback, 8083, kLoopback, 40000, kTcpStateEstablished, 5, 9 } },
        { "plain ipv6 is skipped",
          "   0: 00000000000000000000000001000000:1F93 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 3 1\n",
          std::nullopt },
        { "truncated row", "   0: 0100007F:1F93 00000000:0000 0A\n", std::nullopt },
        { "bad port", "   0: 0100007F:1FFFFF 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n",
          std::nullopt },
        { "bad address", "   0: 0100ZZ7F:1F93 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n",
          std::nullopt },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QList<TcpSocketEntry> entries = parseTcpTable(header + c.line);
        if (!c.expected)
        {
            EXPECT_TRUE(entries.isEmpty());
            continue;
        }
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries[0], *c.expected);
    }
}

class SocketFd
{
public:
    SocketFd() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
    ~SocketFd() { if (fd_ >= 0) ::close(fd_); }
    int get() const { return fd_; }
    uint16_t port() const
    {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

private:
    int fd_;
};

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(kLoopback);
    return address;
}

TEST(ProcNetTest, FindsOwnListenerAndConnection)
{
    SocketFd listener;
    ASSERT_GE(listener.get(), 0);
    sockaddr_in address = loopback(0);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);

    const std::optional<SocketOwner> listen_owner = tcpListenerOwner(listener.port());
    ASSERT_TRUE(listen_owner.has_value());
    EXPECT_EQ(listen_owner->pid, static_cast<int64_t>(::getpid()));
    EXPECT_EQ(listen_owner->uid, static_cast<uint32_t>(::getuid()));

    SocketFd client;
    address = loopback(listener.port());
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    const std::optional<SocketOwner> owner =
        tcpConnectionOwner(kLoopback, client.port(), kLoopback, listener.port());
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->pid, static_cast<int64_t>(::getpid()));
    EXPECT_EQ(processImagePath(owner->pid), executablePath());

    // Another peer port is another connection.
    EXPECT_FALSE(tcpConnectionOwner(kLoopback, client.port(), kLoopback, 1).has_value());
}

TEST(ProcNetTest, NothingForFreePortsAndUnknownProcesses)
{
    uint16_t free_port = 0;
    {
        SocketFd probe;
        sockaddr_in address = loopback(0);
        ASSERT_EQ(::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        free_port = probe.port();
    }
    EXPECT_FALSE(tcpListenerOwner(free_port).has_value());
    EXPECT_TRUE(processImagePath(0).isEmpty());
    EXPECT_TRUE(processImagePath(-5).isEmpty());
}

// A listening socket and one connection to it from this process.
struct LoopbackPair
{
    SocketFd listener;
    SocketFd client;
    SocketFd accepted_holder;
    int accepted = -1;

    bool open(bool accept_it)
    {
        sockaddr_in address = loopback(0);
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener.get(), 1) != 0)
        {
            return false;
        }
        address = loopback(listener.port());
        if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            return false;
        if (accept_it)
            accepted = ::accept(listener.get(), nullptr, nullptr);
        return !accept_it || accepted >= 0;
    }

    ~LoopbackPair()
    {
        if (accepted >= 0)
            ::close(accepted);
    }
};

TEST(ProcNetTest, PeerOwnershipOfALoopbackConnection)
{
    for (const bool accepted : { true, false })
    {
        SCOPED_TRACE(accepted ? "accepted" : "still in the accept queue");
        LoopbackPair pair;
        ASSERT_TRUE(pair.open(accepted));
        const int64_t self = ::getpid();
        EXPECT_TRUE(isLocalTcpPeerOwnedByProcess(pair.client.port(), pair.listener.port(), self));
        // The parent of this test does not hold the sockets.
        EXPECT_FALSE(isLocalTcpPeerOwnedByProcess(pair.client.port(), pair.listener.port(), ::getppid()));
        // Another local port is not this connection.
        EXPECT_FALSE(isLocalTcpPeerOwnedByProcess(1, pair.listener.port(), self));
        EXPECT_FALSE(isLocalTcpPeerOwnedByProcess(pair.client.port(), pair.listener.port(), 0));
    }
}

TEST(ProcNetTest, PeerOwnershipByTheRunningService)
{
    ScopedSysRoot root;
    ASSERT_TRUE(root.isValid());
    LoopbackPair pair;
    ASSERT_TRUE(pair.open(true));
    const QString name = QStringLiteral("kelto-peer-test");

    // Not installed, then installed but stopped, then running in this process, then running in
    // another one.
    EXPECT_FALSE(isLocalTcpPeerOwnedByService(pair.client.port(), pair.listener.port(), name));
    LocalServiceManager manager;
    ServiceConfig config;
    config.name = name;
    config.display_name = name;
    config.binary_path = QStringLiteral("\"/bin/true\"");
    ASSERT_EQ(manager.install(config), 0u);
    EXPECT_FALSE(isLocalTcpPeerOwnedByService(pair.client.port(), pair.listener.port(), name));

    ServiceStatus status;
    status.state = SERVICE_STATE_RUNNING;
    status.pid = ::getpid();
    ASSERT_TRUE(LocalServiceManager::writeStatus(name, status));
    EXPECT_TRUE(isLocalTcpPeerOwnedByService(pair.client.port(), pair.listener.port(), name));

    status.pid = ::getppid();
    ASSERT_TRUE(LocalServiceManager::writeStatus(name, status));
    EXPECT_FALSE(isLocalTcpPeerOwnedByService(pair.client.port(), pair.listener.port(), name));
}

TEST(ProcNetTest, ListenerOwnership)
{
    LoopbackPair pair;
    ASSERT_TRUE(pair.open(false));
    EXPECT_TRUE(isTcpListenerOwnedByProcess(pair.listener.port(), ::getpid()));
    EXPECT_FALSE(isTcpListenerOwnedByProcess(pair.listener.port(), ::getppid()));
    // The client's end is connected, not listening.
    EXPECT_FALSE(isTcpListenerOwnedByProcess(pair.client.port(), ::getpid()));
    EXPECT_FALSE(isTcpListenerOwnedByProcess(pair.listener.port(), 0));
}

TEST(ProcNetTest, ProcessesOfAnExecutable)
{
    const QString self = executablePath();
    ASSERT_FALSE(self.isEmpty());
    bool found = false;
    for (const ProcessCommandLine& process : processesOfExecutable(self, ::getuid()))
    {
        if (process.pid != ::getpid())
            continue;
        found = true;
        ASSERT_FALSE(process.arguments.isEmpty());
        EXPECT_EQ(QFileInfo(process.arguments.first()).fileName(), QFileInfo(self).fileName());
    }
    EXPECT_TRUE(found);
    // Another user's processes, another program, and no program at all.
    for (const ProcessCommandLine& process : processesOfExecutable(self, ::getuid() + 1))
        EXPECT_NE(process.pid, ::getpid());
    for (const ProcessCommandLine& process : processesOfExecutable(QStringLiteral("/bin/sh"), ::getuid()))
        EXPECT_NE(process.pid, ::getpid());
    EXPECT_TRUE(processesOfExecutable(QStringLiteral("/no/such/program"), ::getuid()).isEmpty());
}

TEST(ProcNetTest, GroupMembership)
{
    // Root's primary group is group 0 on every Debian system.
    struct group* root_group = ::getgrgid(0);
    ASSERT_NE(root_group, nullptr);
    EXPECT_TRUE(isUserInGroup(0, QString::fromLocal8Bit(root_group->gr_name)));
    EXPECT_FALSE(isUserInGroup(0, QStringLiteral("no-such-group-kelto")));
    EXPECT_FALSE(isUserInGroup(0xFFFFFFF0u, QString::fromLocal8Bit(root_group->gr_name)));
}

} // namespace
} // namespace base::sys
