#include "router/session.h"

#include "base/logging.h"
#include "router/session_manager.h"

#include <QDateTime>
#include <QMetaEnum>

namespace router {

namespace {

// Plain integer: sessions are only ever created on the router's thread.
Session::SessionId g_last_session_id = 0;

} // namespace

Session::Session(base::TcpChannel* channel, SessionManager* parent)
    : QObject(parent),
      session_id_(++g_last_session_id),
      tcp_channel_(channel)
{
    if (tcp_channel_)
        tcp_channel_->setParent(this);
}

Session::~Session() = default;

void Session::setDatabaseFactory(base::SharedPointer<DatabaseFactory> factory)
{
    database_factory_ = std::move(factory);
}

void Session::setRelayKeyPool(base::SharedPointer<KeyPool> pool)
{
    relay_key_pool_ = std::move(pool);
}

uint32_t Session::sessionType() const
{
    return tcp_channel_ ? tcp_channel_->peerSessionType() : 0;
}

SessionManager* Session::sessionManager() const
{
    return static_cast<SessionManager*>(parent());
}

void Session::start()
{
    if (!tcp_channel_)
    {
        LOG(ERROR) << "Invalid network channel";
        return;
    }
    if (!relay_key_pool_)
    {
        LOG(ERROR) << "Invalid relay key pool";
        return;
    }
    if (!database_factory_)
    {
        LOG(ERROR) << "Invalid database factory";
        return;
    }

    start_time_ = QDateTime::currentSecsSinceEpoch();
    address_ = tcp_channel_->peerAddress();

    connect(tcp_channel_, &base::TcpChannel::sig_errorOccurred, this,
            &Session::onTcpErrorOccurred);
    connect(tcp_channel_, &base::TcpChannel::sig_messageReceived, this,
            &Session::onTcpMessageReceived);
    connect(tcp_channel_, &base::TcpChannel::sig_messageWritten, this,
            &Session::onTcpMessageWritten);

    tcp_channel_->resume();
    onSessionReady();
}

void Session::sendMessage(const google::protobuf::MessageLite& message)
{
    if (!tcp_channel_)
        return;
    const QByteArray& buffer = serializer_.serialize(message);
    if (!buffer.isEmpty())
        tcp_channel_->send(proto::router::CHANNEL_ID_SESSION, buffer);
}

void Session::onTcpErrorOccurred(base::TcpChannel::ErrorCode error_code)
{
    LOG(INFO) << "Network error:"
              << QMetaEnum::fromType<base::TcpChannel::ErrorCode>().valueToKey(
                     static_cast<int>(error_code));
    Q_EMIT sig_sessionFinished(session_id_);
}

void Session::onTcpMessageReceived(uint8_t channel_id, const QByteArray& buffer)
{
    if (channel_id == proto::router::CHANNEL_ID_SESSION)
        onSessionMessageReceived(buffer);
    else
        LOG(ERROR) << "Unhandled incoming message from channel:" << channel_id;
}

void Session::onTcpMessageWritten(uint8_t channel_id, size_t pending)
{
    if (channel_id == proto::router::CHANNEL_ID_SESSION)
        onSessionMessageWritten(pending);
    else
        LOG(ERROR) << "Unhandled outgoing message from channel:" << channel_id;
}

} // namespace router
