#include "bench/tcp_counters.h"

// The kernel's own tcp_info carries the counters that the C library's copy lacks; asio's
// headers, which include the library's, stay out of this file.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace bench {

TcpCounters tcpCounters(int fd)
{
    tcp_info info = {};
    socklen_t length = sizeof(info);
    TcpCounters counters;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return counters;
    // Older kernels fill less; the fields past their end stay zero.
    counters.bytes_retransmitted = info.tcpi_bytes_retrans;
    counters.out_of_order_received = info.tcpi_rcv_ooopack;
    return counters;
}

} // namespace bench
