// A network address as a user types it: an IPv4 address, a bracketed IPv6 address or a host
// name, with an optional port. Used by the connect field, the router settings and the address
// book; the caller gives the default port (8050 for hosts, 8060 for routers).

#ifndef BASE_HOST_PORT_H
#define BASE_HOST_PORT_H

#include <QString>

#include <cstdint>

namespace base {

class HostPort
{
public:
    HostPort() = default;
    HostPort(const QString& host, uint16_t port, uint16_t default_port = 0);

    // Parses |text|; on any failure the host is empty and the port 0.
    static HostPort fromString(const QString& text, uint16_t default_port);

    // Splits |text| into a host text and a port text (empty when the text has no port).
    static bool parse(const QString& text, QString* host, QString* port);

    // Text form; the port is left out when it equals the default port. Empty when invalid.
    QString toString() const;

    // The port is not 0 and the host is an IP address or a valid host name.
    bool isValidHost() const;

    const QString& host() const { return host_; }
    uint16_t port() const { return port_; }
    uint16_t defaultPort() const { return default_port_; }

    bool operator==(const HostPort& other) const = default;

private:
    QString host_;
    uint16_t port_ = 0;
    uint16_t default_port_ = 0;
};

// 1 to 64 characters, each a letter, a number, '-', '.' or '_', at least one a letter or digit.
bool isValidHostName(const QString& host);

// A decimal number from 1 to 65535.
bool isValidPort(const QString& port);

} // namespace base

#endif // BASE_HOST_PORT_H
