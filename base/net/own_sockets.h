// What the process itself listens on and which of its own outgoing sockets carry a remote
// client's port forwarding. A forwarded connection must carry the rights of the account that
// asked for it, never the rights of the service that opened it: the forwarding session refuses
// to connect to one of the process's own listening ports on any address of this machine, and
// every server of the process refuses a connection whose other end is one of its forwarding
// sockets (a name that resolves late, or a target that connects back, must not get through).
//
// A forwarding socket is bound to a port of its own before it connects (bind() with port 0),
// so its port alone names it on this machine while it is open: the kernel gives no other socket
// that port meanwhile.
//
// Process-wide; every function may be called from any thread.

#ifndef BASE_NET_OWN_SOCKETS_H
#define BASE_NET_OWN_SOCKETS_H

#include <asio/ip/tcp.hpp>

#include <cstdint>

namespace base::own_sockets {

// A listening port of this process; registrations are counted (two listeners may share a port
// on different addresses), each add needs its remove.
void addListener(uint16_t port);
void removeListener(uint16_t port);
bool isListenerPort(uint16_t port);

// The local port of a socket this process opened to forward a client's connection.
void addForwarding(uint16_t port);
void removeForwarding(uint16_t port);

// Loopback, the wildcard, or an address of one of this machine's interfaces; an IPv4-mapped
// IPv6 address counts as its IPv4 address.
bool isThisMachine(const asio::ip::address& address);

// |target| reaches one of this process's own listeners.
bool isOwnListener(const asio::ip::tcp::endpoint& target);

// |peer|, the other end of a connection a server of this process accepted, is one of the
// process's forwarding sockets.
bool isForwardingPeer(const asio::ip::tcp::endpoint& peer);

} // namespace base::own_sockets

#endif // BASE_NET_OWN_SOCKETS_H
