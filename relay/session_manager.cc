#include "relay/session_manager.h"

#include "base/asio_event_dispatcher.h"
#include "base/crypto/message_decryptor.h"
#include "base/logging.h"
#include "base/net/own_sockets.h"
#include "base/net/tcp_acceptor.h"
#include "base/sequence_checker.h"
#include "relay/forwarding_threads.h"
#include "relay/key_pool.h"

#include <QTimer>

#include <algorithm>

namespace relay {

SessionManager::SessionManager(const asio::ip::address& listen_address, uint16_t port,
                               std::chrono::minutes idle_timeout, bool statistics_enabled,
                               std::chrono::seconds statistics_interval, size_t max_pending,
                               QObject* parent)
    : QObject(parent),
      acceptor_(base::AsioEventDispatcher::currentIoContext()),
      accept_loop_(acceptor_, [this](asio::ip::tcp::socket socket) { onAccept(std::move(socket)); }),
      listen_address_(listen_address),
      port_(port),
      idle_timeout_(idle_timeout),
      max_pending_(max_pending),
      idle_timer_(new QTimer(this)),
      stat_timer_(new QTimer(this)),
      statistics_enabled_(statistics_enabled),
      statistics_interval_(statistics_interval)
{
    LOG(INFO) << "Ctor";
    connect(idle_timer_, &QTimer::timeout, this, &SessionManager::onIdleTimerTimeout);
    connect(stat_timer_, &QTimer::timeout, this, &SessionManager::onStatTimerTimeout);
}

SessionManager::~SessionManager()
{
    LOG(INFO) << "Dtor";
    accept_loop_.stop();
    base::own_sockets::removeListener(registered_port_);

    std::error_code ignored;
    acceptor_.cancel(ignored);
    acceptor_.close(ignored);
    key_pool_.reset();

    // Children go now, while this object is still whole; nothing they signal reaches it, also
    // not from sessions already taken off the lists and waiting for their deferred deletion.
    for (QObject* child : children())
        QObject::disconnect(child, nullptr, this, nullptr);
    for (PendingSession* session : std::as_const(pending_sessions_))
        delete session;
    pending_sessions_.clear();
    active_sessions_.clear();
    // Also the sessions that wait for their deferred deletion: the forwarding threads end only
    // once every connection on them is closed.
    qDeleteAll(findChildren<Session*>(Qt::FindDirectChildrenOnly));
    forwarding_threads_.reset();
}

bool SessionManager::start(std::shared_ptr<KeyPool> shared_pool)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Starting session manager";

    const asio::ip::tcp::endpoint endpoint(listen_address_, port_);
    // Dual stack on "::" whatever the system default says.
    if (base::openAcceptor(acceptor_, endpoint, endpoint.address().is_v6(), "acceptor_."))
        return false;

    start_time_ = Session::Clock::now();
    forwarding_threads_ = std::make_unique<ForwardingThreads>(ForwardingThreads::defaultCount());
    key_pool_ = std::move(shared_pool);
    idle_timer_->start(idle_check_interval_);
    if (statistics_enabled_)
        stat_timer_->start(std::chrono::milliseconds(statistics_interval_));
    registered_port_ = localPort();
    base::own_sockets::addListener(registered_port_);
    accept_loop_.start();
    return true;
}

uint16_t SessionManager::localPort() const
{
    DCHECK_ON_OWN_THREAD(this);
    std::error_code error_code;
    const asio::ip::tcp::endpoint endpoint = acceptor_.local_endpoint(error_code);
    return error_code ? 0 : endpoint.port();
}

qsizetype SessionManager::waitingCount() const
{
    DCHECK_ON_OWN_THREAD(this);
    return std::count_if(pending_sessions_.begin(), pending_sessions_.end(),
                         [](const PendingSession* session) { return session->isIdentified(); });
}

void SessionManager::setPendingTimeoutForTesting(std::chrono::milliseconds timeout)
{
    DCHECK_ON_OWN_THREAD(this);
    pending_timeout_ = timeout;
}

void SessionManager::setIdleTimingForTesting(std::chrono::milliseconds check_interval,
                                             std::chrono::seconds idle_timeout)
{
    DCHECK_ON_OWN_THREAD(this);
    idle_check_interval_ = check_interval;
    idle_timeout_ = idle_timeout;
}

void SessionManager::doAccept()
{
    accept_loop_.accept();
}

