#include "base/testing/test_support.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <set>

namespace base::testing {
namespace {

using namespace std::chrono_literals;

// Whether another process could claim |port| now, by the name freeListenPorts reserves it under.
bool reservableByAnotherProcess(uint16_t port)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const int length = std::snprintf(address.sun_path + 1, sizeof(address.sun_path) - 1,
                                         "kelto-test-port-%u", static_cast<unsigned>(port));
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
        ::_exit(::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool tcpPortBindable(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

TEST(FreeListenPortsTest, PortsStayReservedAgainstOtherProcessesButFreeForTheServer)
{
    const uint16_t first = freeListenPorts(3);
    ASSERT_NE(first, 0);
    for (uint16_t port = first; port < first + 3; ++port)
    {
        SCOPED_TRACE(port);
        EXPECT_FALSE(reservableByAnotherProcess(port));
        EXPECT_TRUE(tcpPortBindable(port));
    }

    // Asked again, the same process gets other ports.
    std::set<uint16_t> seen { first, static_cast<uint16_t>(first + 1), static_cast<uint16_t>(first + 2) };
    for (int i = 0; i < 20; ++i)
    {
        const uint16_t port = freeListenPorts();
        ASSERT_NE(port, 0);
        EXPECT_TRUE(seen.insert(port).second) << port;
    }
}

TEST(ExpectNothingWithinTest, PassesWhenNothingHappensAndFailsAtTheFirstSign)
{
    EXPECT_TRUE(expectNothingWithin([]() { return false; }, 30ms));

    // The event loop runs meanwhile: a queued event that makes it happen is seen.
    bool happened = false;
    QTimer::singleShot(0, [&]() { happened = true; });
    EXPECT_NONFATAL_FAILURE(expectNothingWithin([&]() { return happened; }, 10s),
                            "although it should not have");
    EXPECT_TRUE(happened);
}

} // namespace
} // namespace base::testing
