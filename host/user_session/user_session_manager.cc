#include "host/user_session/user_session_manager.h"

#include "base/ipc/ipc_channel.h"
#include "base/ipc/ipc_server.h"
#include "base/logging.h"
#include "base/sequence_checker.h"
#include "base/sys/sessions.h"
#include "base/win/session_info.h"
#include "base/win/wts_session_list.h"
#include "host/client_session.h"
#include "host/desktop_link/desktop_session_process.h"
#include "host/host_storage.h"
#include "host/user_session/unconfirmed_client_session.h"
#include "host/user_session/user_session.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <cerrno>

namespace host {

namespace {

constexpr base::SessionId kInvalidSessionId = 0xFFFFFFFF;
constexpr base::SessionId kServicesSessionId = 0;

base::SessionId activeConsoleSessionId()
{
    return base::sys::Sessions::create()->consoleSessionId();
}

QString& uiProgramOverride()
{
    static QString path;
    return path;
}

std::atomic<bool> g_keep_user_interfaces{ false };
std::atomic<int64_t> g_ui_retry_interval_ms{ 0 };
constexpr std::chrono::milliseconds kDefaultUiRetryInterval{ 10000 };

const char* stateName(uint32_t state)
{
    switch (state)
    {
        case 0: return "WTSActive";
        case 1: return "WTSConnected";
        case 2: return "WTSConnectQuery";
        case 3: return "WTSShadow";
        case 4: return "WTSDisconnected";
        case 5: return "WTSIdle";
        case 6: return "WTSListen";
        case 7: return "WTSReset";
        case 8: return "WTSDown";
        case 9: return "WTSInit";
        default: return "Unknown";
    }
}

// With no console session, the file-transfer and text-chat sessions still answer their client
// (no logged-on user; the user is not logged in) until the client goes or the file session's
// start time runs out; the other types are closed.
bool servedWithoutUser(ClientSession* client_session)
{
    const proto::peer::SessionType type = client_session->sessionType();
    if (type != proto::peer::SESSION_TYPE_FILE_TRANSFER && type != proto::peer::SESSION_TYPE_TEXT_CHAT)
        return false;

    LOG(INFO) << "No console session: the session answers that nobody is logged on (type" << type << ")";
    QObject::connect(client_session, &ClientSession::sig_clientSessionFinished, client_session,
                     &QObject::deleteLater);
    QMetaObject::invokeMethod(client_session, &ClientSession::start, Qt::QueuedConnection);
    return true;
}

} // namespace

UserSessionManager::UserSessionManager(QObject* parent)
    : QObject(parent)
{
    LOG(INFO) << "Ctor";
}

UserSessionManager::~UserSessionManager()
{
    LOG(INFO) << "Dtor";
    // While the service goes on (its host was turned off) the user interfaces stay and link again
    // to the next host server; once the service no longer keeps them, they end with it.
    const bool keep = keepUserInterfacesRunning();
    for (auto& [session_id, process] : launched_)
    {
        if (keep)
        {
            process->detach();
            continue;
        }
        LOG(INFO) << "Ending the user interface of session" << session_id << "(pid" << process->pid() << ")";
        process->terminate();
    }
    // The grace ends in a kill that only a process still here can send.
    if (!keep)
    {
        for (auto& [session_id, process] : launched_)
        {
            if (!process->waitForFinished(base::sys::ChildProcess::kDefaultGrace + std::chrono::seconds(1)))
                LOG(WARNING) << "The user interface of session" << session_id << "did not end";
        }
    }
    // The user sessions stop their client sessions as they go; none may report back here.
    for (UserSession* user_session : std::as_const(user_sessions_))
        user_session->disconnect(this);
    qDeleteAll(std::exchange(user_sessions_, {}));
}

bool UserSessionManager::start()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Starting user session manager";
    if (ipc_server_)
    {
        LOG(ERROR) << "IPC server already exists";
        return false;
    }

    ipc_server_ = new base::IpcServer(this);
    connect(ipc_server_, &base::IpcServer::sig_newConnection, this, &UserSessionManager::onIpcNewConnection);

