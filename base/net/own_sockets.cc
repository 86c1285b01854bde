#include "base/net/own_sockets.h"

#include <QHash>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

namespace base::own_sockets {

namespace {

struct Registry
{
    std::mutex mutex;
    QHash<uint16_t, int> listeners;
    QHash<uint16_t, int> forwardings;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

void add(QHash<uint16_t, int>* ports, uint16_t port)
{
    if (port == 0)
        return;
    std::scoped_lock lock(registry().mutex);
    ++(*ports)[port];
}

void remove(QHash<uint16_t, int>* ports, uint16_t port)
{
    if (port == 0)
        return;
    std::scoped_lock lock(registry().mutex);
    auto it = ports->find(port);
    if (it == ports->end())
        return;
    if (--it.value() <= 0)
        ports->erase(it);
}

bool contains(const QHash<uint16_t, int>& ports, uint16_t port)
{
    std::scoped_lock lock(registry().mutex);
    return ports.contains(port);
}

asio::ip::address unmapped(const asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

bool isInterfaceAddress(const asio::ip::address& address)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (const ifaddrs* entry = list; entry && !found; entry = entry->ifa_next)
    {
        if (!entry->ifa_addr)
            continue;
        if (entry->ifa_addr->sa_family == AF_INET && address.is_v4())
        {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            found = ntohl(in->sin_addr.s_addr) == address.to_v4().to_uint();
        }
        else if (entry->ifa_addr->sa_family == AF_INET6 && address.is_v6())
        {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            // The scope of a link-local address does not change which machine it names.
            const asio::ip::address_v6::bytes_type bytes = address.to_v6().to_bytes();
            found = std::memcmp(in6->sin6_addr.s6_addr, bytes.data(), bytes.size()) == 0;
        }
    }
    ::freeifaddrs(list);
    return found;
}

} // namespace

void addListener(uint16_t port)
{
    add(&registry().listeners, port);
}

void removeListener(uint16_t port)
{
    remove(&registry().listeners, port);
}

bool isListenerPort(uint16_t port)
{
    return contains(registry().listeners, port);
}

void addForwarding(uint16_t port)
{
    add(&registry().forwardings, port);
}

void removeForwarding(uint16_t port)
{
    remove(&registry().forwardings, port);
}

bool isThisMachine(const asio::ip::address& address)
{
    const asio::ip::address plain = unmapped(address);
    if (plain.is_loopback() || plain.is_unspecified())
        return true;
    return isInterfaceAddress(plain);
}

bool isOwnListener(const asio::ip::tcp::endpoint& target)
{
    return isListenerPort(target.port()) && isThisMachine(target.address());
}

bool isForwardingPeer(const asio::ip::tcp::endpoint& peer)
{
    return contains(registry().forwardings, peer.port()) && isThisMachine(peer.address());
}

} // namespace base::own_sockets
