// The network categories: adapters, routes, connections, shares and open files.

#include "base/logging.h"
#include "base/win/system_enumerators.h"
#include "host/system_info/system_info_collectors.h"

namespace host {

namespace {

QString interfaceTypeName(uint32_t type)
{
    switch (type)
    {
        case 1: return QStringLiteral("Other");
        case 6: return QStringLiteral("Ethernet");
        case 9: return QStringLiteral("Token Ring");
        case 23: return QStringLiteral("PPP");
        case 24: return QStringLiteral("Software Lookback");
        case 37: return QStringLiteral("ATM");
        case 71: return QStringLiteral("IEEE 802.11 Wireless");
        case 131: return QStringLiteral("Tunnel type encapsulation");
        case 144: return QStringLiteral("IEEE 1394 Firewire");
        default: return QString();
    }
}

const char* tcpStateName(uint32_t state)
{
    static const char* const kNames[] = { "UNKNOWN", "CLOSED", "LISTENING", "SYN_SENT", "SYN_RCVD",
                                          "ESTABLISHED", "FIN_WAIT1", "FIN_WAIT2", "CLOSE_WAIT",
                                          "CLOSING", "LAST_ACK", "TIME_WAIT", "DELETE_TCB" };
    return state < std::size(kNames) ? kNames[state] : "UNKNOWN";
}

std::string shareTypeName(uint32_t type)
{
    switch (type)
    {
        case 0: return "Disk";
        case 1: return "Printer";
        case 2: return "Device";
        case 3: return "IPC";
        case 0x40000000: return "Temporary";
        case 0x80000000: return "Special";
        default: return std::string();
    }
}

void addConnections(base::ConnectionEnumerator::Mode mode, SystemInfo* info)
{
    const bool tcp = mode == base::ConnectionEnumerator::Mode::TCP;
    for (base::ConnectionEnumerator it(mode); !it.isAtEnd(); it.advance())
    {
        proto::system_info::Connections_Connection* connection = info->mutable_connections()->add_connection();
        connection->set_protocol(tcp ? "TCP" : "UDP");
        connection->set_process_name(it.processName(it.processId()).toStdString());
        connection->set_local_address(base::ipv4ToString(it.localAddress()).toStdString());
        connection->set_local_port(it.localPort());
        if (!tcp)
            continue;
        connection->set_remote_address(base::ipv4ToString(it.remoteAddress()).toStdString());
        connection->set_remote_port(it.remotePort());
        connection->set_state(tcpStateName(it.state()));
    }
}

} // namespace

QString ipv4MaskOfPrefix(uint32_t prefix_length)
{
    if (prefix_length > 32)
        return QString();
    const uint32_t mask = prefix_length == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix_length);
    return QStringLiteral("%1.%2.%3.%4")
        .arg(mask >> 24)
        .arg((mask >> 16) & 0xFF)
        .arg((mask >> 8) & 0xFF)
        .arg(mask & 0xFF);
}

void fillNetworkAdapters(SystemInfo* info)
{
    const QStringList dns = base::sys::dnsServers();
    for (base::AdapterEnumerator it; !it.isAtEnd(); it.advance())
    {
        const base::sys::NetInterface& item = it.current();
        proto::system_info::NetworkAdapters_Adapter* adapter = info->mutable_network_adapters()->add_adapter();
        adapter->set_adapter_name(item.driver.toStdString());
        adapter->set_connection_name(item.name.toStdString());
        adapter->set_iface(interfaceTypeName(it.interfaceType()).toStdString());
        adapter->set_speed(item.speed);
        adapter->set_mac(it.macAddress().toStdString());
        // Whether an address came from DHCP is not known to the kernel: left false.
        adapter->set_dhcp_enabled(false);
        for (const QString& gateway : item.gateways)
            adapter->add_gateway(gateway.toStdString());
        for (const base::sys::NetInterface::Address& address : item.addresses)
        {
            proto::system_info::NetworkAdapters_Adapter_Address* entry = adapter->add_address();
            entry->set_ip(address.ip.toStdString());
            entry->set_mask(ipv4MaskOfPrefix(address.prefix_length).toStdString());
        }
        for (const QString& server : dns)
            adapter->add_dns(server.toStdString());
    }
}

void fillRoutes(SystemInfo* info)
{
    for (const base::sys::Route& row : base::sys::routes())
    {
        proto::system_info::Routes_Route* route = info->mutable_routes()->add_route();
        route->set_destonation(base::ipv4ToString(row.destination).toStdString());
        route->set_mask(base::ipv4ToString(row.mask).toStdString());
        route->set_gateway(base::ipv4ToString(row.gateway).toStdString());
        route->set_metric(row.metric);
    }
}

void fillConnections(SystemInfo* info)
{
    addConnections(base::ConnectionEnumerator::Mode::TCP, info);
    addConnections(base::ConnectionEnumerator::Mode::UDP, info);
}

void fillNetworkShares(SystemInfo* info)
{
    for (base::NetShareEnumerator it; !it.isAtEnd(); it.advance())
    {
        proto::system_info::NetworkShares_Share* share = info->mutable_network_shares()->add_share();
        share->set_name(it.name().toStdString());
        share->set_description(it.description().toStdString());
        share->set_type(shareTypeName(it.rawType()));
        share->set_local_path(it.localPath().toStdString());
        share->set_current_uses(it.currentUses());
        share->set_max_uses(it.maxUses());
    }
}

void fillOpenFiles(SystemInfo* /* info */)
{
    // Files opened over the network are Samba's to know; without a Samba status reader there
    // are none to report, and the reply carries only its footer.
}

} // namespace host
