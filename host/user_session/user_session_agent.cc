#include "host/user_session/user_session_agent.h"

#include "base/ipc/ipc_channel.h"
#include "base/logging.h"
#include "base/sequence_checker.h"
#include "base/sys/shutdown_order.h"
#include "host/host_storage.h"

#include <mutex>

namespace host {

UserSessionAgentInterface::Client::Client(const proto::internal::ConnectEvent& event)
    : id(event.id()),
      computer_name(QString::fromStdString(event.computer_name())),
      display_name(QString::fromStdString(event.display_name())),
      session_type(event.session_type())
{
}

UserSessionAgent::UserSessionAgent(QObject* parent)
    : UserSessionAgentInterface(parent)
{
    LOG(INFO) << "Ctor";
    registerMetaTypes();

    if (!base::sys::setShutdownOrderLast())
        LOG(ERROR) << "SetProcessShutdownParameters failed";
}

UserSessionAgent::~UserSessionAgent()
{
    LOG(INFO) << "Dtor";
}

// static
void UserSessionAgent::registerMetaTypes()
{
    static std::once_flag once;
    std::call_once(once, []() {
        qRegisterMetaType<UserSessionAgent::Status>("host::UserSessionAgent::Status");
        qRegisterMetaType<UserSessionAgent::Client>("host::UserSessionAgent::Client");
        qRegisterMetaType<UserSessionAgent::ClientList>("host::UserSessionAgent::ClientList");
        qRegisterMetaType<UserSessionAgent::Status>("host::UserSessionAgentInterface::Status");
        qRegisterMetaType<UserSessionAgent::Client>("host::UserSessionAgentInterface::Client");
        qRegisterMetaType<UserSessionAgent::ClientList>("host::UserSessionAgentInterface::ClientList");
    });
}

void UserSessionAgent::onConnectToService()
{
    DCHECK_ON_OWN_THREAD(this);
    const QString channel_id = HostStorage().uiChannelId();

    if (channel_ && channel_->isConnected())
        return;

    LOG(INFO) << "Starting user session agent (channel_id=" << channel_id << ")";

    if (channel_)
    {
        // The old channel has closed or never opened; nothing of it may reach us any more.
        channel_->disconnect(this);
        channel_->deleteLater();
    }

    channel_ = new base::IpcChannel(this);
    connect(channel_, &base::IpcChannel::sig_disconnected, this, &UserSessionAgent::onIpcDisconnected);
    connect(channel_, &base::IpcChannel::sig_messageReceived, this, &UserSessionAgent::onIpcMessageReceived);

    if (channel_->connectTo(channel_id))
    {
        LOG(INFO) << "IPC channel connected (channel_id=" << channel_id << ")";
        Q_EMIT sig_statusChanged(CONNECTED_TO_SERVICE);
        // Only now: no message of the service may reach the windows before the status.
        if (channel_)
            channel_->resume();
    }
    else
    {
        LOG(INFO) << "IPC channel not connected (channel_id=" << channel_id << ")";
        Q_EMIT sig_statusChanged(SERVICE_NOT_AVAILABLE);
    }
}

void UserSessionAgent::onIpcDisconnected()
{
    LOG(INFO) << "IPC channel disconncted";
    clients_.clear();
    Q_EMIT sig_clientListChanged(clients_);
    Q_EMIT sig_statusChanged(DISCONNECTED_FROM_SERVICE);
}

void UserSessionAgent::onIpcMessageReceived(const QByteArray& buffer)
{
    incoming_.Clear();
    if (!incoming_.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        LOG(ERROR) << "Invalid message from service";
        return;
    }

    if (incoming_.has_connect_confirmation_request())
    {
        const proto::internal::ConnectConfirmationRequest& request = incoming_.connect_confirmation_request();
        LOG(INFO) << "Connect confirmation request received (id=" << request.id()
                  << "computer_name=" << request.computer_name() << "user_name=" << request.user_name() << ")";
        Q_EMIT sig_connectConfirmationRequest(request);
    }
    else if (incoming_.has_connect_event())
    {
        LOG(INFO) << "Connect event received";
        clients_.append(Client(incoming_.connect_event()));
        Q_EMIT sig_clientListChanged(clients_);
    }
    else if (incoming_.has_disconnect_event())
    {
        LOG(INFO) << "Disconnect event received";
        const uint32_t id = incoming_.disconnect_event().id();
        for (auto it = clients_.begin(); it != clients_.end(); ++it)
        {
            if (it->id == id)
            {
                clients_.erase(it);
                break;
            }
        }
        Q_EMIT sig_clientListChanged(clients_);
    }
    else if (incoming_.has_credentials())
    {
        LOG(INFO) << "Credentials received (host_id=" << incoming_.credentials().host_id() << ")";
        Q_EMIT sig_credentialsChanged(incoming_.credentials());
    }
    else if (incoming_.has_router_state())
    {
        LOG(INFO) << "Router state received (" << incoming_.router_state() << ")";
        const proto::internal::RouterState state = incoming_.router_state();
        Q_EMIT sig_routerStateChanged(state);
    }
    else if (incoming_.has_text_chat())
    {
        Q_EMIT sig_textChat(incoming_.text_chat());
    }
    else if (incoming_.has_video_recording_state())
    {
        const proto::internal::VideoRecordingState& state = incoming_.video_recording_state();
        LOG(INFO) << "Video recording state changed (" << state << ")";
        Q_EMIT sig_videoRecordingStateChanged(QString::fromStdString(state.computer_name()),
                                              QString::fromStdString(state.user_name()), state.started());
    }
    else if (incoming_.has_holds())
    {
        const proto::internal::DesktopHolds& holds = incoming_.holds();
        LOG(INFO) << "Holds in force (paused" << holds.paused() << "mouse_lock" << holds.mouse_lock()
                  << "keyboard_lock" << holds.keyboard_lock() << ")";
        Q_EMIT sig_holdsChanged(holds);
    }
    else
    {
        LOG(ERROR) << "Unhandled message from service";
    }
}

bool UserSessionAgent::prepareRequest()
{
    if (!channel_)
    {
        LOG(WARNING) << "No active IPC channel";
        return false;
    }
    outgoing_.Clear();
    return true;
}

void UserSessionAgent::sendToService()
{
    channel_->send(serializer_.serialize(outgoing_));
}

void UserSessionAgent::onUpdateCredentials(proto::internal::CredentialsRequest::Type request_type)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Update credentials request:" << request_type;
    if (!prepareRequest())
        return;
    outgoing_.mutable_credentials_request()->set_type(request_type);
    sendToService();
}

