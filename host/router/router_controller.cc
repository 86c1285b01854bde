#include "host/router/router_controller.h"

#include "base/logging.h"
#include "base/net/relay_peer_manager.h"
#include "base/peer/client_authenticator.h"
#include "base/peer/server_authenticator.h"
#include "base/peer/user_list_base.h"
#include "base/sequence_checker.h"
#include "host/host_storage.h"
#include "proto/key_exchange.pb.h"
#include "proto/router_common.pb.h"
#include "proto/router_peer.pb.h"

#include <QMetaEnum>
#include <QTimer>

#include <limits>

namespace host {

namespace {

constexpr uint8_t kSessionChannelId = 0;

const char* errorName(base::TcpChannel::ErrorCode error_code)
{
    const char* name = QMetaEnum::fromType<base::TcpChannel::ErrorCode>().valueToKey(
        static_cast<int>(error_code));
    return name ? name : "UNKNOWN";
}

QByteArray serialize(const google::protobuf::MessageLite& message)
{
    QByteArray buffer(static_cast<qsizetype>(message.ByteSizeLong()), Qt::Uninitialized);
    message.SerializeToArray(buffer.data(), static_cast<int>(buffer.size()));
    return buffer;
}

} // namespace

RouterController::RouterController(QObject* parent)
    : QObject(parent),
      peer_manager_(new base::RelayPeerManager(this)),
      reconnect_timer_(new QTimer(this)),
      host_id_timer_(new QTimer(this))
{
    LOG(INFO) << "Ctor";
    reconnect_timer_->setSingleShot(true);
    host_id_timer_->setSingleShot(true);
    connect(host_id_timer_, &QTimer::timeout, this, [this]() {
        LOG(WARNING) << "No usable answer to the ID request; asking again";
        hostIdRequest();
    });
    connect(peer_manager_, &base::RelayPeerManager::sig_newPeerConnected,
            this, &RouterController::onNewPeerConnected);
    connect(reconnect_timer_, &QTimer::timeout, this, &RouterController::connectToRouter);
}

RouterController::~RouterController()
{
    LOG(INFO) << "Dtor";
    dropChannel();
}

void RouterController::setUserList(std::shared_ptr<const base::UserListBase> user_list)
{
    DCHECK_ON_OWN_THREAD(this);
    user_list_ = std::move(user_list);
}

void RouterController::setPasswordMode(int password_mode)
{
    DCHECK_ON_OWN_THREAD(this);
    password_mode_ = password_mode;
    LOG(INFO) << "RouterController password mode set to:" << password_mode;
}

base::TcpChannel* RouterController::nextPendingConnection()
{
    DCHECK_ON_OWN_THREAD(this);
    if (pending_connections_.isEmpty())
        return nullptr;
    base::TcpChannel* channel = pending_connections_.takeFirst();
    if (channel)
        channel->setParent(nullptr);
    return channel;
}

// static
int RouterController::reconnectDelaySeconds(int retry_count)
{
    switch (retry_count)
    {
        case 0:
            return 2;
        case 1:
            return 5;
        case 2:
            return 10;
        default:
            return 30;
    }
}

void RouterController::connectToRouter()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Connecting to router...";
    if (tcp_channel_)
    {
        LOG(WARNING) << "Already have an active TCP channel, ignoring duplicate connection request";
        return;
    }

    routerStateChanged(proto::internal::RouterState::CONNECTING);

    auto* authenticator = new base::ClientAuthenticator();
    authenticator->setIdentify(proto::key_exchange::IDENTIFY_ANONYMOUS);
    LOG(INFO) << "Identify assigned:" << "IDENTIFY_ANONYMOUS";
    authenticator->setPeerPublicKey(router_public_key_);
    LOG(INFO) << "Public key assigned:" << router_public_key_.size();
    authenticator->setSessionType(proto::router::SESSION_TYPE_HOST);

