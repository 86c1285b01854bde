// Past 800 lines on purpose: confirmations, chat and the UI link all share the client list here.
#include "host/user_session/user_session.h"

#include "base/ipc/ipc_channel.h"
#include "base/logging.h"
#include "base/proto_helpers.h"
#include "base/sequence_checker.h"
#include "base/sys/identity.h"
#include "base/win/session_info.h"
#include "base/win/session_status.h"
#include "host/client_session.h"
#include "host/chat/client_session_text_chat.h"
#include "host/desktop/desktop_session_manager.h"
#include "host/system_settings.h"
#include "host/user_session/unconfirmed_client_session.h"

#include <algorithm>

namespace host {

namespace {

constexpr base::SessionId kInvalidSessionId = 0xFFFFFFFF;

std::chrono::milliseconds g_attach_timeout_for_testing { 0 };

UserSession::DesktopClientBinding& desktopClientBinding()
{
    static UserSession::DesktopClientBinding binding;
    return binding;
}

base::SessionId activeConsoleSessionId()
{
    return base::sys::Sessions::create()->consoleSessionId();
}

const char* withOrWithout(bool with)
{
    return with ? "WITH" : "WITHOUT";
}

} // namespace

UserSession::UserSession(base::SessionId session_id, base::IpcChannel* channel, QObject* parent)
    : QObject(parent),
      channel_(channel),
      type_(session_id == activeConsoleSessionId() ? Type::CONSOLE : Type::RDP),
      attach_timer_(this),
      detach_timer_(this),
      agent_restart_timer_(this),
      session_id_(session_id)
{
    readSettings();

    const base::SessionId console_id = activeConsoleSessionId();
    if (console_id == kInvalidSessionId)
        LOG(ERROR) << "Invalid console session ID (sid" << session_id_ << ")";
    else
        LOG(INFO) << "Console session ID:" << console_id;

    attach_timer_.setSingleShot(true);
    connect(&attach_timer_, &QTimer::timeout, this, [this]() {
        LOG(INFO) << "Session attach timeout (sid" << session_id_ << ")";
        setState(FROM_HERE, State::FINISHED);
        Q_EMIT sig_finished();
    });

    detach_timer_.setSingleShot(true);
    connect(&detach_timer_, &QTimer::timeout, this, [this]() { detachDesktop(); });

    agent_restart_timer_.setSingleShot(true);
    connect(&agent_restart_timer_, &QTimer::timeout, this, &UserSession::restartAgent);

    LOG(INFO) << "Ctor (sid" << session_id_ << "type" << type_ << ")";
}

UserSession::~UserSession()
{
    LOG(INFO) << "Dtor (sid" << session_id_ << "type" << type_ << "state" << state_ << ")";

    // The client sessions are not children (they live on their own threads); nobody else
    // would stop them once this user session is gone.
    const QList<Client> clients = std::exchange(clients_, {});
    for (const Client& client : clients)
    {
        client.session->disconnect(this);
        stopAndDeleteLater(client.session);
    }
    // Pending confirmations stop theirs as they go.
    qDeleteAll(std::exchange(pending_, {}));
}

void UserSession::start()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "User session started" << withOrWithout(channel_) << "connection to UI (sid" << session_id_ << ")";

    if (!desktop_manager_)
    {
        desktop_manager_ = new DesktopSessionManager(this);
        connect(desktop_manager_, &DesktopSessionManager::sig_desktopSessionStarted, this,
                &UserSession::onDesktopSessionStarted);
        connect(desktop_manager_, &DesktopSessionManager::sig_desktopSessionStopped, this,
                &UserSession::onDesktopSessionStopped);
        connect(desktop_manager_, &DesktopSessionManager::sig_desktopSessionStartFailed, this,
                &UserSession::onDesktopSessionStartFailed);
    }
    attachDesktop();
    takeUiLink(channel_);
    onUserPresence(FROM_HERE, true);
    setState(FROM_HERE, State::STARTED);

    Q_EMIT sig_routerStateRequested();
    Q_EMIT sig_credentialsRequested();
}

void UserSession::restart(base::IpcChannel* channel)
{
    DCHECK_ON_OWN_THREAD(this);
    // Only one UI link serves a user session: an earlier one must not keep delivering messages
    // or detach the session when it closes later.
    if (channel_ && channel_ != channel)
        dropUiLink();
    channel_ = channel;

    LOG(INFO) << "User session restarted" << withOrWithout(channel_) << "connection to UI (sid" << session_id_ << ")";

    attach_timer_.stop();
    detach_timer_.stop();
    agent_restart_timer_.stop();

    attachDesktop();
    takeUiLink(channel_);

    for (const Client& client : std::as_const(clients_))
        sendConnectEvent(client);

    onUserPresence(FROM_HERE, true);
    setState(FROM_HERE, State::STARTED);

    Q_EMIT sig_routerStateRequested();
    Q_EMIT sig_credentialsRequested();
}