void SessionManager::onAccept(asio::ip::tcp::socket socket)
{
    LOG(INFO) << "New accepted connection:" << remoteAddress(socket);

    std::error_code endpoint_error;
    const asio::ip::tcp::endpoint peer = socket.remote_endpoint(endpoint_error);
    if (!endpoint_error && base::AcceptLoop::refuseForwardingPeer(socket, peer))
    {
        doAccept();
        return;
    }

    if (!makeRoomForPending())
    {
        LOG(ERROR) << "Too many pending connections (" << pending_sessions_.size()
                   << "), the new connection is refused";
        std::error_code ignored;
        socket.close(ignored);
        doAccept();
        return;
    }

    PendingSession* session = new PendingSession(std::move(socket), this);
    session->setTimeoutForTesting(pending_timeout_);
    connect(session, &PendingSession::sig_pendingSessionReady, this,
            &SessionManager::onPendingSessionReady, Qt::DirectConnection);
    connect(session, &PendingSession::sig_pendingSessionFailed, this,
            &SessionManager::onPendingSessionFailed, Qt::DirectConnection);
    pending_sessions_.append(session);
    session->start();

    doAccept();
}

bool SessionManager::makeRoomForPending()
{
    if (static_cast<size_t>(pending_sessions_.size()) < max_pending_)
        return true;

    // A connection with a valid hand-over proved it holds a published key; one without has proved
    // nothing yet and gives way first.
    for (PendingSession* session : std::as_const(pending_sessions_))
    {
        if (!session->isIdentified())
        {
            LOG(ERROR) << "Too many pending connections (" << pending_sessions_.size()
                       << "), the oldest one without a hand-over is dropped";
            removePendingSession(session);
            return true;
        }
    }
    return false;
}

void SessionManager::onPendingSessionReady(PendingSession* session,
                                           const proto::relay::PeerToRelay& message)
{
    LOG(INFO) << "Pending session ready for key_id:" << message.key_id();

    std::optional<std::pair<QByteArray, QByteArray>> key;
    if (key_pool_)
        key = key_pool_->sessionKey(message.key_id(), message.public_key());
    if (!key)
    {
        LOG(ERROR) << "Key with id" << message.key_id() << "NOT found!";
        removePendingSession(session);
        return;
    }

    const QByteArray secret = decryptSecret(message, key->first, key->second);
    if (secret.isEmpty())
    {
        LOG(ERROR) << "Failed to decrypt shared secret. Connection will be completed";
        removePendingSession(session);
        return;
    }

    // Exactly two distinct peers meet on a key: at most one waits for it, and the second must
    // bring the same secret under an ephemeral key of its own. A copy of the waiting one's bytes
    // (anyone on the path can take them) or a stranger's secret is refused, not kept waiting.
    PendingSession* waiting = nullptr;
    for (PendingSession* other : std::as_const(pending_sessions_))
    {
        if (other != session && other->isIdentified() && other->keyId() == message.key_id())
        {
            waiting = other;
            break;
        }
    }

    if (!waiting)
    {
        session->setIdentify(message.key_id(), secret, message.public_key());
        LOG(INFO) << "Second peer has not connected yet";
        return;
    }

    if (waiting->publicKey() == message.public_key())
    {
        LOG(ERROR) << "Hand-over for key" << message.key_id()
                   << "repeats the waiting peer's; the connection is refused";
        removePendingSession(session);
        return;
    }

    if (waiting->secret() != secret)
    {
        LOG(ERROR) << "Hand-over for key" << message.key_id()
                   << "does not match the waiting peer's; the connection is refused";
        removePendingSession(session);
        return;
    }

    LOG(INFO) << "Both peers are connected with key" << message.key_id();
    key_pool_->removeKey(message.key_id());

    Session* relay_session = new Session(
        std::make_pair(session->takeSocket(), waiting->takeSocket()), secret,
        forwarding_threads_.get(), this);
    connect(relay_session, &Session::sig_sessionFinished, this,
            &SessionManager::onSessionFinished, Qt::DirectConnection);
    active_sessions_.append(relay_session);
    relay_session->start();
    Q_EMIT sig_sessionStarted();

    removePendingSession(waiting);
    removePendingSession(session);
}

void SessionManager::onPendingSessionFailed(PendingSession* session)
{
    removePendingSession(session);
}