    tcp_channel_ = new base::TcpChannel(authenticator, this);
    connect(tcp_channel_, &base::TcpChannel::sig_authenticated,
            this, &RouterController::onTcpReady, Qt::QueuedConnection);
    connect(tcp_channel_, &base::TcpChannel::sig_errorOccurred,
            this, &RouterController::onTcpErrorOccurred, Qt::QueuedConnection);
    connect(tcp_channel_, &base::TcpChannel::sig_messageReceived,
            this, &RouterController::onTcpMessageReceived, Qt::QueuedConnection);
    tcp_channel_->connectTo(router_address_, router_port_);
}

void RouterController::onTcpReady()
{
    DCHECK_ON_OWN_THREAD(this);
    if (!tcp_channel_ || sender() != tcp_channel_)
        return;

    QMetaObject::invokeMethod(reconnect_timer_, "stop", Qt::QueuedConnection);
    retry_count_ = 0;
    host_id_retry_count_ = 0;

    LOG(INFO) << "Connection to the router is established";
    routerStateChanged(proto::internal::RouterState::CONNECTED);
    tcp_channel_->resume();
    hostIdRequest();
}

void RouterController::hostIdRequest()
{
    LOG(INFO) << "Started ID request for session";
    if (!tcp_channel_ || !tcp_channel_->isAuthenticated())
    {
        LOG(INFO) << "No active connection to the router";
        return;
    }

    QByteArray host_key;
    {
        HostStorage storage;
        host_key = storage.hostKey();
    }

    proto::router::PeerToRouter message;
    proto::router::HostIdRequest* request = message.mutable_host_id_request();
    if (!host_key.isEmpty())
    {
        LOG(INFO) << "Host key is present. Request for an existing ID";
        request->set_type(proto::router::HostIdRequest::EXISTING_ID);
        request->set_key(host_key.toStdString());
    }
    else
    {
        if (HostStorage::hasDamagedCopy())
        {
            LOG(ERROR) << "The host storage" << HostStorage::filePath()
                       << "was damaged and kept aside; no host key was recovered, so a new ID is requested";
        }
        LOG(INFO) << "Host key is empty. Request for a new ID";
        request->set_type(proto::router::HostIdRequest::NEW_ID);
    }

    sendHostIdRequest(message);
}

void RouterController::sendHostIdRequest(const proto::router::PeerToRouter& message)
{
    LOG(INFO) << "Send ID request to router";
    tcp_channel_->send(kSessionChannelId, serialize(message));
    // A request without an answer is asked again; the answer stops this.
    host_id_timer_->start(static_cast<int>(kHostIdAnswerSeconds * time_unit_.count()));
}

void RouterController::retryHostIdRequest()
{
    const int delay = reconnectDelaySeconds(host_id_retry_count_);
    if (host_id_retry_count_ < std::numeric_limits<int>::max())
        ++host_id_retry_count_;
    LOG(INFO) << "Ask for the ID again after" << delay << "seconds (retry"
              << host_id_retry_count_ << ")";
    host_id_timer_->start(static_cast<int>(delay * time_unit_.count()));
}