void UserSession::takeUiLink(base::IpcChannel* channel)
{
    if (!channel)
    {
        LOG(INFO) << "IPC channel does NOT exist (sid" << session_id_ << ")";
        return;
    }

    LOG(INFO) << "IPC channel exists (sid" << session_id_ << ")";
    channel->disconnect(this);
    connect(channel, &base::IpcChannel::sig_disconnected, this, &UserSession::onIpcDisconnected);
    connect(channel, &base::IpcChannel::sig_messageReceived, this, &UserSession::onIpcMessageReceived);
    channel->setParent(this);
    channel->resume();
}

void UserSession::dropUiLink()
{
    if (!channel_)
        return;
    LOG(INFO) << "Post task to delete IPC channel (sid" << session_id_ << ")";
    channel_->disconnect(this);
    channel_->disconnectFrom();
    channel_->deleteLater();
    channel_ = nullptr;
}

void UserSession::onClientSession(ClientSession* client_session)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!client_session)
        return;

    const Client client = describe(client_session);

    // A locked session takes only desktop sessions: nobody can see what the others would do.
    const base::SessionInfo session_info(session_id_);
    if (session_info.isValid() && session_info.isUserLocked())
    {
        if (!isDesktop(client.type))
        {
            LOG(WARNING) << "Session rejected: User session is locked (sid=" << session_id_
                         << " type=" << client.type << ")";
            stopAndDeleteLater(client_session);
            return;
        }
        LOG(INFO) << "Desktop session allowed despite locked screen (sid=" << session_id_ << ")";
    }

    // Every session type is confirmed when the settings ask for it: a shell, a forwarded port
    // or a look at the machine acts for the client as much as a desktop does, and the person
    // at the host would otherwise never learn of it.
    if (!confirmation_required_)
    {
        LOG(INFO) << "No confirmation of connection is required from the user (sid" << session_id_ << ")";
        addClientSession(client_session);
        return;
    }

    // Each waiting session holds a thread and a connection: a peer that opens many must not
    // exhaust the host. Past the caps the newcomer is refused, the waiting ones stay.
    int same_account = 0;
    for (const UnconfirmedClientSession* pending : std::as_const(pending_))
        same_account += pending->userName() == client.user_name ? 1 : 0;
    if (pending_.size() >= kMaxPendingConfirmations || same_account >= kMaxPendingConfirmationsPerUser)
    {
        LOG(WARNING) << "Session rejected: too many sessions wait for a confirmation (user" << client.user_name
                     << "waiting" << same_account << "of" << pending_.size() << "sid" << session_id_ << ")";
        stopAndDeleteLater(client_session);
        return;
    }

    LOG(INFO) << "User confirmation of connection is required (state" << state_ << "sid" << session_id_ << ")";
    LOG(INFO) << "=== Creating unconfirmed session and sending confirmation request ===";
    LOG(INFO) << "New unconfirmed client session (sid" << session_id_ << ")";

    outgoing_.Clear();
    proto::internal::ConnectConfirmationRequest* request = outgoing_.mutable_connect_confirmation_request();
    request->set_id(client.id);
    request->set_timeout(static_cast<uint32_t>(auto_confirmation_interval_.count()));
    request->set_user_name(client.user_name.toStdString());
    request->set_computer_name(client.computer_name.toStdString());
    request->set_session_type(client.type);

    UnconfirmedClientSession* unconfirmed = new UnconfirmedClientSession(client_session, this);
    unconfirmed->setUserName(client.user_name);
    connect(unconfirmed, &UnconfirmedClientSession::sig_finished, this,
            &UserSession::onUnconfirmedSessionFinished, Qt::QueuedConnection);

    LOG(INFO) << "Timeout changed:" << auto_confirmation_interval_.count();
    unconfirmed->setTimeout(auto_confirmation_interval_);
    pending_.append(unconfirmed);

    if (channel_)
    {
        LOG(INFO) << "Sending connect request to UI process (sid" << session_id_ << ")";
        channel_->send(serializer_.serialize(outgoing_));
    }
    else
    {
        LOG(INFO) << "=== Emitting sig_connectConfirmationRequest signal ===";
        LOG(INFO) << "No IPC channel, using direct signal for connection confirmation (sid" << session_id_ << ")";
        Q_EMIT sig_connectConfirmationRequest(*request);
    }
}

void UserSession::onUnconfirmedSessionFinished(uint32_t id, bool is_rejected)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Client session" << id << "is" << (is_rejected ? "rejected" : "accepted") << "(sid"
              << session_id_ << ")";

    UnconfirmedClientSession* unconfirmed = nullptr;
    for (UnconfirmedClientSession* pending : std::as_const(pending_))
    {
        if (pending->id() == id)
        {
            unconfirmed = pending;
            break;
        }
    }
    if (!unconfirmed)
    {
        LOG(WARNING) << "WARNING: No pending client found with id" << id;
        return;
    }

    ClientSession* client_session = unconfirmed->takeClientSession();
    if (!is_rejected)
    {
        if (!client_session)
        {
            unconfirmed->deleteLater();
            pending_.removeOne(unconfirmed);
            return;
        }
        addClientSession(client_session);
    }
    else if (client_session)
    {
        stopAndDeleteLater(client_session);
    }
    else
    {
        LOG(WARNING) << "WARNING: client_session is null for id" << id;
    }

    unconfirmed->deleteLater();
    pending_.removeOne(unconfirmed);
    LOG(INFO) << "Removed unconfirmed session" << id << "from pending list";
}

