#include "client/router/router.h"

#include "base/logging.h"
#include "base/peer/client_authenticator.h"
#include "base/sequence_checker.h"
#include "client/client.h"
#include "proto/key_exchange.pb.h"
#include "proto/router_common.pb.h"

#include <QTimer>

namespace client {

Router::Router(QObject* parent)
    : QObject(parent),
      reconnect_window_timer_(new QTimer(this)),
      retry_timer_(new QTimer(this))
{
    LOG(INFO) << "Ctor";

    reconnect_window_timer_->setSingleShot(true);
    connect(reconnect_window_timer_, &QTimer::timeout, this, &Router::onReconnectWindowTimer);

    retry_timer_->setSingleShot(true);
    connect(retry_timer_, &QTimer::timeout, this, &Router::onRetryTimer);
}

Router::~Router()
{
    LOG(INFO) << "Dtor";
}

void Router::setUserName(const QString& user_name)
{
    DCHECK_ON_OWN_THREAD(this);
    user_name_ = user_name;
}

void Router::setPassword(const QString& password)
{
    DCHECK_ON_OWN_THREAD(this);
    password_ = password;
}

void Router::setTimingForTesting(std::chrono::milliseconds reconnect_window,
                                 std::chrono::milliseconds retry_interval)
{
    reconnect_window_ = reconnect_window;
    retry_interval_ = retry_interval;
}

bool Router::isConnected() const
{
    DCHECK_ON_OWN_THREAD(this);
    return connected_ && channel_ && channel_->isAuthenticated();
}

void Router::connectToRouter(const QString& address, uint16_t port)
{
    DCHECK_ON_OWN_THREAD(this);
    address_ = address;
    port_ = port;
    connected_ = false;

    LOG(INFO) << "Connecting to router" << address_ + ":" + QString::number(port_);
    Q_EMIT sig_connecting();

    auto* authenticator = new base::ClientAuthenticator();
    authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
    authenticator->setSessionType(proto::router::SESSION_TYPE_ADMIN);
    authenticator->setUserName(user_name_);
    authenticator->setPassword(password_);

    // A channel left from an earlier attempt must not report into this one.
    if (channel_)
    {
        channel_->disconnect(this);
        channel_->deleteLater();
    }

    channel_ = new base::TcpChannel(authenticator, this);
    connect(channel_, &base::TcpChannel::sig_authenticated, this, &Router::onTcpReady);
    connect(channel_, &base::TcpChannel::sig_errorOccurred, this, &Router::onTcpErrorOccurred);
    connect(channel_, &base::TcpChannel::sig_messageReceived, this,
            &Router::onTcpMessageReceived);
    channel_->connectTo(address_, port_);
}

void Router::disconnectFromRouter()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Disconnect from router";
    retry_timer_->stop();
    reconnect_window_timer_->stop();
    reconnecting_ = false;
    connected_ = false;
    // Deleting the channel reports no error, so nothing reconnects.
    if (channel_)
        channel_->deleteLater();
    channel_ = nullptr;
}

void Router::refreshSessionList()
{
    DCHECK_ON_OWN_THREAD(this);
    proto::router::AdminToRouter message;
    message.mutable_session_list_request();
    sendMessage("session list", message);
}

void Router::stopSession(int64_t session_id)
{
    DCHECK_ON_OWN_THREAD(this);
    proto::router::AdminToRouter message;
    proto::router::SessionRequest* request = message.mutable_session_request();
    request->set_type(proto::router::SESSION_REQUEST_DISCONNECT);
    request->set_session_id(session_id);
    sendMessage("stop session", message);
}

void Router::refreshUserList()
{
    DCHECK_ON_OWN_THREAD(this);
    proto::router::AdminToRouter message;
    message.mutable_user_list_request();
    sendMessage("user list", message);
}

void Router::addUser(const proto::router::User& user)
{
    DCHECK_ON_OWN_THREAD(this);
    proto::router::AdminToRouter message;
    proto::router::UserRequest* request = message.mutable_user_request();
    request->set_type(proto::router::USER_REQUEST_ADD);
    *request->mutable_user() = user;
    sendMessage("add user", message);
}

void Router::modifyUser(const proto::router::User& user)
{
    DCHECK_ON_OWN_THREAD(this);
    proto::router::AdminToRouter message;
    proto::router::UserRequest* request = message.mutable_user_request();
    request->set_type(proto::router::USER_REQUEST_MODIFY);
    *request->mutable_user() = user;
    sendMessage("modify user", message);
}