void RouterController::onTcpMessageReceived(uint8_t /* channel_id */, const QByteArray& buffer)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!tcp_channel_ || sender() != tcp_channel_)
        return;

    proto::router::RouterToPeer message;
    if (!message.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        LOG(ERROR) << "Invalid message from router";
        return;
    }

    if (message.has_host_id_response())
    {
        host_id_timer_->stop();
        const proto::router::HostIdResponse& response = message.host_id_response();
        switch (response.error_code())
        {
            case proto::router::HostIdResponse::SUCCESS:
            {
                host_id_ = response.host_id();
                if (host_id_ == 0)
                {
                    LOG(ERROR) << "Invalid host ID received";
                    retryHostIdRequest();
                    return;
                }
                host_id_retry_count_ = 0;

                HostStorage storage;
                if (!response.key().empty())
                {
                    LOG(INFO) << "New host key received";
                    storage.setHostKey(QByteArray::fromStdString(response.key()));
                    storage.sync();
                }
                LOG(INFO) << "Host ID received:" << host_id_;
                if (storage.hostId() != host_id_)
                {
                    storage.setHostId(host_id_);
                    storage.sync();
                }
                Q_EMIT sig_hostIdAssigned(host_id_);
                break;
            }

            case proto::router::HostIdResponse::NO_HOST_FOUND:
            {
                LOG(INFO) << "Host is not in the router's database. Reset ID";
                proto::router::PeerToRouter request;
                request.mutable_host_id_request()->set_type(proto::router::HostIdRequest::NEW_ID);
                sendHostIdRequest(request);
                break;
            }

            default:
            {
                const std::string& name =
                    proto::router::HostIdResponse::ErrorCode_Name(response.error_code());
                LOG(ERROR) << "Unknown error code:"
                           << (name.empty()
                                   ? std::string("proto::router::HostIdResponse::ErrorCode(UNKNOWN)")
                                   : name);
                // A refusal may pass (the router limits new IDs per network): ask again.
                retryHostIdRequest();
                break;
            }
        }
    }
    else if (message.has_connection_offer())
    {
        LOG(INFO) << "New connection offer";
        const proto::router::ConnectionOffer& offer = message.connection_offer();
        if (offer.error_code() != proto::router::ConnectionOffer::SUCCESS ||
            offer.peer_role() != proto::router::ConnectionOffer::HOST)
        {
            LOG(ERROR) << "Invalid connection offer";
            return;
        }

        auto* authenticator = new base::ServerAuthenticator();
        authenticator->setUserList(user_list_);
        authenticator->setNobodyLoggedOn(nobody_logged_on_);
        // The password mode decides the user list itself (the one-time user is left out in the
        // secure mode); the authenticator checks against whatever list it is given.
        peer_manager_->addConnectionOffer(offer, authenticator);
    }
    else
    {
        LOG(ERROR) << "Unhandled message from router";
    }
}

void RouterController::onNewPeerConnected()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "New peer connected";
    const QList<base::TcpChannel*> channels = peer_manager_->takePendingConnections();
    if (channels.isEmpty())
        return;
    pending_connections_ = channels;
    for (base::TcpChannel* channel : pending_connections_)
        channel->setParent(this);
    Q_EMIT sig_clientConnected();
}

void RouterController::onTcpErrorOccurred(base::TcpChannel::ErrorCode error_code)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!tcp_channel_ || sender() != tcp_channel_)
        return;

    LOG(INFO) << "Connection to the router is lost:" << errorName(error_code);
    routerStateChanged(proto::internal::RouterState::FAILED);
    delayedConnectToRouter();
}

void RouterController::delayedConnectToRouter()
{
    // No upper bound on the attempts: a router that is down for longer than the first few
    // waits must still find its hosts again once it is back.
    const int delay = reconnectDelaySeconds(retry_count_);
    LOG(INFO) << "Reconnect after " << delay << " seconds (retry " << retry_count_ + 1 << ")";
    if (retry_count_ < std::numeric_limits<int>::max())
        ++retry_count_;

    if (tcp_channel_)
    {
        LOG(INFO) << "Cleaning up old TCP channel before reconnect";
        dropChannel();
    }

    const int interval = static_cast<int>(delay * time_unit_.count());
    QMetaObject::invokeMethod(reconnect_timer_, "start", Qt::QueuedConnection,
                              Q_ARG(int, interval));
}

void RouterController::dropChannel()
{
    base::TcpChannel* channel = tcp_channel_;
    tcp_channel_ = nullptr;
    if (!channel)
        return;

    disconnect(channel, nullptr, this, nullptr);
    host_id_timer_->stop();
    if (router_state_.state() == proto::internal::RouterState::CONNECTING)
    {
        // A channel whose connect is still pending must not go before the connect has ended.
        channel->setParent(nullptr);
        connect(channel, &base::TcpChannel::sig_connected, channel, &QObject::deleteLater);
        connect(channel, &base::TcpChannel::sig_authenticated, channel, &QObject::deleteLater);
        connect(channel, &base::TcpChannel::sig_errorOccurred, channel, &QObject::deleteLater);
        return;
    }
    channel->deleteLater();
}

void RouterController::routerStateChanged(proto::internal::RouterState::State state)
{
    LOG(INFO) << "Router state changed:" << proto::internal::RouterState::State_Name(state);
    router_state_.set_state(state);
    router_state_.set_host_name(router_address_.toStdString());
    router_state_.set_host_port(router_port_);
    Q_EMIT sig_routerStateChanged(router_state_);
}

} // namespace host