void UserSession::addClientSession(ClientSession* client_session)
{
    const Client client = describe(client_session);

    if (isDesktop(client.type))
    {
        LOG(INFO) << "New desktop session (sid" << session_id_ << ")";
        const bool had_desktop_clients = hasDesktopClients();
        addDesktopClient(client_session);
        if (!had_desktop_clients)
        {
            LOG(INFO) << "Has desktop clients. Enable desktop session (sid" << session_id_ << ")";
            enableDesktop(true);
        }
    }
    else
    {
        LOG(INFO) << "New session:" << client.type << " (sid" << session_id_ << ")";
    }

    clients_.append(client);
    connect(client_session, &ClientSession::sig_clientSessionConfigured, this,
            &UserSession::onClientSessionConfigured);
    // The session is marked here, on this thread, rather than by reading its state across
    // threads.
    connect(client_session, &ClientSession::sig_clientSessionFinished, this, [this, client_session]() {
        for (Client& entry : clients_)
        {
            if (entry.session == client_session)
                entry.finished = true;
        }
        onClientSessionFinished();
    });
    connect(client_session, &ClientSession::sig_clientSessionVideoRecording, this,
            &UserSession::onClientSessionVideoRecording);
    connect(client_session, &ClientSession::sig_clientSessionTextChat, this,
            &UserSession::onClientSessionTextChat);

    LOG(INFO) << "Starting session... (sid" << session_id_ << ")";
    const base::SessionId session_id = session_id_;
    QMetaObject::invokeMethod(client_session, [client_session, session_id]() {
        client_session->setSessionId(session_id);
    }, Qt::QueuedConnection);
    // A chat message that arrived while the session waited is handed over inside `start`: the
    // session must know by then whether anyone reads it, or it answers "nobody here" and drops it.
    if (auto* text_chat = qobject_cast<ClientSessionTextChat*>(client_session))
    {
        const bool has_user = channel_ != nullptr || in_process_ui_;
        QMetaObject::invokeMethod(text_chat, [text_chat, has_user]() { text_chat->setHasUser(has_user); },
                                  Qt::QueuedConnection);
    }
    QMetaObject::invokeMethod(client_session, &ClientSession::start, Qt::QueuedConnection);

    sendConnectEvent(client);

    if (client.type == proto::peer::SESSION_TYPE_TEXT_CHAT)
    {
        onTextChatSessionStarted(client);
        const bool has_user = channel_ != nullptr || in_process_ui_;
        for (const Client& entry : std::as_const(clients_))
        {
            if (entry.type != proto::peer::SESSION_TYPE_TEXT_CHAT || entry.finished)
                continue;
            if (auto* text_chat = qobject_cast<ClientSessionTextChat*>(entry.session))
            {
                QMetaObject::invokeMethod(text_chat, [text_chat, has_user]() { text_chat->setHasUser(has_user); },
                                          Qt::QueuedConnection);
            }
        }
    }
}

void UserSession::sendConnectEvent(const Client& client)
{
    if (!isNotified(client.type))
    {
        LOG(INFO) << "Notify for" << client.type << "session is NOT required (sid" << session_id_ << ")";
        return;
    }

    LOG(INFO) << "Sending connect event for session ID" << client.id << "(sid" << session_id_ << ")";
    if (!channel_)
    {
        Q_EMIT sig_clientConnected(client.id, client.computer_name, client.display_name, client.type);
        return;
    }

    outgoing_.Clear();
    proto::internal::ConnectEvent* event = outgoing_.mutable_connect_event();
    event->set_id(client.id);
    event->set_computer_name(client.computer_name.toStdString());
    event->set_display_name(client.display_name.toStdString());
    event->set_session_type(client.type);
    sendToUi(FROM_HERE);
}

void UserSession::onClientSessionFinished()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Client session finished (sid" << session_id_ << ")";

    for (auto it = clients_.begin(); it != clients_.end();)
    {
        if (!it->finished)
        {
            ++it;
            continue;
        }
        const Client client = *it;
        it = clients_.erase(it);

        if (client.type == proto::peer::SESSION_TYPE_TEXT_CHAT)
            onTextChatSessionFinished(client);

        LOG(INFO) << "Sending disconnect event for session ID" << client.id << "(sid" << session_id_ << ")";
        if (channel_)
        {
            outgoing_.Clear();
            outgoing_.mutable_disconnect_event()->set_id(client.id);
            sendToUi(FROM_HERE);
        }
        else
        {
            Q_EMIT sig_clientDisconnected(client.id);
        }
        client.session->disconnect(this);
        client.session->deleteLater();
    }

    if (!hasDesktopClients())
    {
        LOG(INFO) << "No desktop clients connected. Disabling the desktop agent (sid" << session_id_ << ")";
        onLastDesktopClientGone();
    }
}