    const QString channel_id = base::IpcServer::createUniqueId();
    {
        HostStorage storage;
        storage.setUiChannelId(channel_id);
        storage.sync();
    }

    LOG(INFO) << "Start IPC server for UI (channel_id=" << channel_id << ")";
    if (!ipc_server_->start(channel_id))
    {
        LOG(ERROR) << "Failed to start IPC server for UI (channel_id=" << channel_id << ")";
        return false;
    }

    LOG(INFO) << "IPC channel for UI started";

    const base::SessionId console_id = activeConsoleSessionId();
    for (base::WtsSessionList it; !it.isAtEnd(); it.advance())
    {
        const base::SessionId session_id = it.sessionId();
        if (session_id == kInvalidSessionId || session_id == kServicesSessionId)
            continue;
        const uint32_t state = it.state();
        if (state != base::sys::SESSION_STATE_ACTIVE && state != base::sys::SESSION_STATE_DISCONNECTED &&
            session_id != console_id)
        {
            continue;
        }
        LOG(INFO) << "Detected session during startup:" << session_id << "(name=" << it.sessionName()
                  << "state=" << stateName(state) << ")";
        addUserSession(FROM_HERE, session_id, nullptr);
    }

    LOG(INFO) << "Sessions enumerated.";

    if (keepUserInterfacesRunning())
    {
        ui_retry_timer_ = new QTimer(this);
        connect(ui_retry_timer_, &QTimer::timeout, this, &UserSessionManager::ensureUserInterfaces);
        ui_retry_timer_->start(uiRetryInterval());
        // After the caller's own set-up (an in-process user interface says so right after start).
        QTimer::singleShot(0, this, &UserSessionManager::ensureUserInterfaces);
    }

    LOG(INFO) << "User session manager is started";
    return true;
}

void UserSessionManager::ensureUserInterfaces()
{
    if (in_process_ui_)
        return;
    std::unique_ptr<base::sys::Sessions> sessions = base::sys::Sessions::create();
    const base::SessionId console_id = sessions->consoleSessionId();
    for (const base::sys::SessionRecord& record : sessions->enumerate())
    {
        // The sessions that start() keeps, with somebody logged on (at the logon screen the
        // user's arrival launches it).
        if (record.id == kInvalidSessionId || record.id == kServicesSessionId)
            continue;
        if (record.state != base::sys::SESSION_STATE_ACTIVE && record.state != base::sys::SESSION_STATE_DISCONNECTED &&
            record.id != console_id)
        {
            continue;
        }
        if (record.uid < 0 || record.user.isEmpty())
            continue;
        const UserSession* user_session = userSession(record.id);
        if (user_session && user_session->hasUiLink())
            continue;
        startSessionProcess(FROM_HERE, record.id);
    }
}

// static
QString UserSessionManager::displayProblem(const base::sys::SessionToken& token)
{
    if (token.display.isEmpty())
        return QStringLiteral("the session has no X display");

    // A local display ":N" (or ":N.S") is served through its socket.
    static const QRegularExpression local_display(QStringLiteral("^(?:unix)?:(\\d+)(?:\\.\\d+)?$"));
    const QRegularExpressionMatch match = local_display.match(token.display);
    if (match.hasMatch())
    {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X") + match.captured(1);
        if (!QFileInfo::exists(socket))
            return QStringLiteral("its X display %1 does not run (no %2)").arg(token.display, socket);
    }

    for (const QString& variable : token.environment)
    {
        if (!variable.startsWith(QLatin1String("XAUTHORITY=")))
            continue;
        const QString file = variable.mid(11);
        if (!QFileInfo::exists(file))
            return QStringLiteral("the X authority file %1 of display %2 is missing").arg(file, token.display);
    }
    return QString();
}

