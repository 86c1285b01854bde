#include "relay/controller.h"

#include "base/logging.h"
#include "base/net/tcp_server.h"
#include "base/peer/client_authenticator.h"
#include "base/sequence_checker.h"
#include "relay/key_factory.h"
#include "relay/session_key.h"
#include "relay/sessions_worker.h"
#include "relay/settings.h"

#include <QTimer>

#include <algorithm>
#include <limits>
#include <utility>

namespace relay {

namespace {

constexpr uint8_t kChannelId = proto::router::CHANNEL_ID_SESSION;
// A pending connection may wait for its partner; room for two per issued key and as many again
// for connections still sending their hand-over.
constexpr size_t kPendingPerPeer = 4;

} // namespace

Controller::Controller(QObject* parent)
    : QObject(parent),
      reconnect_timer_(new QTimer(this)),
      key_factory_(new KeyFactory(this)),
      reclaim_timer_(new QTimer(this))
{
    LOG(INFO) << "Ctor";

    reclaim_timer_->setSingleShot(true);
    connect(reclaim_timer_, &QTimer::timeout, this, &Controller::reclaimIfDrained);
    reconnect_timer_->setSingleShot(true);
    connect(reconnect_timer_, &QTimer::timeout, this, &Controller::connectToRouter);
    connect(key_factory_, &KeyFactory::sig_keyExpired, this, &Controller::onPoolKeyExpired,
            Qt::QueuedConnection);

    Settings settings;
    settings_error_ = settings.loadError();
    router_address_ = settings.routerAddress();
    router_port_ = settings.routerPort();
    router_public_key_ = settings.routerPublicKey();
    listen_interface_ = settings.listenInterface();
    peer_address_ = settings.peerAddress();
    peer_port_ = settings.peerPort();
    peer_idle_timeout_ = settings.peerIdleTimeout();
    const int32_t max_peer_count = settings.maxPeerCount();
    if (max_peer_count < 0)
        LOG(ERROR) << "Invalid max peer count:" << max_peer_count << "(no keys are issued)";
    max_peer_count_ = static_cast<uint32_t>(std::max(max_peer_count, 0));
    statistics_enabled_ = settings.isStatisticsEnabled();
    statistics_interval_ = settings.statisticsInterval();

    LOG(INFO) << "Router address:" << router_address_;
    LOG(INFO) << "Router port:" << router_port_;
    LOG(INFO) << "Router public key:" << router_public_key_.toHex();
    LOG(INFO) << "Listen interface:" << listen_interface_;
    LOG(INFO) << "Peer address:" << peer_address_;
    LOG(INFO) << "Peer port:" << peer_port_;
    LOG(INFO) << "Peer idle timeout:" << peer_idle_timeout_.count();
    LOG(INFO) << "Max peer count:" << max_peer_count_;
    LOG(INFO) << "Statistics enabled:" << statistics_enabled_;
    LOG(INFO) << "Statistics interval:" << statistics_interval_.count();
}

Controller::~Controller()
{
    LOG(INFO) << "Dtor";
    if (tcp_channel_)
        releaseRouterChannel();
}

bool Controller::start()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Starting controller - validation phase";

    if (!settings_error_.isEmpty())
    {
        LOG(ERROR) << "Validation failed: the relay settings file" << Settings::directoryPath() + QStringLiteral("/relay.json")
                   << "cannot be used (" << settings_error_ << ")";
        return false;
    }

    if (router_address_.isEmpty())
    {
        LOG(ERROR) << "Validation failed: Empty router address";
        return false;
    }
    LOG(INFO) << "Router address OK:" << router_address_;

    if (router_port_ == 0)
    {
        LOG(ERROR) << "Validation failed: Invalid router port";
        return false;
    }
    LOG(INFO) << "Router port OK:" << router_port_;

    if (router_public_key_.isEmpty())
    {
        LOG(ERROR) << "Validation failed: Empty router public key";
        return false;
    }
    LOG(INFO) << "Router public key OK, length:" << router_public_key_.size();

    if (!base::TcpServer::isValidListenInterface(listen_interface_))
    {
        LOG(ERROR).nospace().noquote() << "Validation failed: Invalid listen interface:'"
                             << listen_interface_ << "'";
        return false;
    }
    LOG(INFO).nospace().noquote() << "Listen interface OK:'" << listen_interface_ << "'";

