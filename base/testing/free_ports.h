// Free TCP ports for servers that tests and benchmarks start, reserved so that processes running
// side by side never get the same one. Header-only: benchmarks use it without the test library.

#ifndef BASE_TESTING_FREE_PORTS_H
#define BASE_TESTING_FREE_PORTS_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace base::testing {

namespace free_ports_internal {

// Claims |port| for this process, machine-wide, with a socket in the abstract Unix namespace:
// the kernel gives a name to one socket at a time and frees it when the process ends, even by a
// crash. Returns the socket (kept open for the process's life), or -1 when the port is taken.
inline int reservePort(uint16_t port)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The first byte stays zero: a name in the abstract namespace, not a file.
    const int length = std::snprintf(address.sun_path + 1, sizeof(address.sun_path) - 1,
                                     "kelto-test-port-%u", static_cast<unsigned>(port));
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool portIsFree(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                      ::listen(fd, 1) == 0;
    ::close(fd);
    return free;
}

} // namespace free_ports_internal

// Finds |count| consecutive TCP ports that nothing listens on, for a server that another process
// (or this one) will open later, and reserves them for the life of this process: every process
// asking here skips a port that another one holds, so two tests running side by side never get
// the same one. The reservation is not a TCP socket, so the port itself stays free for the
// server. The ports are taken below the ephemeral range, where the ports of outgoing
// connections and of servers asking for "any port" come from, so they are not handed out while
// the other process starts. Returns 0 when none were found.
inline uint16_t freeListenPorts(int count = 1)
{
    // Below 32768, the start of Linux's default ephemeral range.
    constexpr int kFirst = 20000;
    constexpr int kLast = 32000;
    if (count < 1 || count > 64)
        return 0;
    std::mt19937 random(std::random_device {}());
    std::uniform_int_distribution<int> start(kFirst, kLast - count);
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        const int first = start(random);
        std::vector<int> reservations;
        bool all_free = true;
        for (int i = 0; i < count && all_free; ++i)
        {
            const auto port = static_cast<uint16_t>(first + i);
            const int reservation = free_ports_internal::reservePort(port);
            if (reservation >= 0)
                reservations.push_back(reservation);
            all_free = reservation >= 0 && free_ports_internal::portIsFree(port);
        }
        if (all_free)
            return static_cast<uint16_t>(first);  // The reservations stay open until the process ends.
        for (int reservation : reservations)
            ::close(reservation);
    }
    return 0;
}

} // namespace base::testing

#endif // BASE_TESTING_FREE_PORTS_H
