#include "base/host_port.h"

#include <QHostAddress>

namespace base {

namespace {

bool isIpAddress(const QString& host, QAbstractSocket::NetworkLayerProtocol* protocol = nullptr)
{
    // QHostAddress stops reading at an embedded NUL ("2\0x" would read as 0.0.0.2), so such a
    // text is no address at all.
    if (host.contains(QChar(u'\0')))
        return false;

    QHostAddress address;
    if (!address.setAddress(host))
        return false;
    QAbstractSocket::NetworkLayerProtocol kind = address.protocol();
    if (kind != QAbstractSocket::IPv4Protocol && kind != QAbstractSocket::IPv6Protocol)
        return false;
    if (protocol)
        *protocol = kind;
    return true;
}

} // namespace

HostPort::HostPort(const QString& host, uint16_t port, uint16_t default_port)
    : host_(host),
      port_(port),
      default_port_(default_port)
{
    // Nothing
}

// static
HostPort HostPort::fromString(const QString& text, uint16_t default_port)
{
    HostPort invalid(QString(), 0, default_port);

    QString host;
    QString port;
    if (!parse(text, &host, &port))
        return invalid;

    if (!isIpAddress(host) && !isValidHostName(host))
        return invalid;

    uint16_t port_number = default_port;
    if (!port.isEmpty())
        port_number = port.toUShort(nullptr, 10);

    return HostPort(host, port_number, default_port);
}

// static
bool HostPort::parse(const QString& text, QString* host, QString* port)
{
    host->clear();
    port->clear();

    if (text.isEmpty() || text.front() == QLatin1Char(':'))
        return false;

    bool has_port = false;

    if (text.front() == QLatin1Char('['))
    {
        qsizetype close = -1;
        for (qsizetype i = 1; i < text.size(); ++i)
        {
            if (text[i] != QLatin1Char(']'))
                continue;
            if (i == text.size() - 1 || text[i + 1] == QLatin1Char(':'))
            {
                close = i;
                break;
            }
        }
        if (close < 0)
            return false;

        *host = text.mid(1, close - 1);
        if (close + 1 < text.size())
        {
            has_port = true;
            *port = text.mid(close + 2);
        }
    }
    else
    {
        qsizetype colon = text.indexOf(QLatin1Char(':'));
        if (colon < 0)
        {
            *host = text;
        }
        else
        {
            *host = text.left(colon);
            has_port = true;
            *port = text.mid(colon + 1);
        }
    }

    if (has_port)
    {
        if (port->isEmpty())
            return false;
        for (QChar c : *port)
        {
            if (!c.isDigit())
                return false;
        }
        if (!isValidPort(*port))
            return false;
    }

    return true;
}

QString HostPort::toString() const
{
    if (port_ == 0)
        return QString();

    QAbstractSocket::NetworkLayerProtocol protocol = QAbstractSocket::UnknownNetworkLayerProtocol;
    bool is_ip = isIpAddress(host_, &protocol);

    if (is_ip && protocol == QAbstractSocket::IPv6Protocol)
    {
        QString bracketed = QLatin1Char('[') + host_ + QLatin1Char(']');
        if (port_ == default_port_)
            return bracketed;
        return bracketed + QLatin1Char(':') + QString::number(port_);
    }

    if (!is_ip && !isValidHostName(host_))
        return QString();

    if (port_ == default_port_)
        return host_;
    return host_ + QLatin1Char(':') + QString::number(port_);
}

bool HostPort::isValidHost() const
{
    if (port_ == 0)
        return false;
    return isIpAddress(host_) || isValidHostName(host_);
}

bool isValidHostName(const QString& host)
{
    static constexpr qsizetype kMaxLength = 64;
    if (host.isEmpty() || host.size() > kMaxLength)
        return false;

    bool has_letter_or_digit = false;
    for (QChar c : host)
    {
        if (c.isLetter() || c.isDigit())
            has_letter_or_digit = true;

        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('.') &&
            c != QLatin1Char('_'))
        {
            return false;
        }
    }
    return has_letter_or_digit;
}

bool isValidPort(const QString& port)
{
    bool ok = false;
    uint16_t value = port.toUShort(&ok, 10);
    return ok && value != 0;
}

} // namespace base