    if (peer_address_.isEmpty())
    {
        LOG(ERROR) << "Validation failed: Empty peer address";
        return false;
    }
    LOG(INFO) << "Peer address OK:" << peer_address_;

    if (peer_port_ == 0)
    {
        LOG(ERROR) << "Validation failed: Invalid peer port";
        return false;
    }
    LOG(INFO) << "Peer port OK:" << peer_port_;

    if (peer_idle_timeout_ < std::chrono::minutes(1) || peer_idle_timeout_ > std::chrono::minutes(60))
    {
        LOG(ERROR) << "Validation failed: Invalid peer idle timeout:" << peer_idle_timeout_.count();
        return false;
    }
    LOG(INFO) << "Peer idle timeout OK:" << peer_idle_timeout_.count() << "minutes";

    if (statistics_interval_ < std::chrono::seconds(1) ||
        statistics_interval_ > std::chrono::seconds(3600))
    {
        LOG(ERROR) << "Validation failed: Invalid statistics interval:"
                   << statistics_interval_.count();
        return false;
    }
    LOG(INFO) << "Statistics interval OK:" << statistics_interval_.count() << "seconds";

    LOG(INFO) << "All validations passed, creating SessionsWorker...";
    sessions_worker_ = new SessionsWorker(listen_interface_, peer_port_, peer_idle_timeout_,
                                          statistics_enabled_, statistics_interval_,
                                          key_factory_->sharedKeyPool(),
                                          kPendingPerPeer * max_peer_count_, this);
    connect(sessions_worker_, &SessionsWorker::sig_sessionStarted, this,
            &Controller::onSessionStarted);
    connect(sessions_worker_, &SessionsWorker::sig_sessionFinished, this,
            &Controller::onSessionFinished);
    connect(sessions_worker_, &SessionsWorker::sig_sessionStatistics, this,
            &Controller::onSessionStatistics);
    connect(sessions_worker_, &SessionsWorker::sig_listening, this, &Controller::onListening);
    connect(sessions_worker_, &SessionsWorker::sig_listenFailed, this,
            &Controller::onListenFailed);

    LOG(INFO) << "SessionsWorker created, starting...";
    sessions_worker_->start();

    LOG(INFO) << "Connecting to router at" << router_address_ << ":" << router_port_;
    connectToRouter();

    LOG(INFO) << "Controller start completed successfully (connection is async)";
    return true;
}

void Controller::connectToRouter()
{
    DCHECK_ON_OWN_THREAD(this);
    if (listen_state_ == ListenState::FAILED)
        return;

    LOG(INFO) << "Connecting to router...";

    auto* authenticator = new base::ClientAuthenticator();
    authenticator->setIdentify(proto::key_exchange::IDENTIFY_ANONYMOUS);
    authenticator->setPeerPublicKey(router_public_key_);
    authenticator->setSessionType(proto::router::SESSION_TYPE_RELAY);

    tcp_channel_ = new base::TcpChannel(authenticator, this);
    connect(tcp_channel_, &base::TcpChannel::sig_authenticated, this, &Controller::onTcpReady);
    connect(tcp_channel_, &base::TcpChannel::sig_errorOccurred, this,
            &Controller::onTcpErrorOccurred);
    connect(tcp_channel_, &base::TcpChannel::sig_messageReceived, this,
            &Controller::onTcpMessageReceived);
    tcp_channel_->connectTo(router_address_, router_port_);
}

void Controller::sendKeyPool(uint32_t count)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!isRouterReady())
    {
        LOG(WARNING) << "Cannot send key pool: no connection to router";
        return;
    }

    outgoing_message_.Clear();
    proto::router::RelayKeyPool* key_pool = outgoing_message_.mutable_key_pool();
    key_pool->set_peer_host(peer_address_.toStdString());
    key_pool->set_peer_port(peer_port_);

    for (uint32_t i = 0; i < count; ++i)
    {
        SessionKey session_key = SessionKey::create();
        if (!session_key.isValid())
        {
            LOG(ERROR) << "Unable to create session key (i=" << i << ")";
            return;
        }

        proto::router::RelayKey* key = key_pool->add_key();
        key->set_type(proto::router::RelayKey::TYPE_X25519);
        key->set_encryption(proto::router::RelayKey::ENCRYPTION_CHACHA20_POLY1305);
        key->set_public_key(session_key.publicKey().toStdString());
        key->set_iv(session_key.iv().toStdString());
        key->set_key_id(key_factory_->addKey(std::move(session_key)));
    }

    LOG(INFO) << "Sending" << key_pool->key_size() << "keys to the router";
    tcp_channel_->send(kChannelId, serializer_.serialize(outgoing_message_));
}