void UserSession::onClientSessionConfigured()
{
    DCHECK_ON_OWN_THREAD(this);
    if (!hasDesktopClients())
    {
        LOG(INFO) << "No desktop clients (sid" << session_id_ << ")";
        return;
    }
    LOG(INFO) << "Client session configured (sid" << session_id_ << ")";
    configureDesktop();
}

void UserSession::onClientSessionVideoRecording(const QString& computer_name, const QString& user_name,
                                                bool started)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!channel_)
    {
        LOG(INFO) << "IPC channel not exists (sid" << session_id_ << ")";
        return;
    }
    outgoing_.Clear();
    proto::internal::VideoRecordingState* state = outgoing_.mutable_video_recording_state();
    state->set_computer_name(computer_name.toStdString());
    state->set_user_name(user_name.toStdString());
    state->set_started(started);
    sendToUi(FROM_HERE);
}

void UserSession::onClientSessionTextChat(uint32_t id, const proto::text_chat::TextChat& text_chat)
{
    DCHECK_ON_OWN_THREAD(this);
    sendToTextChatClients(base::protoToBytes(text_chat), id);

    if (!channel_)
    {
        Q_EMIT sig_textChatMessage(id, text_chat);
        return;
    }
    outgoing_.Clear();
    *outgoing_.mutable_text_chat() = text_chat;
    sendToUi(FROM_HERE);
}

void UserSession::onTextChatSessionStarted(const Client& client)
{
    LOG(INFO) << "Text chat session started:" << client.id << "(sid" << session_id_ << ")";
    sendTextChatStatus(client, proto::text_chat::Status::CODE_STARTED);
}

void UserSession::onTextChatSessionFinished(const Client& client)
{
    LOG(INFO) << "Text chat session finished:" << client.id << "(sid" << session_id_ << ")";
    sendTextChatStatus(client, proto::text_chat::Status::CODE_STOPPED);
}

void UserSession::sendTextChatStatus(const Client& client, proto::text_chat::Status::Code code)
{
    outgoing_.Clear();
    proto::text_chat::Status* status = outgoing_.mutable_text_chat()->mutable_chat_status();
    status->set_code(code);
    const QString source = client.display_name.isEmpty() ? client.computer_name : client.display_name;
    status->set_source(source.toStdString());

    sendToTextChatClients(base::protoToBytes(outgoing_.text_chat()), client.id);

    if (!channel_)
    {
        LOG(INFO) << "IPC channel not exists (sid" << session_id_ << ")";
        return;
    }
    sendToUi(FROM_HERE);
}

void UserSession::sendToTextChatClients(const QByteArray& buffer, uint32_t except_id)
{
    for (const Client& client : std::as_const(clients_))
    {
        if (client.type != proto::peer::SESSION_TYPE_TEXT_CHAT || client.id == except_id || client.finished)
            continue;
        ClientSession* session = client.session;
        // The channel belongs to the session's thread; it is looked at there.
        QMetaObject::invokeMethod(session, [session, buffer]() { session->sendMessage(buffer); },
                                  Qt::QueuedConnection);
    }
}

void UserSession::onUserPresence(const base::SourceLocation& location, bool has_user)
{
    LOG(INFO) << "User state changed (has_user" << has_user << "sid" << session_id_ << "from" << location << ")";
    const proto::text_chat::Status::Code code =
        has_user ? proto::text_chat::Status::CODE_USER_CONNECTED : proto::text_chat::Status::CODE_USER_DISCONNECTED;
    for (const Client& client : std::as_const(clients_))
    {
        if (client.type != proto::peer::SESSION_TYPE_TEXT_CHAT)
            continue;
        if (client.finished)
        {
            LOG(ERROR) << "TCP channel is unavailable";
            continue;
        }
        auto* text_chat = qobject_cast<ClientSessionTextChat*>(client.session);
        if (!text_chat)
            continue;
        QMetaObject::invokeMethod(text_chat, [text_chat, has_user, code]() {
            text_chat->setHasUser(has_user);
            text_chat->sendStatus(code);
        }, Qt::QueuedConnection);
    }
}

