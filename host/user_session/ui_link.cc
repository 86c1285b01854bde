#include "host/user_session/ui_link.h"

#include "base/ipc/ipc_channel.h"
#include "base/logging.h"
#include "base/sequence_checker.h"
#include "base/sys/identity.h"

#include <string>

namespace host {

UiLink::UiLink(base::IpcChannel* channel, const base::SessionId& session_id, UiMessageSink* sink, QObject* owner)
    : QObject(owner),
      channel_(channel),
      session_id_(session_id),
      sink_(sink)
{
}

UiLink::~UiLink() = default;

void UiLink::reset(base::IpcChannel* channel)
{
    DCHECK_ON_OWN_THREAD(this);
    // Only one UI link serves a user session: an earlier one must not keep delivering messages
    // or detach the session when it closes later.
    if (channel_ && channel_ != channel)
        drop();
    channel_ = channel;
}

void UiLink::take()
{
    DCHECK_ON_OWN_THREAD(this);
    base::IpcChannel* channel = channel_;
    if (!channel)
    {
        LOG(INFO) << "IPC channel does NOT exist (sid" << session_id_ << ")";
        return;
    }

    LOG(INFO) << "IPC channel exists (sid" << session_id_ << ")";
    channel->disconnect(this);
    connect(channel, &base::IpcChannel::sig_disconnected, this, [this]() { sink_->onUiDisconnected(); });
    connect(channel, &base::IpcChannel::sig_messageReceived, this, &UiLink::onMessageReceived);
    channel->setParent(parent());
    channel->resume();
}

void UiLink::drop()
{
    DCHECK_ON_OWN_THREAD(this);
    if (!channel_)
        return;
    LOG(INFO) << "Post task to delete IPC channel (sid" << session_id_ << ")";
    channel_->disconnect(this);
    channel_->disconnectFrom();
    channel_->deleteLater();
    channel_ = nullptr;
}

void UiLink::send(const proto::internal::ServiceToUi& message, const base::SourceLocation& location)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!channel_)
    {
        LOG(ERROR) << "No active IPC channel (sid" << session_id_ << "from" << location << ")";
        return;
    }
    channel_->send(serializer_.serialize(message));
}

bool UiLink::isAdministrator() const
{
    // The one-time account is the machine's, not the session user's: only an administrator's
    // user interface may widen what it allows or replace its password.
    const uint32_t uid = channel_ ? channel_->peerUid() : UINT32_MAX;
    if (channel_ && base::sys::isAdministrator(uid))
        return true;
    LOG(ERROR) << "One-time account change refused: the user interface of uid" << uid
               << "is not an administrator's (sid" << session_id_ << ")";
    return false;
}

void UiLink::onMessageReceived(const QByteArray& buffer)
{
    DCHECK_ON_OWN_THREAD(this);
    incoming_.Clear();
    if (!incoming_.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        LOG(ERROR) << "Invalid message from UI (sid" << session_id_ << ")";
        return;
    }

    if (incoming_.has_credentials_request())
    {
        if (incoming_.credentials_request().type() == proto::internal::CredentialsRequest::NEW_PASSWORD)
        {
            LOG(INFO) << "New credentials requested (sid" << session_id_ << ")";
            if (isAdministrator())
                sink_->onNewPasswordRequested();
        }
        else
        {
            LOG(INFO) << "Credentials update requested (sid" << session_id_ << ")";
        }
    }
    else if (incoming_.has_one_time_sessions())
    {
        if (isAdministrator())
            sink_->onOneTimeSessionsRequested(incoming_.one_time_sessions().sessions());
    }
    else if (incoming_.has_connect_confirmation())
    {
        const proto::internal::ConnectConfirmation& confirmation = incoming_.connect_confirmation();
        LOG(INFO) << "Connect confirmation (id=" << confirmation.id() << "accept="
                  << confirmation.accept_connection() << "sid=" << session_id_ << ")";
        sink_->onConnectConfirmation(confirmation.id(), confirmation.accept_connection());
    }
    else if (incoming_.has_control())
    {
        readControl(incoming_.control());
    }
    else if (incoming_.has_text_chat())
    {
        LOG(INFO) << "Text chat message (sid" << session_id_ << ")";
        sink_->onUiTextChat(incoming_.text_chat());
    }
    else
    {
        LOG(ERROR) << "Unhandled message from UI (sid" << session_id_ << ")";
    }
}

void UiLink::readControl(const proto::internal::ServiceControl& control)
{
    switch (control.code())
    {
        case proto::internal::ServiceControl::CODE_KILL:
            if (control.parameter_case() != proto::internal::ServiceControl::kUnsignedInteger)
            {
                LOG(ERROR) << "Invalid parameter for CODE_KILL (sid" << session_id_ << ")";
                break;
            }
            LOG(INFO) << "ServiceControl::CODE_KILL (sid" << session_id_ << "client_id"
                      << control.unsigned_integer() << ")";
            sink_->onKillRequested(static_cast<uint32_t>(control.unsigned_integer()));
            break;

        case proto::internal::ServiceControl::CODE_PAUSE:
            readSwitch(control, "CODE_PAUSE", "paused", &UiMessageSink::onPauseRequested);
            break;

        case proto::internal::ServiceControl::CODE_LOCK_MOUSE:
            readSwitch(control, "CODE_LOCK_MOUSE", "lock_mouse", &UiMessageSink::onMouseLockRequested);
            break;

        case proto::internal::ServiceControl::CODE_LOCK_KEYBOARD:
            readSwitch(control, "CODE_LOCK_KEYBOARD", "lock_keyboard", &UiMessageSink::onKeyboardLockRequested);
            break;

        case proto::internal::ServiceControl::CODE_VOICE_CHAT:
            LOG(ERROR) << "NOT IMPLEMENTED";
            break;

        default:
            LOG(ERROR) << "Unhandled control code:" << control.code() << "(sid" << session_id_ << ")";
            break;
    }
}

void UiLink::readSwitch(const proto::internal::ServiceControl& control, const char* code, const char* value,
                        void (UiMessageSink::*apply)(bool))
{
    if (control.parameter_case() != proto::internal::ServiceControl::kBoolean)
    {
        LOG(ERROR) << "Invalid parameter for" << code << "(sid" << session_id_ << ")";
        return;
    }
    LOG(INFO) << (std::string("ServiceControl::") + code).c_str() << "(sid" << session_id_ << value
              << control.boolean() << ")";
    (sink_->*apply)(control.boolean());
}

} // namespace host