void UserSessionManager::onUserSessionEvent(base::SessionStatus status, base::SessionId session_id)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "User session event (status=" << base::sessionStatusToString(status)
              << "session_id=" << session_id << ")";

    // A user session may finish (and be deleted, queued) in its handler; the list stays intact.
    const QList<UserSession*> user_sessions = user_sessions_;
    for (UserSession* user_session : user_sessions)
        user_session->onUserSessionEvent(status, session_id);

    switch (status)
    {
        case base::SessionStatus::CONSOLE_CONNECT:
        case base::SessionStatus::REMOTE_CONNECT:
        case base::SessionStatus::SESSION_LOGON:
            startSessionProcess(FROM_HERE, session_id);
            break;

        case base::SessionStatus::SESSION_UNLOCK:
        {
            UserSession* user_session = userSession(session_id);
            if (!user_session)
                break;
            if (user_session->hasUiLink())
            {
                LOG(INFO) << "Session proccess already connected for session:" << session_id;
                break;
            }
            LOG(INFO) << "Starting session process for session:" << session_id;
            startSessionProcess(FROM_HERE, session_id);
            break;
        }

        default:
            break;
    }
}

void UserSessionManager::startSessionProcess(const base::SourceLocation& location, base::SessionId session_id)
{
    LOG(INFO) << "Starting UI process (sid" << session_id << "from" << location << ")";

    UserSession* user_session = userSession(session_id);
    if (user_session && user_session->hasUiLink())
    {
        LOG(INFO) << "Session process already exists for session:" << session_id;
        return;
    }
    if (pending_launches_.count(session_id))
    {
        const auto launched = launched_.find(session_id);
        if (launched == launched_.end() || launched->second->isRunning())
        {
            LOG(INFO) << "Session process launch already pending for session:" << session_id;
            return;
        }
        LOG(WARNING) << "The user interface of session" << session_id << "has ended (exit code"
                     << launched->second->exitCode() << "); starting it again";
        launched_.erase(launched);
        pending_launches_.erase(session_id);
    }

    // The id blocks a second launch while the first process has not linked yet. An attempt
    // that started no process must not block the next event for that session (the user who
    // logs on after the logon screen gets a user interface).
    pending_launches_.insert(session_id);
    if (!launchSessionProcess(session_id))
        pending_launches_.erase(session_id);
}

bool UserSessionManager::launchSessionProcess(base::SessionId session_id)
{
    if (session_id == kInvalidSessionId)
    {
        LOG(ERROR) << "An attempt was detected to start a process in a INVALID session";
        return false;
    }
    if (session_id == kServicesSessionId)
    {
        LOG(ERROR) << "An attempt was detected to start a process in a SERVICES session";
        return false;
    }

    LOG(INFO) << "Starting user session";
    const base::SessionInfo session_info(session_id);
    if (!session_info.isValid())
    {
        LOG(ERROR) << "Unable to get session info (sid=" << session_id << ")";
        return false;
    }
    LOG(INFO) << "# Session info (sid=" << session_id << "username=" << session_info.userName()
              << "connect_state=" << session_info.connectState() << "win_station=" << session_info.winStationName()
              << "domain=" << session_info.domain() << "locked=" << session_info.isUserLocked() << ")";

    base::sys::SessionToken token;
    if (!createLoggedOnUserToken(session_id, &token))
    {
        LOG(ERROR) << "Failed to get user token (sid=" << session_id << ")";
        return false;
    }
    if (!token.hasUser())
    {
        LOG(INFO) << "User is not logged in (sid=" << session_id << ")";
        addUserSession(FROM_HERE, session_id, nullptr);
        return false;
    }

    LOG(INFO).nospace() << "Session user lock state: " << (session_info.isUserLocked() ? "LOCKED" : "UNLOCKED")
                        << " (sid=" << session_id << ")";

    const QString problem = displayProblem(token);
    if (!problem.isEmpty())
    {
        LOG(ERROR) << "The user interface of session" << session_id << "(user" << token.user
                   << ") cannot start:" << problem
                   << (keepUserInterfacesRunning() ? QStringLiteral("; trying again in %1 s")
                                                         .arg(uiRetryInterval().count() / 1000.0)
                                                   : QString());
        return false;
    }

    const QString program = uiProgram();
    const QStringList arguments = { QStringLiteral("--hidden") };
    std::unique_ptr<base::sys::ChildProcess> process = startProcessWithToken(token, program, arguments);
    if (!process)
    {
        LOG(ERROR) << "Failed to start process with user token (sid=" << session_id
                   << "cmd=" << commandLineText(program, arguments) << ")";
        return false;
    }
    errno = 0;
    if (!process->setNice(0))
    {
        const int error = errno;
        LOG(ERROR) << "SetPriorityClass failed:" << "setpriority of PID" << process->pid() << "to 0:"
                   << (error != 0 ? base::errnoString(error) : QStringLiteral("the process has ended"));
    }
    LOG(INFO) << "User interface started in session" << session_id << "as" << token.user << "on display"
              << token.display << "(pid" << process->pid() << ")";
    // The process links back by itself; it is reaped when it ends. The handle only tells whether
    // it ended before it linked.
    launched_[session_id] = std::move(process);
    return true;
}

