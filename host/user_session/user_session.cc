// Past 800 lines on purpose: the state machine follows the client list and the session's state;
// the desktop, confirmations, chat and the UI link are classes of their own beside it.
#include "host/user_session/user_session.h"

#include "base/logging.h"
#include "base/proto_helpers.h"
#include "base/sequence_checker.h"
#include "base/win/session_info.h"
#include "base/win/session_status.h"
#include "common/session_type.h"
#include "host/client_session.h"
#include "host/desktop_link/desktop_session_manager.h"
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
      type_(session_id == activeConsoleSessionId() ? Type::CONSOLE : Type::RDP),
      attach_timer_(this),
      detach_timer_(this),
      agent_restart_timer_(this),
      session_id_(session_id),
      confirmations_(this),
      chat_(clients_),
      ui_link_(channel, session_id_, this, this)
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
    connect(&detach_timer_, &QTimer::timeout, this, [this]() { desktop_.detach(); });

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
    confirmations_.clear();
}

void UserSession::start()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "User session started" << withOrWithout(ui_link_.exists()) << "connection to UI (sid" << session_id_
              << ")";

    if (desktop_.create(this))
    {
        DesktopSessionManager* manager = desktop_.manager();
        connect(manager, &DesktopSessionManager::sig_desktopSessionStarted, this,
                &UserSession::onDesktopSessionStarted);
        connect(manager, &DesktopSessionManager::sig_desktopSessionStopped, this,
                &UserSession::onDesktopSessionStopped);
        connect(manager, &DesktopSessionManager::sig_desktopSessionStartFailed, this,
                &UserSession::onDesktopSessionStartFailed);
    }
    desktop_.attach();
    ui_link_.take();
    onUserPresence(FROM_HERE, true);
    setState(FROM_HERE, State::STARTED);

    Q_EMIT sig_routerStateRequested();
    Q_EMIT sig_credentialsRequested();
}

