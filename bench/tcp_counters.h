// What the kernel's TCP did for one connected socket, read from TCP_INFO: the bytes it sent
// again and the segments that arrived out of order. On loopback nothing is lost on a wire, so
// both count segments that overtook one another and the resending that followed, work that both
// ends pay for and the stream's rate does not show.

#ifndef BENCH_TCP_COUNTERS_H
#define BENCH_TCP_COUNTERS_H

#include <cstdint>

namespace bench {

struct TcpCounters
{
    uint64_t bytes_retransmitted = 0;
    uint64_t out_of_order_received = 0;
};

// Zeros when |fd| is not a TCP socket.
TcpCounters tcpCounters(int fd);

} // namespace bench

#endif // BENCH_TCP_COUNTERS_H
