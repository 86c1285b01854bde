#include "base/net/tcp_server.h"

#include "base/asio_event_dispatcher.h"
#include "base/crypto/key_pair.h"
#include "base/logging.h"
#include "base/net/own_sockets.h"
#include "base/net/tcp_acceptor.h"
#include "base/net/tcp_channel.h"

#include <QTimer>

#include <algorithm>

namespace base {

TcpServer::TcpServer(QObject* parent)
    : QObject(parent),
      acceptor_(AsioEventDispatcher::currentIoContext()),
      accept_loop_(acceptor_, [this](asio::ip::tcp::socket socket) { onAccept(std::move(socket)); }),
      sweep_timer_(new QTimer(this)),
      login_throttle_(std::make_shared<LoginThrottle>()),
      handshake_pool_(HandshakePool::shared())
{
    LOG(INFO) << "Ctor";
    connect(sweep_timer_, &QTimer::timeout, this, &TcpServer::onSweepTimer);
}

TcpServer::~TcpServer()
{
    LOG(INFO) << "Dtor";
    accept_loop_.stop();
    own_sockets::removeListener(registered_port_);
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
    // Dual stack on purpose where no interface is given; the system default (bindv6only) is
    // not relied on.
    if (openAcceptor(acceptor_, endpoint, listen_interface.isEmpty(), "acceptor::"))
        return false;

    registered_port_ = localPort();
    own_sockets::addListener(registered_port_);
    accept_loop_.start();
    return true;
}

void TcpServer::stop()
{
    LOG(INFO) << "Closing TCP server";
    std::error_code ignored;
    accept_loop_.stop();
    acceptor_.close(ignored);
    own_sockets::removeListener(registered_port_);
    registered_port_ = 0;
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
        if (const char* error = ServerAuthenticator::anonymousAccessError(
                false, anonymous_access_, anonymous_session_types_))
        {
            LOG(ERROR) << error;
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
    if (const char* error = ServerAuthenticator::anonymousAccessError(
            !private_key_.isEmpty(), anonymous_access, session_types))
    {
        LOG(ERROR) << error;
        return false;
    }

    anonymous_access_ = anonymous_access;
    anonymous_session_types_ = session_types;
    return true;
}

void TcpServer::setHandshakePoolForTesting(std::shared_ptr<HandshakePool> pool)
{
    handshake_pool_ = std::move(pool);
}

void TcpServer::setHandshakeLimitsForTesting(int total, int per_address, int per_network)
{
    max_handshakes_ = total;
    max_handshakes_per_address_ = per_address;
    max_handshakes_per_network_ = per_network < 0 ? total : per_network;
}

void TcpServer::setHandshakeTimeoutsForTesting(std::chrono::milliseconds first_message,
                                               std::chrono::milliseconds whole)
{
    first_message_timeout_ = first_message;
    handshake_timeout_ = whole;
}

// static
QString TcpServer::networkOf(const asio::ip::address& address)
{
    asio::ip::address plain = address;
    if (plain.is_v6() && plain.to_v6().is_v4_mapped())
        plain = asio::ip::make_address_v4(asio::ip::v4_mapped, plain.to_v6());

    if (plain.is_v4())
    {
        asio::ip::address_v4::bytes_type bytes = plain.to_v4().to_bytes();
        bytes[3] = 0;
        return QString::fromStdString(asio::ip::address_v4(bytes).to_string()) + QStringLiteral("/24");
    }

    asio::ip::address_v6::bytes_type bytes = plain.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return QString::fromStdString(asio::ip::address_v6(bytes).to_string()) + QStringLiteral("/64");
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
std::chrono::milliseconds TcpServer::acceptRetryDelay(int errors_in_a_row)
{
    return AcceptLoop::retryDelay(errors_in_a_row);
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
    accept_loop_.accept();
}

void TcpServer::onAccept(asio::ip::tcp::socket socket)
{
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
    if (AcceptLoop::refuseForwardingPeer(socket, endpoint))
    {
        doAccept();
        return;
    }
    asio::ip::address address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    const QString address_text = QString::fromStdString(address.to_string());
    const QString network = networkOf(address);

    if (!makeRoom(address_text, network))
    {
        noteUnauthenticatedEnd(network, address_text,
                               QStringLiteral("closed at once, %1 connections in their handshake, "
                                              "%2 from that address")
                                   .arg(pending_.size())
                                   .arg(handshakes_per_address_.value(address_text)));
        std::error_code ignored;
        socket.close(ignored);
        doAccept();
        return;
    }

    auto authenticator = std::make_unique<ServerAuthenticator>();
    // What a peer that has proved nothing makes the server log is summed up per network
    // instead, so that connecting costs the log nothing.
    authenticator->setQuiet(true);
    authenticator->setUserList(user_list_);
    authenticator->setNobodyLoggedOn(nobody_logged_on_);
    authenticator->setLoginThrottle(login_throttle_, address_text, network);
    authenticator->setHandshakePool(handshake_pool_, network);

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
            std::error_code ignored;
            socket.close(ignored);
            doAccept();
            return;
        }
    }

    ++handshakes_per_address_[address_text];
    ++handshakes_per_network_[network];
    QPointer<ServerAuthenticator> authenticator_pointer(authenticator.get());
    TcpChannel* channel = new TcpChannel(std::move(socket), authenticator.release());
    connect(channel, &TcpChannel::sig_authenticated, this,
            [this, channel]() { onChannelAuthenticated(channel); });
    connect(channel, &TcpChannel::sig_errorOccurred, this,
            [this, channel](TcpChannel::ErrorCode code) {
                QString how;
                QDebug(&how).nospace().noquote() << code;
                onChannelError(channel, how);
            });
    pending_.append(channel);
    pending_info_.insert(channel, { address_text, network, std::chrono::steady_clock::now(), 0,
                                    authenticator_pointer });
    channel->setHandshakeBufferHandler(
        [this, channel](size_t bytes) { onHandshakeBufferChanged(channel, bytes); });
    if (!sweep_timer_->isActive())
    {
        sweep_timer_->start(std::min<std::chrono::milliseconds>(
            std::chrono::milliseconds(1000), first_message_timeout_ / 2));
    }
    channel->doAuthentication();

    doAccept();
}

bool TcpServer::removePending(TcpChannel* channel)
{
    if (!pending_.removeOne(channel))
        return false;

    const PendingInfo info = pending_info_.take(channel);
    handshake_bytes_ -= info.bytes;
    channel->setHandshakeBufferHandler({});
    auto it = handshakes_per_address_.find(info.address);
    if (it != handshakes_per_address_.end() && --it.value() <= 0)
        handshakes_per_address_.erase(it);
    it = handshakes_per_network_.find(info.network);
    if (it != handshakes_per_network_.end() && --it.value() <= 0)
        handshakes_per_network_.erase(it);
    if (pending_.isEmpty())
        sweep_timer_->stop();

    channel->disconnect(this);
    return true;
}

bool TcpServer::makeRoom(const QString& address, const QString& network)
{
    enum class Group { NONE, ADDRESS, NETWORK, ALL };
    Group full = Group::NONE;
    if (handshakes_per_address_.value(address) >= max_handshakes_per_address_)
        full = Group::ADDRESS;
    else if (handshakes_per_network_.value(network) >= max_handshakes_per_network_)
        full = Group::NETWORK;
    else if (pending_.size() >= max_handshakes_)
        full = Group::ALL;
    if (full == Group::NONE)
        return true;

    // The one of the full group that has come least far, the oldest of those (the list is in
    // order of acceptance).
    TcpChannel* victim = nullptr;
    int victim_progress = 0;
    for (TcpChannel* channel : std::as_const(pending_))
    {
        const PendingInfo& info = pending_info_[channel];
        if ((full == Group::ADDRESS && info.address != address) ||
            (full == Group::NETWORK && info.network != network))
        {
            continue;
        }
        const int progress = channel->handshakeMessagesReceived();
        if (!victim || progress < victim_progress)
        {
            victim = channel;
            victim_progress = progress;
            if (progress == 0)
                break;
        }
    }
    if (!victim)
        return false;

    const PendingInfo& dropped = pending_info_[victim];
    noteUnauthenticatedEnd(dropped.network, dropped.address,
                           QStringLiteral("dropped for a newcomer from %1, %2 connections in their "
                                          "handshake, %3 from its address, %4 from its network")
                               .arg(address)
                               .arg(pending_.size())
                               .arg(handshakes_per_address_.value(address))
                               .arg(handshakes_per_network_.value(network)));
    dropForLoad(victim);
    return true;
}

void TcpServer::dropPending(TcpChannel* channel, const char* why)
{
    if (why)
    {
        const PendingInfo& info = pending_info_[channel];
        noteUnauthenticatedEnd(info.network, info.address, QString::fromLatin1(why));
    }
    if (removePending(channel))
        channel->deleteLater();
}

void TcpServer::dropForLoad(TcpChannel* channel)
{
    // Closed to make room: whatever its login had come to, it is no failed login.
    if (ServerAuthenticator* authenticator = pending_info_.value(channel).authenticator)
        authenticator->setClosedForLoad();
    dropPending(channel, nullptr);
}

void TcpServer::onHandshakeBufferChanged(TcpChannel* channel, size_t bytes)
{
    auto it = pending_info_.find(channel);
    if (it == pending_info_.end())
        return;
    handshake_bytes_ = handshake_bytes_ - it->bytes + bytes;
    it->bytes = bytes;

    while (handshake_bytes_ > max_handshake_bytes_ && !pending_.isEmpty())
    {
        // The one holding most; of equals the newest (the list is in order of acceptance).
        TcpChannel* victim = nullptr;
        size_t victim_bytes = 0;
        for (TcpChannel* pending : std::as_const(pending_))
        {
            const size_t held = pending_info_.value(pending).bytes;
            if (!victim || held >= victim_bytes)
            {
                victim = pending;
                victim_bytes = held;
            }
        }
        const PendingInfo& dropped = pending_info_[victim];
        noteUnauthenticatedEnd(dropped.network, dropped.address,
                               QStringLiteral("dropped holding %1 of the %2 bytes of all "
                                              "connections in their handshake")
                                   .arg(victim_bytes)
                                   .arg(handshake_bytes_));
        dropForLoad(victim);
    }
}

void TcpServer::onSweepTimer()
{
    const auto now = std::chrono::steady_clock::now();
    const QList<TcpChannel*> pending = pending_;
    for (TcpChannel* channel : pending)
    {
        const auto age = now - pending_info_.value(channel).accepted;
        if (age >= handshake_timeout_)
            dropPending(channel, "took too long; closed");
        else if (age >= first_message_timeout_ && channel->handshakeMessagesReceived() == 0)
            dropPending(channel, "sent no first message in time; closed");
    }
}

void TcpServer::onChannelAuthenticated(TcpChannel* channel)
{
    if (!removePending(channel))
        return;
    ready_.append(channel);
    Q_EMIT sig_newConnection();
}

void TcpServer::onChannelError(TcpChannel* channel, const QString& how)
{
    auto it = pending_info_.find(channel);
    if (it == pending_info_.end())
        return;
    QString what = how;
    if (it->authenticator && !it->authenticator->userName().isEmpty())
        what += QStringLiteral(" as ") + it->authenticator->userName();
    noteUnauthenticatedEnd(it->network, it->address, what);
    removePending(channel);
    channel->deleteLater();
}

void TcpServer::noteUnauthenticatedEnd(const QString& network, const QString& address,
                                       const QString& what)
{
    const QString line = handshake_log_.add(network, address, what, std::chrono::steady_clock::now());
    if (!line.isEmpty())
        LOG(WARNING) << qPrintable(line);
}

} // namespace base