// static
std::chrono::seconds Controller::reconnectDelay(int32_t retry_count)
{
    switch (retry_count)
    {
        case 0:
            return std::chrono::seconds(2);
        case 1:
            return std::chrono::seconds(5);
        case 2:
            return std::chrono::seconds(10);
        default:
            // A router that is down for a while comes back sooner or later; the relay keeps
            // trying at a pace that costs nothing.
            return std::chrono::seconds(30);
    }
}

void Controller::reclaimIfDrained()
{
    reclaim_timer_->stop();
    const std::shared_ptr<KeyPool> pool = key_factory_->sharedKeyPool();
    // Keys that a pair has used (or that expired) are no longer waiting.
    for (auto it = handed_out_.begin(); it != handed_out_.end();)
    {
        if (pool->contains(it.key()))
            ++it;
        else
            it = handed_out_.erase(it);
    }
    for (auto it = reclaiming_.begin(); it != reclaiming_.end();)
    {
        if (handed_out_.contains(*it))
            ++it;
        else
            it = reclaiming_.erase(it);
    }

    // Once every key was out, all the keys out at that moment come back early, even though the
    // first one back (and its replacement) means the pool is no longer drained.
    if (!handed_out_.isEmpty() && pool->count() <= static_cast<size_t>(handed_out_.size()))
    {
        LOG(WARNING) << "Every key of this relay is handed out:" << handed_out_.size()
                     << "unused keys come back after" << drained_key_expiry_.count() << "ms";
        for (auto it = handed_out_.cbegin(); it != handed_out_.cend(); ++it)
            reclaiming_.insert(it.key());
    }
    if (reclaiming_.isEmpty())
        return;

    const auto now = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration next_wait = std::chrono::steady_clock::duration::max();
    const QList<uint32_t> keys = reclaiming_.values();
    for (uint32_t key_id : keys)
    {
        const auto waited = now - handed_out_.value(key_id);
        if (waited >= drained_key_expiry_)
        {
            handed_out_.remove(key_id);
            reclaiming_.remove(key_id);
            // Replaced through sig_keyExpired, as at the ordinary expiry.
            pool->expireKey(key_id);
        }
        else
        {
            next_wait = std::min<std::chrono::steady_clock::duration>(
                next_wait, drained_key_expiry_ - waited);
        }
    }
    if (next_wait != std::chrono::steady_clock::duration::max())
        reclaim_timer_->start(std::chrono::ceil<std::chrono::milliseconds>(next_wait));
}

void Controller::onPoolKeyExpired(uint32_t key_id)
{
    handed_out_.remove(key_id);
    LOG(INFO) << "Key with id" << key_id << "has expired and removed from pool";
    sendKeyPool(1);
}

void Controller::onTcpReady()
{
    LOG(INFO) << "Connection to the router is established (session count:" << session_count_
              << ")";
    retry_count_ = 0;
    tcp_channel_->resume();

    if (listen_state_ != ListenState::LISTENING)
    {
        LOG(INFO) << "Keys are supplied once the relay accepts peers";
        return;
    }

    const int64_t count = static_cast<int64_t>(max_peer_count_) - session_count_;
    sendKeyPool(count > 0 ? static_cast<uint32_t>(count) : 0);
}

