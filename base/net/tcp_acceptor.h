// Opens a listening TCP socket in the steps every listener of the suite takes: open, the
// options (reuse-address, and dual stack where asked), bind, listen with the system's backlog.
// A failing step is logged at ERROR as "<name>open failed:", "<name>set_option failed:",
// "<name>bind failed:" or "<name>listen failed:" with the error, and leaves the acceptor closed.

#ifndef BASE_NET_TCP_ACCEPTOR_H
#define BASE_NET_TCP_ACCEPTOR_H

#include <asio/ip/tcp.hpp>

#include <system_error>

namespace base {

// |dual_stack| takes IPv4 peers on an IPv6 socket whatever the system default says.
// |log_name| starts each failure line (for example "acceptor::").
std::error_code openAcceptor(asio::ip::tcp::acceptor& acceptor,
                             const asio::ip::tcp::endpoint& endpoint, bool dual_stack,
                             const char* log_name);

} // namespace base

#endif // BASE_NET_TCP_ACCEPTOR_H
