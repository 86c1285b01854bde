#include "base/win/system_enumerators.h"

#include "base/sys/host_info.h"

#include <arpa/inet.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace base {

NetShareEnumerator::NetShareEnumerator() : shares_(sys::netShares()) {}

// static
NetShareEnumerator::Type NetShareEnumerator::typeOf(uint32_t raw_type)
{
    switch (raw_type)
    {
        case sys::SHARE_TYPE_DISK: return Type::DISK;
        case sys::SHARE_TYPE_PRINTER: return Type::PRINTER;
        case sys::SHARE_TYPE_DEVICE: return Type::DEVICE;
        case sys::SHARE_TYPE_IPC: return Type::IPC;
        case sys::SHARE_TYPE_SPECIAL: return Type::SPECIAL;
        case sys::SHARE_TYPE_TEMPORARY: return Type::TEMPORARY;
        default: return Type::UNKNOWN;
    }
}

LocalGroupEnumerator::LocalGroupEnumerator() : groups_(sys::localGroups()) {}

LocalUserEnumerator::LocalUserEnumerator()
    : users_(sys::localUsers()),
      all_groups_(sys::localGroups())
{
}

QList<QPair<QString, QString>> LocalUserEnumerator::groups() const
{
    QList<QPair<QString, QString>> result;
    for (const QString& group : sys::groupsOfUser(users_[index_], all_groups_))
        result.append({ group, QString() });
    return result;
}

PrinterEnumerator::PrinterEnumerator() : printers_(sys::printers()) {}

ConnectionEnumerator::ConnectionEnumerator(Mode mode)
    : proc_root_(sys::sysfsRoot() + QStringLiteral("/proc")),
      rows_(sys::socketTable(mode == Mode::TCP))
{
    if (!rows_.isEmpty())
        owners_ = sys::socketOwners(proc_root_);
}

int64_t ConnectionEnumerator::processId() const
{
    return owners_.value(rows_[index_].inode, 0);
}

QString ConnectionEnumerator::processName(int64_t pid) const
{
    if (pid <= 0)
        return QString();
    return sys::processComm(proc_root_, pid);
}

// static
uint32_t ConnectionEnumerator::tcpStateOf(uint32_t kernel_state)
{
    switch (kernel_state)
    {
        case 0x01: return 5;   // ESTABLISHED
        case 0x02: return 3;   // SYN_SENT
        case 0x03: return 4;   // SYN_RCVD
        case 0x04: return 6;   // FIN_WAIT1
        case 0x05: return 7;   // FIN_WAIT2
        case 0x06: return 11;  // TIME_WAIT
        case 0x07: return 1;   // CLOSED
        case 0x08: return 8;   // CLOSE_WAIT
        case 0x09: return 10;  // LAST_ACK
        case 0x0A: return 2;   // LISTENING
        case 0x0B: return 9;   // CLOSING
        default: return 0;
    }
}

AdapterEnumerator::AdapterEnumerator() : interfaces_(sys::netInterfaces()) {}

QString AdapterEnumerator::macAddress() const
{
    return macAddressOf(current().mac);
}

// static
QString AdapterEnumerator::macAddressOf(const QByteArray& address)
{
    if (address.isEmpty())
        return QString();
    QStringList parts;
    for (int i = 0; i < 6; ++i)
    {
        const uint8_t byte = i < address.size() ? static_cast<uint8_t>(address[i]) : 0;
        parts.append(QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')));
    }
    return parts.join(QLatin1Char('-'));
}

uint32_t AdapterEnumerator::interfaceType() const
{
    const sys::NetInterface& item = current();
    switch (item.arp_type)
    {
        case ARPHRD_ETHER: return item.wireless ? 71 : 6;
        case ARPHRD_LOOPBACK: return 24;
        case ARPHRD_PPP: return 23;
        case ARPHRD_ATM: return 37;
        case ARPHRD_IEEE1394: return 144;
        case ARPHRD_IEEE802_TR: return 9;
        case ARPHRD_TUNNEL:
        case ARPHRD_TUNNEL6:
        case ARPHRD_SIT:
        case ARPHRD_NONE: return 131;
        default: return 1;
    }
}

QString ipv4ToString(uint32_t address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 24) & 0xFF);
}

QString socketAddressToString(const sockaddr* address, int length)
{
    if (!address || length <= 0)
        return QString();
    char buffer[64] = {};
    if (address->sa_family == AF_INET && length >= static_cast<int>(sizeof(sockaddr_in)))
    {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        if (!::inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof(buffer)))
            return QString();
        return QString::fromLatin1(buffer);
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<int>(sizeof(sockaddr_in6)))
    {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (!::inet_ntop(AF_INET6, &in6->sin6_addr, buffer, sizeof(buffer)))
            return QString();
        return QString::fromLatin1(buffer);
    }
    return QString();
}

} // namespace base
