// What a TCP channel asks of its socket beside reading and writing: the buffer sizes (with what
// the system granted logged), the peer's address as text, the meaning of asio's error codes in
// the channel's terms, the hand-over to another io_context and the look for the peer's end. The
// channel's members of the same names forward here.

#ifndef BASE_NET_TCP_SOCKET_H
#define BASE_NET_TCP_SOCKET_H

#include "base/net/tcp_channel.h"

#include <QString>
#include <QStringList>

#include <asio/ip/tcp.hpp>

#include <memory>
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

// Both ends of the connection as |socket| reports them; false when it cannot tell.
bool endpoints(const asio::ip::tcp::socket& socket, asio::ip::tcp::endpoint* local,
               asio::ip::tcp::endpoint* peer);

// The text form of each resolved address (no port), in resolver order.
QStringList endpointsToStringList(const asio::ip::tcp::resolver::results_type& endpoints);

// End of stream, ECONNRESET and EPIPE are the peer closing the connection; what has no code of
// its own is UNKNOWN.
TcpChannel::ErrorCode errorCodeFromAsio(const std::error_code& error_code);

// The descriptor of |socket| handed over to a new socket on |io_context|. Nothing may be
// outstanding on |socket|, which is left closed once the descriptor has left it. |socket| stays as
// it was and null is returned when it has no local address or cannot let go of its descriptor.
// When the new socket cannot take it, the descriptor is closed and *|error| says why; the new
// socket, closed, is returned all the same. Failures are logged at ERROR unless |quiet|.
std::shared_ptr<asio::ip::tcp::socket> moveToIoContext(asio::ip::tcp::socket& socket,
                                                       asio::io_context& io_context, bool quiet,
                                                       std::error_code* error);

// What the socket says without taking a byte while nothing is read from it.
enum class PeerEnd
{
    DATA,    // The peer sent more.
    CLOSED,  // The peer closed its side.
    WAIT,    // Nothing yet: watch again.
    FAILED   // The connection failed; *|error| says how.
};
PeerEnd peekPeerEnd(asio::ip::tcp::socket& socket, std::error_code* error);

} // namespace base

#endif // BASE_NET_TCP_SOCKET_H