bool UserSessionManager::createLoggedOnUserToken(base::SessionId session_id, base::sys::SessionToken* token)
{
    return host::createLoggedOnUserToken(session_id, token);
}

// static
QString UserSessionManager::uiProgram()
{
    if (!uiProgramOverride().isEmpty())
        return uiProgramOverride();
    return QCoreApplication::applicationDirPath() + QStringLiteral("/kelto_all_in_one");
}

// static
void UserSessionManager::setUiProgramForTesting(const QString& path)
{
    uiProgramOverride() = path;
}

// static
void UserSessionManager::setKeepUserInterfacesRunning(bool keep)
{
    g_keep_user_interfaces = keep;
}

// static
bool UserSessionManager::keepUserInterfacesRunning()
{
    return g_keep_user_interfaces;
}

// static
std::chrono::milliseconds UserSessionManager::uiRetryInterval()
{
    const int64_t interval = g_ui_retry_interval_ms;
    return interval > 0 ? std::chrono::milliseconds(interval) : kDefaultUiRetryInterval;
}

// static
void UserSessionManager::setUiRetryIntervalForTesting(std::chrono::milliseconds interval)
{
    g_ui_retry_interval_ms = interval.count();
}

void UserSessionManager::addUserSession(const base::SourceLocation& location, base::SessionId session_id,
                                        base::IpcChannel* channel)
{
    LOG(INFO) << "Add user session:" << session_id << "(from" << location << ")";

    if (UserSession* existing = userSession(session_id))
    {
        LOG(INFO) << "Restart user session:" << session_id;
        existing->restart(channel);
        return;
    }

    UserSession* user_session = new UserSession(session_id, channel, this);
    user_session->setInProcessUi(in_process_ui_);
    connect(user_session, &UserSession::sig_routerStateRequested, this, &UserSessionManager::sig_routerStateRequested);
    connect(user_session, &UserSession::sig_credentialsRequested, this, &UserSessionManager::sig_credentialsRequested);
    connect(user_session, &UserSession::sig_changeOneTimePassword, this,
            &UserSessionManager::sig_changeOneTimePassword);
    connect(user_session, &UserSession::sig_changeOneTimeSessions, this,
            &UserSessionManager::sig_changeOneTimeSessions);
    connect(user_session, &UserSession::sig_clientConnected, this, &UserSessionManager::sig_clientConnected);
    connect(user_session, &UserSession::sig_clientDisconnected, this, &UserSessionManager::sig_clientDisconnected);
    connect(user_session, &UserSession::sig_clientSessionEnded, this, &UserSessionManager::sig_clientSessionEnded);
    connect(user_session, &UserSession::sig_textChatMessage, this, &UserSessionManager::sig_textChatMessage);
    connect(user_session, &UserSession::sig_connectConfirmationRequest, this,
            &UserSessionManager::sig_connectConfirmationRequest);
    connect(user_session, &UserSession::sig_holdsChanged, this, &UserSessionManager::sig_holdsChanged);
    connect(user_session, &UserSession::sig_finished, this, &UserSessionManager::onUserSessionFinished,
            Qt::QueuedConnection);

    user_sessions_.append(user_session);
    LOG(INFO) << "Start user session:" << session_id;
    user_session->start();
    Q_EMIT sig_userSessionsChanged();
}

