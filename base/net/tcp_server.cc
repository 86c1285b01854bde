#include "base/net/tcp_server.h"

#include "base/asio_event_dispatcher.h"
#include "base/logging.h"
#include "base/net/tcp_channel.h"

#include <asio/ip/v6_only.hpp>

namespace base {

TcpServer::TcpServer(QObject* parent)
    : QObject(parent),
      acceptor_(AsioEventDispatcher::currentIoContext()),
      alive_(std::make_shared<int>(0))
{
    LOG(INFO) << "Ctor";
}

TcpServer::~TcpServer()
{
    LOG(INFO) << "Dtor";
    alive_.reset();
    std::error_code ignored;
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

void TcpServer::setPrivateKey(const QByteArray& private_key)
{
    private_key_ = private_key;
}

void TcpServer::setAnonymousAccess(AnonymousAccess anonymous_access, uint32_t session_types)
{
    anonymous_access_ = anonymous_access;
    anonymous_session_types_ = session_types;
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
        if (accept_error_count_ > kMaxAcceptErrors)
        {
            LOG(ERROR) << "WARNING! Too many errors when trying to accept a connection. "
                       << "New connections will not be accepted";
            return;
        }
        doAccept();
        return;
    }

    accept_error_count_ = 0;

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
            std::error_code ignored;
            socket.close(ignored);
            return;
        }
    }

    TcpChannel* channel = new TcpChannel(std::move(socket), authenticator.release());
    connect(channel, &TcpChannel::sig_authenticated, this,
            [this, channel]() { onChannelAuthenticated(channel); });
    connect(channel, &TcpChannel::sig_errorOccurred, this,
            [this, channel](TcpChannel::ErrorCode) { onChannelError(channel); });
    pending_.append(channel);
    channel->doAuthentication();

    doAccept();
}

void TcpServer::onChannelAuthenticated(TcpChannel* channel)
{
    if (!pending_.removeOne(channel))
        return;
    channel->disconnect(this);
    ready_.append(channel);
    Q_EMIT sig_newConnection();
}

void TcpServer::onChannelError(TcpChannel* channel)
{
    if (!pending_.removeOne(channel))
        return;
    channel->disconnect(this);
    channel->deleteLater();
}

} // namespace base
