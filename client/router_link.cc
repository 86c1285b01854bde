#include "client/router_link.h"

#include "base/asio_event_dispatcher.h"
#include "base/logging.h"
#include "base/net/relay_peer.h"
#include "base/peer/client_authenticator.h"
#include "base/sequence_checker.h"
#include "client/channel_calls.h"
#include "proto/key_exchange.pb.h"
#include "proto/router_peer.pb.h"

#include <QTimer>

namespace client {

namespace {

void deleteChannelLater(base::TcpChannel* channel)
{
    if (channel)
        channel->deleteLater();
}

RouterController::ErrorCode mapOfferError(const proto::router::ConnectionOffer& offer)
{
    switch (offer.error_code())
    {
        case proto::router::ConnectionOffer::PEER_NOT_FOUND:
            return RouterController::ErrorCode::PEER_NOT_FOUND;
        case proto::router::ConnectionOffer::ACCESS_DENIED:
            return RouterController::ErrorCode::ACCESS_DENIED;
        case proto::router::ConnectionOffer::KEY_POOL_EMPTY:
            return RouterController::ErrorCode::KEY_POOL_EMPTY;
        default:
            // UNKNOWN_ERROR, and SUCCESS offered for the host's role.
            return RouterController::ErrorCode::UNKNOWN_ERROR;
    }
}

const char* roleName(proto::router::ConnectionOffer::PeerRole role)
{
    return role == proto::router::ConnectionOffer::CLIENT ? "CLIENT" : "HOST";
}

} // namespace

RouterController::RouterController(const RouterConfig& router_config, QObject* parent)
    : QObject(parent),
      poll_timer_(new QTimer(this)),
      router_config_(router_config),
      host_channel_(nullptr, &deleteChannelLater)
{
    qRegisterMetaType<client::RouterController::Error>();

    poll_timer_->setSingleShot(true);
    connect(poll_timer_, &QTimer::timeout, this, &RouterController::sendHostStatusRequest);

    LOG(INFO) << "=== RouterController::Ctor ===";
    LOG(INFO) << "Ctor";
}

RouterController::~RouterController()
{
    LOG(INFO) << "Dtor";
    if (router_channel_)
        router_channel_->deleteLater();
}

void RouterController::connectTo(uint64_t host_id, base::ClientAuthenticator* authenticator,
                                 bool wait_for_host)
{
    DCHECK_ON_OWN_THREAD(this);
    host_id_ = host_id;
    wait_for_host_ = wait_for_host;
    host_authenticator_.reset(authenticator);

    LOG(INFO) << "Connecting to router... (host_id=" << host_id_ << "wait_for_host="
              << wait_for_host_ << ")";

    auto* router_authenticator = new base::ClientAuthenticator();
    router_authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
    LOG(INFO) << "Identify assigned:" << proto::key_exchange::IDENTIFY_SRP;
    router_authenticator->setUserName(router_config_.username);
    router_authenticator->setPassword(router_config_.password);
    router_authenticator->setSessionType(proto::router::SESSION_TYPE_CLIENT);

    if (router_channel_)
        router_channel_->deleteLater();

    base::TcpChannel* channel = new base::TcpChannel(router_authenticator);
    // The channel's socket completes on this thread's io_context, or on the GUI application's
    // I/O thread when this thread has none: the channel lives where its I/O runs.
    QThread* io_thread = base::AsioEventDispatcher::currentIoContextThread();
    if (io_thread && io_thread != channel->thread())
        channel->moveToThread(io_thread);
    router_channel_ = channel;

    connect(channel, &base::TcpChannel::sig_authenticated, this, &RouterController::onTcpReady);
    connect(channel, &base::TcpChannel::sig_errorOccurred,
            this, &RouterController::onTcpErrorOccurred);
    connect(channel, &base::TcpChannel::sig_messageReceived,
            this, &RouterController::onTcpMessageReceived);

    const QString address = router_config_.address;
    const uint16_t port = router_config_.port;
    callOnObjectThread(channel, [channel, address, port]() { channel->connectTo(address, port); });
}

base::TcpChannel* RouterController::takeChannel()
{
    DCHECK_ON_OWN_THREAD(this);
    base::TcpChannel* channel = host_channel_.release();
    if (channel)
        channel->setParent(nullptr);
    return channel;
}

void RouterController::onTcpReady()
{
    DCHECK_ON_OWN_THREAD(this);
    if (!router_channel_)
        return;

    LOG(INFO) << "Connection to the router is established";
    Q_EMIT sig_routerConnected(router_channel_->peerVersion());
    if (!router_channel_)
        return;

    LOG(INFO) << "Sending connection request (host_id:" << host_id_ << ")";
    base::TcpChannel* channel = router_channel_;
    callOnObjectThread(channel, [channel]() { channel->resume(); });
    sendConnectionRequest();
}

void RouterController::onTcpErrorOccurred(base::TcpChannel::ErrorCode error_code)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Connection to the router is lost (" << error_code << ")";
    poll_timer_->stop();
    Q_EMIT sig_errorOccurred(Error{ ErrorType::NETWORK, static_cast<int32_t>(error_code) });
}

