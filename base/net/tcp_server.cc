#include "base/net/tcp_server.h"

#include "base/asio_event_dispatcher.h"
#include "base/crypto/key_pair.h"
#include "base/logging.h"
#include "base/net/tcp_channel.h"

#include <asio/ip/v6_only.hpp>

#include <algorithm>

namespace base {

TcpServer::TcpServer(QObject* parent)
    : QObject(parent),
      acceptor_(AsioEventDispatcher::currentIoContext()),
      retry_timer_(AsioEventDispatcher::currentIoContext()),
      alive_(std::make_shared<int>(0))
{
    LOG(INFO) << "Ctor";
}

TcpServer::~TcpServer()
{
    LOG(INFO) << "Dtor";
    alive_.reset();
    std::error_code ignored;
    retry_timer_.cancel();
    acceptor_.cancel(ignored);
    acceptor_.close(ignored);
    // Channels not yet handed out go with the server.
    qDeleteAll(pending_);
    qDeleteAll(ready_);
}

bool TcpServer::start(uint16_t port, const QString& listen_interface)
{
    if (acceptor_.is_open())
    {
        LOG(ERROR) << "Tcp server is already started";
        return false;
    }

    LOG(INFO) << "Listen interface:"
              << (listen_interface.isEmpty() ? QStringLiteral("ANY") : listen_interface) << ":"
              << port;

    asio::ip::address address;
    if (listen_interface.isEmpty())
    {
        address = asio::ip::address_v6::any();
    }
    else
    {
        std::error_code error_code;
        const std::string text = listen_interface.toStdString();
        address = asio::ip::make_address_v6(text, error_code);
        if (error_code)
            address = asio::ip::make_address_v4(text, error_code);
        if (error_code)
        {
            LOG(ERROR) << "Invalid listen address:" << listen_interface << "(" << error_code
                       << ")";
            return false;
        }
    }

    const asio::ip::tcp::endpoint endpoint(address, port);
    std::error_code error_code;

    acceptor_.open(endpoint.protocol(), error_code);
    if (error_code)
    {
        LOG(ERROR) << "acceptor::open failed:" << error_code;
        return false;
    }

    if (listen_interface.isEmpty())
    {
        // Dual stack on purpose; the system default (bindv6only) is not relied on.
        acceptor_.set_option(asio::ip::v6_only(false), error_code);
        if (error_code)
        {
            LOG(ERROR) << "acceptor::set_option failed:" << error_code;
            acceptor_.close(error_code);
            return false;
        }
    }

    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), error_code);
    if (error_code)
    {
        LOG(ERROR) << "acceptor::set_option failed:" << error_code;
        acceptor_.close(error_code);
        return false;
    }

    acceptor_.bind(endpoint, error_code);
    if (error_code)
    {
        LOG(ERROR) << "acceptor::bind failed:" << error_code;
        acceptor_.close(error_code);
        return false;
    }

    acceptor_.listen(asio::socket_base::max_listen_connections, error_code);
    if (error_code)
    {
        LOG(ERROR) << "acceptor::listen failed:" << error_code;
        acceptor_.close(error_code);
        return false;
    }

    accept_error_count_ = 0;
    doAccept();
    return true;
}

void TcpServer::stop()
{
    LOG(INFO) << "Closing TCP server";
    std::error_code ignored;
    retry_timer_.cancel();
    acceptor_.close(ignored);
}

uint16_t TcpServer::localPort() const
{
    if (!acceptor_.is_open())
        return 0;
    std::error_code error_code;
    const asio::ip::tcp::endpoint endpoint = acceptor_.local_endpoint(error_code);
    return error_code ? 0 : endpoint.port();
}

void TcpServer::setUserList(std::shared_ptr<const UserListBase> user_list)
{
    user_list_ = std::move(user_list);
}

void TcpServer::setPasswordMode(int mode)
{
    password_mode_ = mode;
    LOG(INFO) << "TcpServer password mode set to:" << mode;
}

bool TcpServer::setPrivateKey(const QByteArray& private_key)
{
    if (private_key.isEmpty())
    {
        if (anonymous_access_ == AnonymousAccess::ENABLE)
        {
            LOG(ERROR) << "When anonymous access is enabled, a private key must be installed";
            return false;
        }
        private_key_.clear();
        return true;
    }

    if (!KeyPair::fromPrivateKey(private_key).isValid())
    {
        LOG(ERROR) << "Failed to load private key. Perhaps the key is incorrect";
        return false;
    }

    private_key_ = private_key;
    return true;
}

bool TcpServer::setAnonymousAccess(AnonymousAccess anonymous_access, uint32_t session_types)
{
    if (anonymous_access == AnonymousAccess::ENABLE)
    {
        if (private_key_.isEmpty())
        {
            LOG(ERROR) << "When anonymous access is enabled, a private key must be installed";
            return false;
        }
        if (!session_types)
        {
            LOG(ERROR) << "When anonymous access is enabled, there must be at least one session "
                          "for anonymous access";
            return false;
        }
    }

    anonymous_access_ = anonymous_access;
    anonymous_session_types_ = session_types;
    return true;
}

