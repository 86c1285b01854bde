// What a TCP channel asks of its socket beside reading and writing: the buffer sizes (with what
// the system granted logged), the peer's address as text, and the meaning of asio's error codes
// in the channel's terms. The channel's members of the same names forward here.

#ifndef BASE_NET_TCP_SOCKET_H
#define BASE_NET_TCP_SOCKET_H

#include "base/net/tcp_channel.h"

#include <QString>
#include <QStringList>

#include <asio/ip/tcp.hpp>

#include <system_error>

namespace base {

// Ask for TcpChannel::kSocketBufferSize bytes of receive (send) buffer. False when the option
// cannot be set or read back (logged at ERROR); a smaller grant is a WARNING and true. |quiet|
// drops every line (a channel whose peer has not authenticated).
bool setReadBufferSize(asio::ip::tcp::socket& socket, bool quiet);
bool setWriteBufferSize(asio::ip::tcp::socket& socket, bool quiet);

// The address of the connected peer, in dotted form for IPv4 peers on a dual-stack socket too;
// empty when the socket cannot tell (logged at ERROR unless |quiet|).
QString peerAddress(const asio::ip::tcp::socket& socket, bool quiet);

// The text form of each resolved address (no port), in resolver order.
QStringList endpointsToStringList(const asio::ip::tcp::resolver::results_type& endpoints);

// End of stream, ECONNRESET and EPIPE are the peer closing the connection; what has no code of
// its own is UNKNOWN.
TcpChannel::ErrorCode errorCodeFromAsio(const std::error_code& error_code);

} // namespace base

#endif // BASE_NET_TCP_SOCKET_H