void UserSession::onUserSessionEvent(base::SessionStatus status, base::SessionId event_id)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Session event:" << base::sessionStatusToString(status) << "(event_id" << event_id
              << "current_id" << session_id_ << "type" << type_ << "state" << state_ << ")";

    switch (status)
    {
        case base::SessionStatus::CONSOLE_CONNECT:
        {
            if (state_ == State::FINISHED)
            {
                LOG(INFO) << "User session is finished (sid" << session_id_ << ")";
                break;
            }
            if (state_ == State::STARTED)
            {
                LOG(INFO) << "User session not in DETTACHED state (sid" << session_id_ << ")";
                break;
            }
            if (type_ == Type::RDP)
                LOG(ERROR) << "CONSOLE_CONNECT for RDP session detected (sid" << session_id_ << ")";

            LOG(INFO) << "User session ID changed from" << session_id_ << "to" << event_id;
            session_id_ = event_id;
            for (const Client& client : std::as_const(clients_))
            {
                ClientSession* session = client.session;
                QMetaObject::invokeMethod(session, [session, event_id]() { session->setSessionId(event_id); },
                                          Qt::QueuedConnection);
            }
            detach_timer_.stop();
            attachDesktop();
            break;
        }

        case base::SessionStatus::CONSOLE_DISCONNECT:
        {
            if (event_id != session_id_)
            {
                LOG(ERROR) << "Not equals session IDs (event ID:" << event_id << "current ID:" << session_id_ << ")";
                break;
            }
            if (type_ == Type::RDP)
                LOG(ERROR) << "CONSOLE_DISCONNECT for RDP session detected (sid" << session_id_ << ")";
            detach_timer_.stop();
            detachDesktop();
            onSessionDettached(FROM_HERE);
            break;
        }

        case base::SessionStatus::REMOTE_DISCONNECT:
        {
            if (event_id != session_id_)
            {
                LOG(ERROR) << "Not equals session IDs (event ID:" << event_id << "current ID:" << session_id_ << ")";
                break;
            }
            if (type_ == Type::CONSOLE)
                LOG(ERROR) << "REMOTE_DISCONNECT not for RDP session (sid" << session_id_ << ")";
            setState(FROM_HERE, State::FINISHED);
            Q_EMIT sig_finished();
            break;
        }

        case base::SessionStatus::SESSION_LOGON:
            Q_EMIT sig_credentialsRequested();
            break;

        default:
            break;
    }
}

void UserSession::onSessionDettached(const base::SourceLocation& location)
{
    if (state_ == State::DETTACHED)
    {
        LOG(INFO) << "Session already dettached (sid" << session_id_ << ")";
        return;
    }

    LOG(INFO) << "Dettach session (sid" << session_id_ << "from" << location << ")";
    agent_restart_timer_.stop();
    dropUiLink();

    for (const Client& client : std::as_const(clients_))
    {
        ClientSession* session = client.session;
        if (isDesktop(client.type) && client.user_name.startsWith(QLatin1Char('#')))
        {
            LOG(INFO) << "Stop one-time desktop client (id" << client.id << "user_name" << client.user_name
                      << "sid" << session_id_ << ")";
            QMetaObject::invokeMethod(session, &ClientSession::stop, Qt::QueuedConnection);
        }
        else if (client.type == proto::peer::SESSION_TYPE_FILE_TRANSFER)
        {
            LOG(INFO) << "Stop file transfer client (id" << client.id << "user_name" << client.user_name
                      << "sid" << session_id_ << ")";
            QMetaObject::invokeMethod(session, &ClientSession::stop, Qt::QueuedConnection);
        }
    }

    onUserPresence(FROM_HERE, false);
    setState(FROM_HERE, State::DETTACHED);

    if (type_ == Type::RDP)
    {
        LOG(INFO) << "RDP session finished (sid" << session_id_ << ")";
        setState(FROM_HERE, State::FINISHED);
        Q_EMIT sig_finished();
    }
    else
    {
        LOG(INFO) << "Starting attach timer (sid" << session_id_ << ")";
        if (attach_timer_.isActive())
            LOG(INFO) << "Attach timer is active (sid" << session_id_ << ")";
        attach_timer_.start(g_attach_timeout_for_testing.count() > 0 ? g_attach_timeout_for_testing
                                                                     : kAttachTimeout);
    }

    LOG(INFO) << "Session dettached (sid" << session_id_ << ")";
}

void UserSession::onIpcDisconnected()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Ipc channel disconnected (sid" << session_id_ << ")";
    detach_timer_.start(kDetachTimeout);
    onSessionDettached(base::SourceLocation("onIpcDisconnected", __FILE__, __LINE__));
}

bool UserSession::isAdministratorLink() const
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