void Router::deleteUser(int64_t entry_id)
{
    DCHECK_ON_OWN_THREAD(this);
    proto::router::AdminToRouter message;
    proto::router::UserRequest* request = message.mutable_user_request();
    request->set_type(proto::router::USER_REQUEST_DELETE);
    request->mutable_user()->set_entry_id(entry_id);
    sendMessage("delete user", message);
}

void Router::disconnectPeerSession(int64_t relay_session_id, uint64_t peer_session_id)
{
    DCHECK_ON_OWN_THREAD(this);
    proto::router::AdminToRouter message;
    proto::router::PeerConnectionRequest* request = message.mutable_peer_connection_request();
    request->set_relay_session_id(relay_session_id);
    request->set_type(proto::router::PEER_CONNECTION_REQUEST_DISCONNECT);
    request->set_peer_session_id(peer_session_id);
    sendMessage("disconnect peer session", message);
}

void Router::onTcpReady()
{
    DCHECK_ON_OWN_THREAD(this);
    if (!channel_)
        return;

    LOG(INFO) << "Router connected";
    reconnecting_ = false;
    retry_timer_->stop();
    reconnect_window_timer_->stop();

    const QVersionNumber router_version = channel_->peerVersion();
    const QVersionNumber own_version = Client::version();
    if (QVersionNumber::compare(router_version, own_version) > 0)
    {
        LOG(ERROR) << "Version mismatch (router:" << router_version.toString()
                   << "client:" << own_version.toString() << ")";
        // The channel stays paused: nothing is read from a router we cannot understand.
        Q_EMIT sig_versionMismatch(router_version, own_version);
        return;
    }

    connected_ = true;
    Q_EMIT sig_connected(router_version);
    if (channel_)
        channel_->resume();
}

void Router::onTcpErrorOccurred(base::TcpChannel::ErrorCode error_code)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Router disconnected:" << error_code;
    connected_ = false;
    Q_EMIT sig_errorOccurred(error_code);

    if (!reconnect_enabled_)
        return;

    LOG(INFO) << "Reconnect to router enabled";
    // The window runs from the first failure: attempts refused within it must not prolong it,
    // or a router that keeps refusing would be retried forever.
    if (!reconnect_window_timer_->isActive())
        reconnect_window_timer_->start(reconnect_window_);
    reconnecting_ = true;

    if (channel_)
    {
        channel_->deleteLater();
        channel_ = nullptr;
    }

    Q_EMIT sig_waitForRouter();
    retry_timer_->start(retry_interval_);
}

void Router::onTcpMessageReceived(uint8_t /* channel_id */, const QByteArray& buffer)
{
    DCHECK_ON_OWN_THREAD(this);
    proto::router::RouterToAdmin message;
    if (!message.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        LOG(ERROR) << "Failed to read the message from the router";
        return;
    }

    if (message.has_session_list())
    {
        LOG(INFO) << "Session list received";
        Q_EMIT sig_sessionList(
            std::shared_ptr<proto::router::SessionList>(message.release_session_list()));
    }
    else if (message.has_session_result())
    {
        LOG(INFO) << "Session result received with code:" << message.session_result().error_code();
        Q_EMIT sig_sessionResult(
            std::shared_ptr<proto::router::SessionResult>(message.release_session_result()));
    }
    else if (message.has_user_list())
    {
        LOG(INFO) << "User list received";
        Q_EMIT sig_userList(
            std::shared_ptr<proto::router::UserList>(message.release_user_list()));
    }
    else if (message.has_user_result())
    {
        LOG(INFO) << "User result received with code:" << message.user_result().error_code();
        Q_EMIT sig_userResult(
            std::shared_ptr<proto::router::UserResult>(message.release_user_result()));
    }
    else
    {
        LOG(ERROR) << "Unknown message type from the router";
    }
}

void Router::onRetryTimer()
{
    LOG(INFO) << "Reconnecting to router";
    connectToRouter(address_, port_);
}

void Router::onReconnectWindowTimer()
{
    LOG(INFO) << "Reconnect timeout";
    Q_EMIT sig_waitForRouterTimeout();
    retry_timer_->stop();
    reconnecting_ = false;
    reconnect_enabled_ = false;
    if (channel_)
        delete channel_;
    channel_ = nullptr;
}

void Router::sendMessage(const char* request_name, const proto::router::AdminToRouter& message)
{
    // Before authentication the channel carries the key exchange, and a router of a newer
    // version is not read from: a request then would corrupt the handshake or go unanswered.
    if (!isConnected())
    {
        LOG(ERROR) << "Request" << request_name << "dropped: not connected to the router";
        return;
    }
    channel_->send(0, QByteArray::fromStdString(message.SerializeAsString()));
}

} // namespace client