void SessionManager::removePendingSession(PendingSession* session)
{
    session->stop();
    const qsizetype index = pending_sessions_.indexOf(session);
    if (index < 0)
        return;
    session->deleteLater();
    pending_sessions_.removeAt(index);
}

// static
QByteArray SessionManager::decryptSecret(const proto::relay::PeerToRelay& message,
                                         const QByteArray& session_key, const QByteArray& iv)
{
    if (session_key.isEmpty() || iv.isEmpty())
    {
        LOG(ERROR) << "Invalid session key";
        return QByteArray();
    }

    std::unique_ptr<base::MessageDecryptor> decryptor =
        base::MessageDecryptor::createForChaCha20Poly1305(session_key, iv);
    if (!decryptor)
    {
        LOG(ERROR) << "Decryptor not created";
        return QByteArray();
    }

    const std::string& data = message.data();
    if (data.empty())
    {
        LOG(ERROR) << "Empty 'data' field";
        return QByteArray();
    }

    // The size comes from a stranger: without more than the tag there is no secret to size an
    // output for.
    if (data.size() <= base::MessageDecryptor::kTagSize)
    {
        LOG(ERROR) << "Failed to decrypt shared secret";
        return QByteArray();
    }

    QByteArray secret(
        static_cast<qsizetype>(base::MessageDecryptor::decryptedDataSize(data.size())), 0);
    if (!decryptor->decrypt(data.data(), data.size(), secret.data()))
    {
        LOG(ERROR) << "Failed to decrypt shared secret";
        return QByteArray();
    }
    return secret;
}

void SessionManager::onSessionFinished(Session* session)
{
    QObject::disconnect(session, &Session::sig_sessionFinished, this,
                        &SessionManager::onSessionFinished);
    session->stop();

    const qsizetype index = active_sessions_.indexOf(session);
    if (index >= 0)
    {
        session->deleteLater();
        active_sessions_.removeAt(index);
    }
    Q_EMIT sig_sessionFinished();
}

void SessionManager::disconnectSession(quint64 session_id)
{
    LOG(INFO) << "Disconnect session by session id:" << session_id;
    for (Session* session : std::as_const(active_sessions_))
    {
        if (session->sessionId() == session_id)
        {
            session->disconnect();
            return;
        }
    }
    LOG(ERROR) << "Session with id" << session_id << "not found";
}

void SessionManager::onIdleTimerTimeout()
{
    const Session::TimePoint now = Session::Clock::now();
    int count = 0;

    for (auto it = active_sessions_.begin(); it != active_sessions_.end();)
    {
        Session* session = *it;
        if (session->idleTime(now) >= idle_timeout_)
        {
            session->deleteLater();
            it = active_sessions_.erase(it);
            ++count;
        }
        else
        {
            ++it;
        }
    }

    LOG(INFO) << "Sessions ended by timeout:" << count;
    if (active_sessions_.isEmpty())
        LOG(INFO) << "No active sessions, but service will keep running.";
}

void SessionManager::onStatTimerTimeout()
{
    const Session::TimePoint now = Session::Clock::now();

    proto::router::RelayStat relay_stat;
    relay_stat.set_uptime(
        std::chrono::duration_cast<std::chrono::seconds>(now - start_time_).count());

    for (Session* session : std::as_const(active_sessions_))
    {
        proto::router::PeerConnection* connection = relay_stat.add_peer_connection();
        connection->set_session_id(session->sessionId());
        connection->set_status(proto::router::PeerConnection::PEER_STATUS_ACTIVE);
        connection->set_client_address(session->clientAddress().toStdString());
        connection->set_client_user_name(session->clientUserName().toStdString());
        connection->set_host_address(session->hostAddress().toStdString());
        connection->set_host_id(session->hostId());
        connection->set_bytes_transferred(static_cast<int64_t>(session->bytesTransferred()));
        connection->set_idle_time(session->idleTime(now).count());
        connection->set_duration(session->duration(now).count());
    }

    Q_EMIT sig_sessionStatistics(relay_stat);
}

// static
QString SessionManager::remoteAddress(const asio::ip::tcp::socket& socket)
{
    std::error_code error_code;
    const asio::ip::tcp::endpoint endpoint = socket.remote_endpoint(error_code);
    if (error_code)
    {
        LOG(ERROR) << "Unable to get endpoint for accepted connection:" << error_code;
        return QString();
    }
    asio::ip::address address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return QString::fromStdString(address.to_string());
}

} // namespace relay