void UserSession::restart(base::IpcChannel* channel)
{
    DCHECK_ON_OWN_THREAD(this);
    ui_link_.reset(channel);

    LOG(INFO) << "User session restarted" << withOrWithout(ui_link_.exists()) << "connection to UI (sid" << session_id_
              << ")";

    attach_timer_.stop();
    detach_timer_.stop();
    agent_restart_timer_.stop();

    desktop_.attach();
    ui_link_.take();

    for (const Client& client : std::as_const(clients_))
        sendConnectEvent(client);
    // A user interface that comes back shows the holds in force, not the ones it had.
    sendHolds();

    onUserPresence(FROM_HERE, true);
    setState(FROM_HERE, State::STARTED);

    Q_EMIT sig_routerStateRequested();
    Q_EMIT sig_credentialsRequested();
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
    const int same_account = confirmations_.waitingFrom(client.user_name);
    if (!ConfirmationQueue::admits(confirmations_.size(), same_account))
    {
        LOG(WARNING) << "Session rejected: too many sessions wait for a confirmation (user" << client.user_name
                     << "waiting" << same_account << "of" << confirmations_.size() << "sid" << session_id_ << ")";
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

    UnconfirmedClientSession* unconfirmed =
        confirmations_.add(client_session, client.user_name, auto_confirmation_interval_);
    connect(unconfirmed, &UnconfirmedClientSession::sig_finished, this,
            &UserSession::onUnconfirmedSessionFinished, Qt::QueuedConnection);

    if (ui_link_.exists())
    {
        LOG(INFO) << "Sending connect request to UI process (sid" << session_id_ << ")";
        ui_link_.send(outgoing_, FROM_HERE);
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

    UnconfirmedClientSession* unconfirmed = confirmations_.find(id);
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
            confirmations_.remove(unconfirmed);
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

    confirmations_.remove(unconfirmed);
    LOG(INFO) << "Removed unconfirmed session" << id << "from pending list";
}

void UserSession::addClientSession(ClientSession* client_session)
{
    const Client client = describe(client_session);

    if (isDesktop(client.type))
    {
        LOG(INFO) << "New desktop session (sid" << session_id_ << ")";
        const bool had_desktop_clients = hasDesktopClients();
        desktop_.addClient(client_session, desktopClientBinding());
        if (!had_desktop_clients)
        {
            LOG(INFO) << "Has desktop clients. Enable desktop session (sid" << session_id_ << ")";
            desktop_.enable(true);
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
    ChatHub::setHasUser(client_session, ui_link_.exists() || in_process_ui_);
    QMetaObject::invokeMethod(client_session, &ClientSession::start, Qt::QueuedConnection);

    sendConnectEvent(client);

    if (client.type == proto::peer::SESSION_TYPE_TEXT_CHAT)
    {
        onTextChatSessionStarted(client);
        chat_.setHasUser(ui_link_.exists() || in_process_ui_);
    }
}

void UserSession::sendConnectEvent(const Client& client)
{
    // Every session the person let in is listed, so that it can be seen and ended there.
    LOG(INFO) << "Sending connect event for session ID" << client.id << "(sid" << session_id_ << ")";
    if (!ui_link_.exists())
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
    ui_link_.send(outgoing_, FROM_HERE);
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
        if (ui_link_.exists())
        {
            outgoing_.Clear();
            outgoing_.mutable_disconnect_event()->set_id(client.id);
            ui_link_.send(outgoing_, FROM_HERE);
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
        if (desktop_.releaseClients())
            sendHolds();
    }
    Q_EMIT sig_clientSessionEnded();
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
    desktop_.configure(clients_, desktopClientBinding());
}

void UserSession::onClientSessionVideoRecording(const QString& computer_name, const QString& user_name,
                                                bool started)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!ui_link_.exists())
    {
        LOG(INFO) << "IPC channel not exists (sid" << session_id_ << ")";
        return;
    }
    outgoing_.Clear();
    proto::internal::VideoRecordingState* state = outgoing_.mutable_video_recording_state();
    state->set_computer_name(computer_name.toStdString());
    state->set_user_name(user_name.toStdString());
    state->set_started(started);
    ui_link_.send(outgoing_, FROM_HERE);
}

void UserSession::onClientSessionTextChat(uint32_t id, const proto::text_chat::TextChat& text_chat)
{
    DCHECK_ON_OWN_THREAD(this);
    chat_.forward(base::protoToBytes(text_chat), id);

    if (!ui_link_.exists())
    {
        Q_EMIT sig_textChatMessage(id, text_chat);
        return;
    }
    outgoing_.Clear();
    *outgoing_.mutable_text_chat() = text_chat;
    ui_link_.send(outgoing_, FROM_HERE);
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
    *outgoing_.mutable_text_chat() = ChatHub::status(client, code);
    chat_.forward(base::protoToBytes(outgoing_.text_chat()), client.id);

    if (!ui_link_.exists())
    {
        LOG(INFO) << "IPC channel not exists (sid" << session_id_ << ")";
        return;
    }
    ui_link_.send(outgoing_, FROM_HERE);
}

void UserSession::onUserPresence(const base::SourceLocation& location, bool has_user)
{
    LOG(INFO) << "User state changed (has_user" << has_user << "sid" << session_id_ << "from" << location << ")";
    chat_.onUserPresence(has_user);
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
            desktop_.attach();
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
            desktop_.detach();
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
    ui_link_.drop();

    for (const Client& client : std::as_const(clients_))
    {
        ClientSession* session = client.session;
        if (isDesktop(client.type) && isOneTime(client))
        {
            LOG(INFO) << "Stop one-time desktop client (id" << client.id << "user_name" << client.user_name
                      << "sid" << session_id_ << ")";
            QMetaObject::invokeMethod(session, &ClientSession::stop, Qt::QueuedConnection);
        }
        else if (const common::SessionTypeInfo* info = common::findSessionType(client.type);
                 info && info->ends_with_user_session)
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

void UserSession::onUiDisconnected()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Ipc channel disconnected (sid" << session_id_ << ")";
    detach_timer_.start(kDetachTimeout);
    onSessionDettached(base::SourceLocation("onUiDisconnected", __FILE__, __LINE__));
}

void UserSession::onNewPasswordRequested()
{
    Q_EMIT sig_changeOneTimePassword();
}

void UserSession::onOneTimeSessionsRequested(uint32_t sessions)
{
    Q_EMIT sig_changeOneTimeSessions(sessions);
}

void UserSession::onConnectConfirmation(uint32_t id, bool accept)
{
    onUnconfirmedSessionFinished(id, !accept);
}

void UserSession::onKillRequested(uint32_t client_id)
{
    stopClientSession(client_id);
}

void UserSession::onPauseRequested(bool enable)
{
    pause(enable);
}

void UserSession::onMouseLockRequested(bool enable)
{
    setMouseLock(enable);
}

void UserSession::onKeyboardLockRequested(bool enable)
{
    setKeyboardLock(enable);
}

void UserSession::onUiTextChat(const proto::text_chat::TextChat& text_chat)
{
    chat_.forward(base::protoToBytes(text_chat), 0);
}

void UserSession::onDesktopSessionStarted()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Desktop session is connected (sid" << session_id_ << ")";
    // The locks and the pause are the person's, not the agent's: an agent that replaces one
    // that died serves under them. The locks gate input before it is sent to any agent; a
    // paused desktop stays disabled on the new agent.
    if (desktop_.holds().paused)
    {
        pause(true);
        return;
    }
    desktop_.enable(true);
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
        desktop_.detach();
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
    desktop_.attach();
}

void UserSession::onRouterStateChanged(const proto::internal::RouterState& router_state)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Router state changed (sid" << session_id_ << ")";
    if (!ui_link_.exists())
    {
        LOG(ERROR) << "No active IPC channel (sid" << session_id_ << ")";
        return;
    }
    LOG(INFO) << "Router:" << router_state;
    outgoing_.Clear();
    *outgoing_.mutable_router_state() = router_state;
    ui_link_.send(outgoing_, FROM_HERE);
    Q_EMIT sig_credentialsRequested();
}

void UserSession::onCredentialsChanged(base::HostId host_id, const QString& password)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Send credentials for host ID:" << host_id << "(sid" << session_id_ << ")";
    if (!ui_link_.exists())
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
    ui_link_.send(outgoing_, FROM_HERE);
}