void UserSession::onIpcMessageReceived(const QByteArray& buffer)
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
            if (isAdministratorLink())
                Q_EMIT sig_changeOneTimePassword();
        }
        else
        {
            LOG(INFO) << "Credentials update requested (sid" << session_id_ << ")";
        }
    }
    else if (incoming_.has_one_time_sessions())
    {
        if (isAdministratorLink())
            Q_EMIT sig_changeOneTimeSessions(incoming_.one_time_sessions().sessions());
    }
    else if (incoming_.has_connect_confirmation())
    {
        const proto::internal::ConnectConfirmation& confirmation = incoming_.connect_confirmation();
        LOG(INFO) << "Connect confirmation (id=" << confirmation.id() << "accept="
                  << confirmation.accept_connection() << "sid=" << session_id_ << ")";
        onUnconfirmedSessionFinished(confirmation.id(), !confirmation.accept_connection());
    }
    else if (incoming_.has_control())
    {
        const proto::internal::ServiceControl& control = incoming_.control();
        const bool is_boolean = control.parameter_case() == proto::internal::ServiceControl::kBoolean;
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
                stopClientSession(static_cast<uint32_t>(control.unsigned_integer()));
                break;

            case proto::internal::ServiceControl::CODE_PAUSE:
                if (!is_boolean)
                {
                    LOG(ERROR) << "Invalid parameter for CODE_PAUSE (sid" << session_id_ << ")";
                    break;
                }
                LOG(INFO) << "ServiceControl::CODE_PAUSE (sid" << session_id_ << "paused" << control.boolean() << ")";
                pause(control.boolean());
                break;

            case proto::internal::ServiceControl::CODE_LOCK_MOUSE:
                if (!is_boolean)
                {
                    LOG(ERROR) << "Invalid parameter for CODE_LOCK_MOUSE (sid" << session_id_ << ")";
                    break;
                }
                LOG(INFO) << "ServiceControl::CODE_LOCK_MOUSE (sid" << session_id_ << "lock_mouse"
                          << control.boolean() << ")";
                setMouseLock(control.boolean());
                break;

            case proto::internal::ServiceControl::CODE_LOCK_KEYBOARD:
                if (!is_boolean)
                {
                    LOG(ERROR) << "Invalid parameter for CODE_LOCK_KEYBOARD (sid" << session_id_ << ")";
                    break;
                }
                LOG(INFO) << "ServiceControl::CODE_LOCK_KEYBOARD (sid" << session_id_ << "lock_keyboard"
                          << control.boolean() << ")";
                setKeyboardLock(control.boolean());
                break;

            case proto::internal::ServiceControl::CODE_VOICE_CHAT:
                LOG(ERROR) << "NOT IMPLEMENTED";
                break;

            default:
                LOG(ERROR) << "Unhandled control code:" << control.code() << "(sid" << session_id_ << ")";
                break;
        }
    }
    else if (incoming_.has_text_chat())
    {
        LOG(INFO) << "Text chat message (sid" << session_id_ << ")";
        sendToTextChatClients(base::protoToBytes(incoming_.text_chat()), 0);
    }
    else
    {
        LOG(ERROR) << "Unhandled message from UI (sid" << session_id_ << ")";
    }
}

void UserSession::onDesktopSessionStarted()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Desktop session is connected (sid" << session_id_ << ")";
    enableDesktop(true);
    if (desktop_manager_)
    {
        desktop_manager_->keyboard_lock_ = false;
        desktop_manager_->mouse_lock_ = false;
        desktop_manager_->paused_ = false;
    }
    onClientSessionConfigured();
}

void UserSession::onDesktopSessionStopped()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Desktop session is disconnected (sid" << session_id_ << ")";
    if (type_ == Type::CONSOLE)
    {
        // A detached session attaches again when its user comes back.
        if (state_ != State::STARTED)
            return;
        // The agent died under a logged-on user. Its stand-in tells the desktop clients that
        // the picture is unavailable (rather than leaving them the last frame) until a new
        // agent links.
        LOG(WARNING) << "Desktop agent ended while the user is logged on (sid" << session_id_ << ")";
        detachDesktop();
        scheduleAgentRestart();
        return;
    }

    LOG(INFO) << "Session type is RDP. Disconnect all (sid" << session_id_ << ")";
    const QList<Client> clients = std::exchange(clients_, {});
    for (const Client& client : clients)
    {
        client.session->disconnect(this);
        stopAndDeleteLater(client.session);
    }
    onSessionDettached(base::SourceLocation("onDesktopSessionStopped", __FILE__, __LINE__));
}

void UserSession::onDesktopSessionStartFailed()
{
    DCHECK_ON_OWN_THREAD(this);
    // The agent ended or hung before it linked. It may be this session's first start, made
    // before the session counts as started: the restart looks at the state when it is due.
    LOG(WARNING) << "Desktop agent did not link (sid" << session_id_ << "state" << state_ << ")";
    if (state_ == State::FINISHED)
        return;
    scheduleAgentRestart();
}

// static
std::chrono::milliseconds UserSession::agentRestartDelay(QList<std::chrono::steady_clock::time_point>* restarts,
                                                         std::chrono::steady_clock::time_point now)
{
    constexpr std::chrono::minutes kWindow { 1 };
    while (!restarts->isEmpty() && now - restarts->first() >= kWindow)
        restarts->removeFirst();
    if (restarts->size() < kMaxAgentRestartsPerMinute)
        return kAgentRestartDelay;
    // The next start is the first of a new minute's allowance.
    const auto oldest_in_bound = (*restarts)[restarts->size() - kMaxAgentRestartsPerMinute];
    return std::max(kAgentRestartDelay,
                    std::chrono::ceil<std::chrono::milliseconds>(oldest_in_bound + kWindow - now));
}