void RouterController::onTcpMessageReceived(uint8_t /* channel_id */, const QByteArray& buffer)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "=== RouterController::onTcpMessageReceived ===";

    proto::router::RouterToPeer message;
    if (!message.ParseFromArray(buffer.constData(), int(buffer.size())))
    {
        LOG(ERROR) << "Invalid message from router";
        Q_EMIT sig_errorOccurred(
            Error{ ErrorType::ROUTER, static_cast<int32_t>(ErrorCode::UNKNOWN_ERROR) });
        return;
    }

    if (message.has_connection_offer())
    {
        const proto::router::ConnectionOffer& offer = message.connection_offer();
        LOG(INFO) << "=== RouterController: Received ConnectionOffer ===";
        LOG(INFO) << "  error_code: " << offer.error_code();
        LOG(INFO) << "  peer_role: " << roleName(offer.peer_role());

        if (relay_peer_)
        {
            LOG(ERROR) << "Re-offer connection detected";
            return;
        }

        if (offer.error_code() == proto::router::ConnectionOffer::SUCCESS &&
            offer.peer_role() == proto::router::ConnectionOffer::CLIENT)
        {
            LOG(INFO) << "=== Creating RelayPeer ===";
            poll_timer_->stop();
            relay_peer_ = new base::RelayPeer(host_authenticator_.release(), this);
            connect(relay_peer_, &base::RelayPeer::sig_connectionError,
                    this, &RouterController::onRelayConnectionError);
            connect(relay_peer_, &base::RelayPeer::sig_connectionReady,
                    this, &RouterController::onRelayConnectionReady);
            LOG(INFO) << "=== Calling relay_peer_->start ===";
            relay_peer_->start(offer);
            return;
        }

        LOG(WARNING) << "ConnectionOffer rejected. ErrorCode: " << offer.error_code()
                     << " Role: " << roleName(offer.peer_role());
        const ErrorCode code = mapOfferError(offer);
        if (code == ErrorCode::PEER_NOT_FOUND && wait_for_host_)
        {
            LOG(INFO) << "Host is OFFLINE. Wait for host";
            waitForHost();
            return;
        }

        Q_EMIT sig_errorOccurred(Error{ ErrorType::ROUTER, static_cast<int32_t>(code) });
        return;
    }

    if (message.has_host_status())
    {
        if (message.host_status().status() == proto::router::HostStatus::STATUS_ONLINE)
        {
            LOG(INFO) << "Host is ONLINE now. Sending connection request";
            sendConnectionRequest();
        }
        else
        {
            LOG(INFO) << "Host is OFFLINE. Wait for host";
            waitForHost();
        }
        return;
    }

    LOG(ERROR) << "Unhandled message from router";
}

void RouterController::onRelayConnectionReady()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Relay connection ready";
    if (!relay_peer_)
    {
        LOG(ERROR) << "No relay peer instance";
        return;
    }

    host_channel_.reset(relay_peer_->takeChannel());
    relay_peer_->deleteLater();
    relay_peer_.clear();
    Q_EMIT sig_hostConnected();
}

void RouterController::onRelayConnectionError()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "=== RouterController::onRelayConnectionError ===";
    LOG(INFO) << "Relay connection error";
    Error error{ ErrorType::ROUTER, static_cast<int32_t>(ErrorCode::RELAY_ERROR) };
    if (relay_peer_)
    {
        if (const std::optional<base::TcpChannel::ErrorCode> host_error = relay_peer_->channelError())
            error.host_code = static_cast<int32_t>(*host_error);
    }
    Q_EMIT sig_errorOccurred(error);
    if (relay_peer_)
        relay_peer_->deleteLater();
}

void RouterController::sendConnectionRequest()
{
    LOG(INFO) << "Sending connection request (host_id=" << host_id_ << ")";
    proto::router::PeerToRouter message;
    message.mutable_connection_request()->set_host_id(host_id_);
    sendToRouter(message);
}

void RouterController::sendHostStatusRequest()
{
    LOG(INFO) << "Request host status from router (host_id=" << host_id_ << ")";
    proto::router::PeerToRouter message;
    message.mutable_check_host_status()->set_host_id(host_id_);
    sendToRouter(message);
}

void RouterController::waitForHost()
{
    LOG(INFO) << "Wait for host";
    Q_EMIT sig_hostAwaiting();
    poll_timer_->start(poll_interval_);
}

void RouterController::sendToRouter(const proto::router::PeerToRouter& message)
{
    if (!router_channel_)
        return;
    router_channel_->send(0, QByteArray::fromStdString(message.SerializeAsString()));
}

} // namespace client