void UserSessionManager::onIpcNewConnection()
{
    LOG(INFO) << "New IPC connection";
    if (!ipc_server_)
    {
        LOG(ERROR) << "No IPC server instance!";
        return;
    }
    base::SessionId session_id = kInvalidSessionId;
    std::unique_ptr<base::IpcChannel> channel = ipc_server_->takeTrustedConnection(
        [this, &session_id](const base::IpcChannel& channel) {
            // The session is the one the peer's credentials (its pid from SO_PEERCRED) belong to
            // in the sessions backend, never one the process names itself.
            const std::unique_ptr<base::sys::Sessions> sessions = base::sys::Sessions::create();
            session_id =
                sessions ? sessions->sessionOfProcess(channel.peerPid()) : kInvalidSessionId;
            // 0 is the services' own session, where no user interface runs.
            if (session_id == kInvalidSessionId || session_id == 0)
            {
                LOG(ERROR) << "Invalid session id";
                return false;
            }
            return isTrustedUiProcess(channel, session_id);
        });
    if (!channel)
        return;

    addUserSession(FROM_HERE, session_id, channel.release());
}

bool UserSessionManager::isTrustedUiProcess(const base::IpcChannel& channel, base::SessionId session_id) const
{
    const uint32_t peer_uid = channel.peerUid();
    const std::optional<base::sys::SessionRecord> record = base::sys::Sessions::create()->query(session_id);
    const bool is_session_user = record && record->uid >= 0 && static_cast<int64_t>(peer_uid) == record->uid;
    const QString executable = base::sys::executableOfProcess(channel.peerPid());
    const QString expected = QFileInfo(uiProgram()).canonicalFilePath();
    const bool is_our_program = !executable.isEmpty() && executable == expected;

    if ((peer_uid == 0 || is_session_user) && is_our_program)
        return true;

    LOG(ERROR) << "UI link refused: process" << channel.peerPid() << "(uid" << peer_uid << "executable"
               << executable << ") is not the user interface of session" << session_id;
    return false;
}

void UserSessionManager::onClientSession(ClientSession* client_session)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!client_session)
        return;

    LOG(INFO) << "Adding a new client connection (user:" << client_session->userName()
              << "host_id:" << client_session->hostId() << ")";

    const base::SessionId console_id = activeConsoleSessionId();
    if (console_id == kInvalidSessionId)
    {
        LOG(ERROR) << "Failed to get session id";
        if (!servedWithoutUser(client_session))
            stopAndDeleteLater(client_session);
        return;
    }

    UserSession* user_session = userSession(console_id);
    if (!user_session)
    {
        LOG(ERROR) << "User session with id" << console_id << "not found";
        stopAndDeleteLater(client_session);
        return;
    }

    if (user_session->state() != UserSession::State::DETTACHED)
    {
        user_session->onClientSession(client_session);
        return;
    }

    const base::SessionInfo session_info(console_id);
    if (!session_info.isValid())
    {
        LOG(ERROR) << "Unable to determine session state. Connection aborted";
        stopAndDeleteLater(client_session);
        return;
    }

    if (session_info.connectState() == base::SessionInfo::ConnectState::CONNECTED)
    {
        LOG(INFO) << "Session exists, but there are no logged in users";
        user_session->restart(nullptr);
        user_session->onClientSession(client_session);
        return;
    }

    LOG(INFO) << "No connected UI. Connection rejected (connect_state=" << session_info.connectState() << ")";
    stopAndDeleteLater(client_session);
}

void UserSessionManager::onUserSessionFinished()
{
    LOG(INFO) << "User session finished";
    for (auto it = user_sessions_.begin(); it != user_sessions_.end();)
    {
        UserSession* user_session = *it;
        if (user_session->state() != UserSession::State::FINISHED)
        {
            ++it;
            continue;
        }
        LOG(INFO) << "Finished session:" << user_session->sessionId();
        pending_launches_.erase(user_session->sessionId());
        launched_.erase(user_session->sessionId());
        user_session->deleteLater();
        it = user_sessions_.erase(it);
        // Its client sessions go with it.
        Q_EMIT sig_clientSessionEnded();
        Q_EMIT sig_userSessionsChanged();
    }
}