void UserSession::scheduleAgentRestart()
{
    const std::chrono::milliseconds delay = agentRestartDelay(&agent_restarts_, std::chrono::steady_clock::now());
    if (delay > kAgentRestartDelay)
    {
        LOG(WARNING) << "Desktop agent started" << agent_restarts_.size()
                     << "times within a minute; next start in" << delay.count() << "ms (sid" << session_id_ << ")";
    }
    else
    {
        LOG(INFO) << "Desktop agent will be started again in" << delay.count() << "ms (sid" << session_id_ << ")";
    }
    agent_restart_timer_.start(delay);
}

void UserSession::restartAgent()
{
    if (state_ != State::STARTED)
        return;
    agent_restarts_.append(std::chrono::steady_clock::now());
    LOG(INFO) << "Starting the desktop agent again (" << agent_restarts_.size()
              << "within a minute, sid" << session_id_ << ")";
    attachDesktop();
}

void UserSession::onRouterStateChanged(const proto::internal::RouterState& router_state)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Router state changed (sid" << session_id_ << ")";
    if (!channel_)
    {
        LOG(ERROR) << "No active IPC channel (sid" << session_id_ << ")";
        return;
    }
    LOG(INFO) << "Router:" << router_state;
    outgoing_.Clear();
    *outgoing_.mutable_router_state() = router_state;
    sendToUi(FROM_HERE);
    Q_EMIT sig_credentialsRequested();
}

void UserSession::onCredentialsChanged(base::HostId host_id, const QString& password)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Send credentials for host ID:" << host_id << "(sid" << session_id_ << ")";
    if (!channel_)
    {
        LOG(ERROR) << "No active IPC channel (sid" << session_id_ << ")";
        return;
    }
    if (host_id == 0)
    {
        LOG(ERROR) << "Invalid host ID (sid" << session_id_ << ")";
        return;
    }
    outgoing_.Clear();
    proto::internal::Credentials* credentials = outgoing_.mutable_credentials();
    credentials->set_host_id(host_id);
    // The password is for the people at the machine's own screen only.
    if (session_id_ == activeConsoleSessionId())
        credentials->set_password(password.toStdString());
    sendToUi(FROM_HERE);
}

void UserSession::setPaused(bool enable)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Pause requested (enable=" << enable << " sid" << session_id_ << ")";
    pause(enable);
}

void UserSession::pause(bool enable)
{
    if (!desktop_manager_)
    {
        LOG(ERROR) << "No desktop session manager (sid" << session_id_ << ")";
        return;
    }

    desktop_manager_->paused_ = enable;
    desktop_manager_->control(enable ? proto::internal::DesktopControl::DISABLE
                                     : proto::internal::DesktopControl::ENABLE);
    if (!enable)
    {
        onClientSessionConfigured();
        return;
    }

    // The clients learn why their picture stands still once the agent has stopped sending.
    QTimer::singleShot(kPausedReportDelay, this, [this]() {
        const DesktopClientBinding& binding = desktopClientBinding();
        if (!binding.setVideoErrorCode)
            return;
        for (const Client& client : std::as_const(clients_))
        {
            if (isDesktop(client.type) && !client.finished)
                binding.setVideoErrorCode(client.session, proto::desktop::VIDEO_ERROR_CODE_PAUSED);
        }
    });
}

void UserSession::setMouseLock(bool enable)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Mouse lock requested (enable=" << enable << " sid" << session_id_ << ")";
    if (!desktop_manager_)
    {
        LOG(ERROR) << "No desktop session manager (sid" << session_id_ << ")";
        return;
    }
    desktop_manager_->mouse_lock_ = enable;
}

void UserSession::setKeyboardLock(bool enable)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Keyboard lock requested (enable=" << enable << " sid" << session_id_ << ")";
    if (!desktop_manager_)
    {
        LOG(ERROR) << "No desktop session manager (sid" << session_id_ << ")";
        return;
    }
    desktop_manager_->keyboard_lock_ = enable;
}

void UserSession::stopClientSession(uint32_t id)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Stop client session with ID:" << id << "(sid" << session_id_ << ")";
    for (const Client& client : std::as_const(clients_))
    {
        if (client.id != id)
            continue;
        LOG(INFO) << "Client session with id" << id << "found in list. Stop it";
        QMetaObject::invokeMethod(client.session, &ClientSession::stop, Qt::QueuedConnection);
        return;
    }
}

void UserSession::onSettingsChanged()
{
    DCHECK_ON_OWN_THREAD(this);
    readSettings();
}

// static
void UserSession::setDesktopClientBinding(DesktopClientBinding binding)
{
    desktopClientBinding() = std::move(binding);
}

// static
void UserSession::setAttachTimeoutForTesting(std::chrono::milliseconds timeout)
{
    g_attach_timeout_for_testing = timeout;
}

QList<ClientSession*> UserSession::clientSessions() const
{
    QList<ClientSession*> result;
    result.reserve(clients_.size());
    for (const Client& client : clients_)
        result.append(client.session);
    return result;
}