void UserSession::setPaused(bool enable)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Pause requested (enable=" << enable << " sid" << session_id_ << ")";
    pause(enable);
}

void UserSession::pause(bool enable)
{
    if (!desktop_.setPaused(enable))
        return;
    sendHolds();
    desktop_.manager()->control(enable ? proto::internal::DesktopControl::DISABLE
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
    if (desktop_.setMouseLock(enable))
        sendHolds();
}

void UserSession::setKeyboardLock(bool enable)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Keyboard lock requested (enable=" << enable << " sid" << session_id_ << ")";
    if (desktop_.setKeyboardLock(enable))
        sendHolds();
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

int UserSession::oneTimeClientCount() const
{
    return static_cast<int>(std::count_if(clients_.cbegin(), clients_.cend(), [](const Client& client) {
        return !client.finished && isOneTime(client);
    }));
}

void UserSession::setState(const base::SourceLocation& location, State state)
{
    LOG(INFO) << "State changed from" << state_ << "to" << state << "(sid" << session_id_ << "from" << location << ")";
    state_ = state;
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
    return UserDesktop::showsDesktop(type);
}

void UserSession::sendHolds()
{
    if (!desktop_.manager())
        return;
    const DesktopHolds now = desktop_.holds();
    proto::internal::DesktopHolds holds;
    holds.set_paused(now.paused);
    holds.set_mouse_lock(now.mouse_lock);
    holds.set_keyboard_lock(now.keyboard_lock);
    if (!ui_link_.exists())
    {
        Q_EMIT sig_holdsChanged(holds);
        return;
    }
    outgoing_.Clear();
    *outgoing_.mutable_holds() = holds;
    ui_link_.send(outgoing_, FROM_HERE);
}

} // namespace host