void UserSessionManager::setInProcessUi(bool present)
{
    DCHECK_ON_OWN_THREAD(this);
    in_process_ui_ = present;
    for (UserSession* user_session : std::as_const(user_sessions_))
        user_session->setInProcessUi(present);
}

void UserSessionManager::onRouterStateChanged(const proto::internal::RouterState& router_state)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Router state changed:" << router_state;
    for (UserSession* user_session : std::as_const(user_sessions_))
        user_session->onRouterStateChanged(router_state);
}

void UserSessionManager::onCredentialsChanged(base::HostId host_id, const QString& password)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Set host ID for session:" << host_id;
    for (UserSession* user_session : std::as_const(user_sessions_))
        user_session->onCredentialsChanged(host_id, password);
}

void UserSessionManager::onSettingsChanged()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Settings changed";
    for (UserSession* user_session : std::as_const(user_sessions_))
    {
        LOG(INFO) << "Settings changed (sid" << user_session->sessionId() << ")";
        user_session->onSettingsChanged();
    }
}

void UserSessionManager::setMouseLock(bool enable)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Mouse lock requested (enable=" << enable << ")";
    for (UserSession* user_session : std::as_const(user_sessions_))
        user_session->setMouseLock(enable);
}

void UserSessionManager::setKeyboardLock(bool enable)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Keyboard lock requested (enable=" << enable << ")";
    for (UserSession* user_session : std::as_const(user_sessions_))
        user_session->setKeyboardLock(enable);
}

void UserSessionManager::setPaused(bool enable)
{
    DCHECK_ON_OWN_THREAD(this);
    for (UserSession* user_session : std::as_const(user_sessions_))
        user_session->setPaused(enable);
}

QList<ClientSession*> UserSessionManager::clientSessions() const
{
    QList<ClientSession*> result;
    for (const UserSession* user_session : user_sessions_)
        result.append(user_session->clientSessions());
    return result;
}

bool UserSessionManager::servesConsoleUser() const
{
    std::unique_ptr<base::sys::Sessions> sessions = base::sys::Sessions::create();
    if (!sessions)
        return false;
    const base::SessionId console_id = sessions->consoleSessionId();
    if (console_id == kInvalidSessionId || !userSession(console_id))
        return false;
    const std::optional<base::sys::SessionRecord> record = sessions->query(console_id);
    return record && !record->user.isEmpty();
}

base::SessionId UserSessionManager::confirmationSessionId(uint32_t id) const
{
    for (const UserSession* user_session : user_sessions_)
    {
        if (user_session->isConfirmationPending(id))
            return user_session->sessionId();
    }
    return kInvalidSessionId;
}

int UserSessionManager::oneTimeClientCount() const
{
    int count = 0;
    for (const UserSession* user_session : user_sessions_)
        count += user_session->oneTimeClientCount();
    return count;
}

void UserSessionManager::stopClientSession(uint32_t id)
{
    DCHECK_ON_OWN_THREAD(this);
    for (UserSession* user_session : std::as_const(user_sessions_))
        user_session->stopClientSession(id);
}

void UserSessionManager::onConnectConfirmation(uint32_t id, bool accept)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "UserSessionManager::onConnectConfirmation id=" << id << " accept=" << accept
              << user_sessions_.size();
    for (UserSession* user_session : std::as_const(user_sessions_))
    {
        LOG(INFO) << "Forwarding to session, sid:" << user_session->sessionId();
        const bool result = QMetaObject::invokeMethod(
            user_session, [user_session, id, accept]() { user_session->onUnconfirmedSessionFinished(id, !accept); },
            Qt::QueuedConnection);
        LOG(INFO) << "QMetaObject::invokeMethod result:" << result;
    }
}

UserSession* UserSessionManager::userSession(base::SessionId session_id) const
{
    for (UserSession* user_session : user_sessions_)
    {
        if (user_session->sessionId() == session_id)
            return user_session;
    }
    return nullptr;
}

} // namespace host