void UserSession::setState(const base::SourceLocation& location, State state)
{
    LOG(INFO) << "State changed from" << state_ << "to" << state << "(sid" << session_id_ << "from" << location << ")";
    state_ = state;
}

void UserSession::sendToUi(const base::SourceLocation& location)
{
    if (!channel_)
    {
        LOG(ERROR) << "No active IPC channel (sid" << session_id_ << "from" << location << ")";
        return;
    }
    channel_->send(serializer_.serialize(outgoing_));
}

void UserSession::readSettings()
{
    const SystemSettings settings;
    confirmation_required_ = settings.isConnectConfirmationEnabled();
    auto_confirmation_interval_ = settings.autoConfirmationInterval();
}

bool UserSession::hasDesktopClients() const
{
    for (const Client& client : clients_)
    {
        if (isDesktop(client.type))
            return true;
    }
    return false;
}

// static
UserSession::Client UserSession::describe(ClientSession* client_session)
{
    // Read before the session starts on its thread: its channel is still there and unchanged.
    Client client;
    client.session = client_session;
    client.id = client_session->id();
    if (!client_session->hasChannel())
    {
        LOG(ERROR) << "TCP channel is unavailable";
        return client;
    }
    client.type = client_session->sessionType();
    client.user_name = client_session->userName();
    client.computer_name = client_session->computerName();
    client.display_name = client_session->displayName();
    return client;
}

// static
bool UserSession::isDesktop(proto::peer::SessionType type)
{
    return type == proto::peer::SESSION_TYPE_DESKTOP_MANAGE || type == proto::peer::SESSION_TYPE_DESKTOP_VIEW;
}

// static
bool UserSession::isNotified(proto::peer::SessionType type)
{
    return isDesktop(type) || type == proto::peer::SESSION_TYPE_FILE_TRANSFER ||
           type == proto::peer::SESSION_TYPE_TEXT_CHAT;
}

void UserSession::attachDesktop()
{
    if (!desktop_manager_)
    {
        LOG(ERROR) << "No desktop session manager (sid" << session_id_ << ")";
        return;
    }
    desktop_manager_->attachSession(FROM_HERE, session_id_);
}

void UserSession::detachDesktop()
{
    if (!desktop_manager_)
    {
        LOG(ERROR) << "No desktop session manager (sid" << session_id_ << ")";
        return;
    }
    desktop_manager_->dettachSession(FROM_HERE);
}

void UserSession::addDesktopClient(ClientSession* client_session)
{
    if (!desktop_manager_)
    {
        LOG(ERROR) << "No desktop session manager (sid" << session_id_ << ")";
        return;
    }
    const DesktopClientBinding& binding = desktopClientBinding();
    if (!binding.connect)
    {
        LOG(ERROR) << "Desktop client sessions are not registered (sid" << session_id_ << ")";
        return;
    }
    binding.connect(client_session, desktop_manager_);
}

void UserSession::enableDesktop(bool enable)
{
    if (!desktop_manager_)
    {
        LOG(ERROR) << "No desktop session manager (sid" << session_id_ << ")";
        return;
    }
    desktop_manager_->control(enable ? proto::internal::DesktopControl::ENABLE
                                     : proto::internal::DesktopControl::DISABLE);
}

void UserSession::onLastDesktopClientGone()
{
    if (!desktop_manager_)
    {
        LOG(ERROR) << "No desktop session manager (sid" << session_id_ << ")";
        return;
    }
    desktop_manager_->control(proto::internal::DesktopControl::DISABLE);
    desktop_manager_->setScreenCaptureFps(DesktopSessionManager::defaultCaptureFps());
    desktop_manager_->mouse_lock_ = false;
    desktop_manager_->keyboard_lock_ = false;
    desktop_manager_->paused_ = false;
}

void UserSession::configureDesktop()
{
    if (!desktop_manager_)
    {
        LOG(ERROR) << "No desktop session manager (sid" << session_id_ << ")";
        return;
    }
    const DesktopClientBinding& binding = desktopClientBinding();
    if (!binding.config)
    {
        LOG(ERROR) << "Desktop client sessions are not registered (sid" << session_id_ << ")";
        return;
    }

    // The desktop serves every client at once: a setting one of them wants holds for all.
    DesktopSession::Config config;
    for (const Client& client : std::as_const(clients_))
    {
        if (!isDesktop(client.type))
            continue;
        const DesktopSession::Config one = binding.config(client.session);
        config.disable_font_smoothing |= one.disable_font_smoothing;
        config.disable_wallpaper |= one.disable_wallpaper;
        config.disable_effects |= one.disable_effects;
        config.block_input |= one.block_input;
        config.lock_at_disconnect |= one.lock_at_disconnect;
        config.clear_clipboard |= one.clear_clipboard;
        config.cursor_position |= one.cursor_position;
    }

    if (desktop_manager_->paused_)
        return;
    desktop_manager_->configure(config);
    desktop_manager_->captureScreen();
}

} // namespace host