void UserSessionAgent::onOneTimeSessions(uint32_t sessions)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "One-time sessions changed:" << sessions;
    if (!prepareRequest())
        return;
    outgoing_.mutable_one_time_sessions()->set_sessions(sessions);
    sendToService();
}

void UserSessionAgent::onKillClient(uint32_t id)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Kill client request:" << id;
    if (!prepareRequest())
        return;
    proto::internal::ServiceControl* control = outgoing_.mutable_control();
    control->set_code(proto::internal::ServiceControl::CODE_KILL);
    control->set_unsigned_integer(id);
    sendToService();
}

void UserSessionAgent::onConnectConfirmation(uint32_t id, bool accept)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Connect confirmation (id=" << id << "accept=" << accept << ")";
    if (!prepareRequest())
        return;
    proto::internal::ConnectConfirmation* confirmation = outgoing_.mutable_connect_confirmation();
    confirmation->set_id(id);
    confirmation->set_accept_connection(accept);
    sendToService();
}

void UserSessionAgent::onMouseLock(bool enable)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Mouse lock:" << enable;
    if (!prepareRequest())
        return;
    proto::internal::ServiceControl* control = outgoing_.mutable_control();
    control->set_code(proto::internal::ServiceControl::CODE_LOCK_MOUSE);
    control->set_boolean(enable);
    sendToService();
}

void UserSessionAgent::onKeyboardLock(bool enable)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Keyboard lock:" << enable;
    if (!prepareRequest())
        return;
    proto::internal::ServiceControl* control = outgoing_.mutable_control();
    control->set_code(proto::internal::ServiceControl::CODE_LOCK_KEYBOARD);
    control->set_boolean(enable);
    sendToService();
}

void UserSessionAgent::onPause(bool enable)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Pause:" << enable;
    if (!prepareRequest())
        return;
    proto::internal::ServiceControl* control = outgoing_.mutable_control();
    control->set_code(proto::internal::ServiceControl::CODE_PAUSE);
    control->set_boolean(enable);
    sendToService();
}

void UserSessionAgent::onTextChat(const proto::text_chat::TextChat& text_chat)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Text chat message";
    if (!prepareRequest())
        return;
    *outgoing_.mutable_text_chat() = text_chat;
    sendToService();
}

QDebug operator<<(QDebug out, const UserSessionAgent::Client& client)
{
    QDebugStateSaver saver(out);
    out.nospace() << "Client(id=" << client.id << ", computer_name=" << client.computer_name
                  << ", display_name=" << client.display_name << ", session_type=" << client.session_type << ")";
    return out;
}

} // namespace host