void TcpServer::setHandshakeLimitsForTesting(int total, int per_address)
{
    max_handshakes_ = total;
    max_handshakes_per_address_ = per_address;
}

bool TcpServer::hasPendingConnections() const
{
    return !ready_.isEmpty();
}

TcpChannel* TcpServer::nextPendingConnection()
{
    if (ready_.isEmpty())
        return nullptr;
    TcpChannel* channel = ready_.takeFirst();
    channel->setParent(nullptr);
    return channel;
}

// static
bool TcpServer::isValidListenInterface(const QString& iface)
{
    if (iface.isEmpty())
        return true;

    std::error_code error_code;
    const std::string text = iface.toStdString();
    asio::ip::make_address_v6(text, error_code);
    if (!error_code)
        return true;
    asio::ip::make_address_v4(text, error_code);
    if (!error_code)
        return true;

    LOG(ERROR) << "Invalid interface address:" << error_code;
    return false;
}

void TcpServer::doAccept()
{
    acceptor_.async_accept(
        [this, weak = std::weak_ptr<int>(alive_)](const std::error_code& error_code,
                                                  asio::ip::tcp::socket socket) {
            if (weak.expired())
                return;
            onAccept(error_code, std::move(socket));
        });
}

void TcpServer::onAccept(const std::error_code& error_code, asio::ip::tcp::socket socket)
{
    if (error_code == asio::error::operation_aborted)
    {
        std::error_code ignored;
        socket.close(ignored);
        return;
    }

    if (error_code)
    {
        LOG(ERROR) << "Error while accepting connection:" << error_code;
        ++accept_error_count_;

        // Out of descriptors or buffers: give the system time to recover instead of spinning,
        // and never give up for good.
        const int doublings = std::min(accept_error_count_ - 1, 5);
        const auto delay = std::min(kAcceptRetryDelay * (1 << doublings), kMaxAcceptRetryDelay);
        retry_timer_.expires_after(delay);
        retry_timer_.async_wait(
            [this, weak = std::weak_ptr<int>(alive_)](const std::error_code& timer_error) {
                if (weak.expired() || timer_error || !acceptor_.is_open())
                    return;
                doAccept();
            });
        return;
    }

    accept_error_count_ = 0;

    std::error_code endpoint_error;
    const asio::ip::tcp::endpoint endpoint = socket.remote_endpoint(endpoint_error);
    if (endpoint_error)
    {
        // The peer left before we got to it.
        std::error_code ignored;
        socket.close(ignored);
        doAccept();
        return;
    }
    asio::ip::address address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    const QString address_text = QString::fromStdString(address.to_string());

    int& address_count = handshakes_per_address_[address_text];
    if (pending_.size() >= max_handshakes_ || address_count >= max_handshakes_per_address_)
    {
        if (address_count == 0)
            handshakes_per_address_.remove(address_text);
        LOG(WARNING) << "Too many connections in their handshake (total:" << pending_.size()
                     << "from" << address_text << ":" << address_count << "); closing";
        std::error_code ignored;
        socket.close(ignored);
        doAccept();
        return;
    }

    auto authenticator = std::make_unique<ServerAuthenticator>();
    authenticator->setUserList(user_list_);

    if (!private_key_.isEmpty())
    {
        bool configured = authenticator->setPrivateKey(private_key_);
        if (!configured)
        {
            LOG(ERROR) << "Failed to set private key for authenticator";
        }
        else if (!authenticator->setAnonymousAccess(anonymous_access_, anonymous_session_types_))
        {
            LOG(ERROR) << "Failed to set anonymous access settings";
            configured = false;
        }

        if (!configured)
        {
            // This connection only: the next one may well succeed.
            if (address_count == 0)
                handshakes_per_address_.remove(address_text);
            std::error_code ignored;
            socket.close(ignored);
            doAccept();
            return;
        }
    }

    ++address_count;
    TcpChannel* channel = new TcpChannel(std::move(socket), authenticator.release());
    connect(channel, &TcpChannel::sig_authenticated, this,
            [this, channel]() { onChannelAuthenticated(channel); });
    connect(channel, &TcpChannel::sig_errorOccurred, this,
            [this, channel](TcpChannel::ErrorCode) { onChannelError(channel); });
    pending_.append(channel);
    pending_addresses_.insert(channel, address_text);
    channel->doAuthentication();

    doAccept();
}

bool TcpServer::removePending(TcpChannel* channel)
{
    if (!pending_.removeOne(channel))
        return false;

    const QString address = pending_addresses_.take(channel);
    auto it = handshakes_per_address_.find(address);
    if (it != handshakes_per_address_.end() && --it.value() <= 0)
        handshakes_per_address_.erase(it);

    channel->disconnect(this);
    return true;
}

void TcpServer::onChannelAuthenticated(TcpChannel* channel)
{
    if (!removePending(channel))
        return;
    ready_.append(channel);
    Q_EMIT sig_newConnection();
}

void TcpServer::onChannelError(TcpChannel* channel)
{
    if (!removePending(channel))
        return;
    channel->deleteLater();
}

} // namespace base