void Controller::onTcpErrorOccurred(base::TcpChannel::ErrorCode error_code)
{
    LOG(INFO) << "The connection to the router has been lost:" << error_code;

    key_factory_->clear();
    handed_out_.clear();
    reclaiming_.clear();
    reclaim_timer_->stop();

    if (tcp_channel_)
    {
        LOG(INFO) << "Cleaning up tcp_channel_";
        tcp_channel_->disconnect(this);
        tcp_channel_->deleteLater();
        tcp_channel_ = nullptr;
    }
    else
    {
        LOG(WARNING) << "tcp_channel_ is already NULL";
    }

    if (listen_state_ == ListenState::FAILED)
        return;

    const std::chrono::seconds delay = reconnectDelay(retry_count_);
    ++retry_count_;
    LOG(INFO).nospace() << "Reconnect after " << delay.count() << " seconds (retry "
                        << retry_count_ << ")";
    if (reconnect_timer_)
        reconnect_timer_->start(delay);
}

void Controller::onTcpMessageReceived(uint8_t /* channel_id */, const QByteArray& buffer)
{
    if (!incoming_message_.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        LOG(ERROR) << "Invalid message from router";
        return;
    }

    if (incoming_message_.has_key_used())
    {
        const uint32_t key_id = incoming_message_.key_used().key_id();
        QTimer::singleShot(key_expiry_, Qt::CoarseTimer, this,
                           [pool = key_factory_->sharedKeyPool(), key_id]() {
                               pool->expireKey(key_id);
                           });
        if (key_factory_->sharedKeyPool()->contains(key_id))
        {
            handed_out_.insert(key_id, std::chrono::steady_clock::now());
            reclaimIfDrained();
        }
    }
    else if (incoming_message_.has_peer_connection_request())
    {
        const proto::router::PeerConnectionRequest& request =
            incoming_message_.peer_connection_request();
        if (request.type() == proto::router::PEER_CONNECTION_REQUEST_DISCONNECT)
        {
            if (sessions_worker_)
                Q_EMIT sessions_worker_->sig_disconnectSession(request.peer_session_id());
        }
        else if (request.type() == proto::router::PEER_CONNECTION_REQUEST_UNKNOWN)
        {
            LOG(ERROR) << "Unsupported request type: PEER_CONNECTION_REQUEST_UNKNOWN";
        }
        else
        {
            LOG(ERROR)
                << "Unsupported request type: proto::router::PeerConnectionRequestType(UNKNOWN)";
        }
    }
    else
    {
        LOG(ERROR) << "Unhandled message from router";
    }
}

void Controller::onSessionStarted()
{
    ++session_count_;
}

void Controller::onSessionStatistics(const proto::router::RelayStat& relay_stat)
{
    if (!isRouterReady())
        return;

    outgoing_message_.Clear();
    *outgoing_message_.mutable_relay_stat() = relay_stat;
    tcp_channel_->send(kChannelId, serializer_.serialize(outgoing_message_));
}

void Controller::onSessionFinished()
{
    --session_count_;
    if (session_count_ < 0)
    {
        LOG(ERROR) << "Invalid value for session count:" << session_count_;
        session_count_ = 0;
    }

    LOG(INFO) << "Session finished. Add new key to pool (tcp_channel_="
              << (tcp_channel_ ? "valid" : "NULL") << ")";
    sendKeyPool(1);
}

void Controller::onListening(quint16 port)
{
    listen_state_ = ListenState::LISTENING;
    Q_EMIT sig_listening(port);

    if (isRouterReady())
    {
        const int64_t count = static_cast<int64_t>(max_peer_count_) - session_count_;
        sendKeyPool(count > 0 ? static_cast<uint32_t>(count) : 0);
    }
}

void Controller::onListenFailed()
{
    LOG(ERROR) << "The relay cannot accept peers on port" << peer_port_
               << "; no keys are supplied to the router";
    listen_state_ = ListenState::FAILED;

    if (reconnect_timer_)
        reconnect_timer_->stop();
    key_factory_->clear();
    handed_out_.clear();
    reclaiming_.clear();
    reclaim_timer_->stop();
    // Closing the link withdraws whatever the router may hold of this relay.
    if (tcp_channel_)
        releaseRouterChannel();
    Q_EMIT sig_listenFailed();
}

bool Controller::isRouterReady() const
{
    return tcp_channel_ && tcp_channel_->isAuthenticated();
}

void Controller::releaseRouterChannel()
{
    base::TcpChannel* channel = std::exchange(tcp_channel_, nullptr);
    channel->disconnect(this);
    // Also safe while its connect is under way: the operation keeps the socket it works on.
    channel->deleteLater();
}

} // namespace relay
