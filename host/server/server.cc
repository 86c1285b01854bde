// Past 800 lines on purpose: the server is where listeners, router, sessions and credentials meet.
#include "host/server/server.h"

#include "base/crypto/password_generator.h"
#include "base/logging.h"
#include "base/net/tcp_channel.h"
#include "base/net/tcp_server.h"
#include "base/peer/authenticator.h"
#include "base/peer/user_list.h"
#include "base/sequence_checker.h"
#include "base/sys/process_info.h"
#include "base/sys/sessions.h"
#include "base/thread.h"
#include "base/win/windows_firewall.h"
#include "host/client_session.h"
#include "host/router/router_controller.h"
#include "host/update/update_controller.h"
#include "host/user_session/user_session_manager.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace host {

namespace {

constexpr int kUpdateCheckInterval = 300000;
constexpr int kReloadDebounce = 200;
constexpr uint32_t kPasswordModeTemporaryOnly = 0;
constexpr uint32_t kPasswordModeSecureOnly = 1;

std::atomic<uint64_t> g_reload_user_list_calls{ 0 };

} // namespace

const char Server::kFirewallRuleName[] = "Kelto Host Service";
const char Server::kFirewallRuleDescription[] = "Allow incoming TCP connections";

Server::Server(QObject* parent)
    : QObject(parent),
      update_check_timer_(new QTimer(this)),
      settings_watcher_(new QFileSystemWatcher(this)),
      tcp_server_(new base::TcpServer(this)),
      user_session_manager_(new UserSessionManager(this)),
      debounce_timer_(new QTimer(this)),
      password_expire_timer_(new QTimer(this))
{
    LOG(INFO) << "Ctor";

    debounce_timer_->setSingleShot(true);
    debounce_timer_->setInterval(kReloadDebounce);
    connect(debounce_timer_, &QTimer::timeout, this, [this]() {
        LOG(INFO) << "Debounced configuration reload triggered";
        doUpdateConfiguration();
    });

    connect(update_check_timer_, &QTimer::timeout, this, &Server::checkForUpdates);
    connect(password_expire_timer_, &QTimer::timeout, this, &Server::onOneTimePasswordExpired);

    connect(settings_watcher_, &QFileSystemWatcher::fileChanged, this, [this]() {
        LOG(INFO) << "Configuration file change detected (debouncing)";
        watchSettingsFile(false);
        debounce_timer_->start();
    });

    connect(user_session_manager_, &UserSessionManager::sig_routerStateRequested,
            this, &Server::onRouterStateRequested);
    connect(user_session_manager_, &UserSessionManager::sig_credentialsRequested,
            this, &Server::onCredentialsRequested);
    connect(user_session_manager_, &UserSessionManager::sig_changeOneTimePassword,
            this, &Server::onChangeOneTimePassword);
    connect(user_session_manager_, &UserSessionManager::sig_changeOneTimeSessions,
            this, &Server::onChangeOneTimeSessions);
    connect(user_session_manager_, &UserSessionManager::sig_clientConnected,
            this, &Server::sig_clientConnected);
    connect(user_session_manager_, &UserSessionManager::sig_clientDisconnected,
            this, &Server::sig_clientDisconnected);
    connect(user_session_manager_, &UserSessionManager::sig_clientSessionEnded,
            this, &Server::onClientSessionEnded);
    connect(user_session_manager_, &UserSessionManager::sig_userSessionsChanged,
            this, &Server::updateUserPresence);
    connect(user_session_manager_, &UserSessionManager::sig_textChatMessage,
            this, &Server::sig_textChatMessage);
    connect(user_session_manager_, &UserSessionManager::sig_connectConfirmationRequest,
            this, &Server::sig_connectConfirmationRequest);
    connect(user_session_manager_, &UserSessionManager::sig_holdsChanged,
            this, &Server::sig_holdsChanged);

    // Queued: the signal comes from inside the channel's authenticator, and the channel must not
    // move to its session's thread before that call has returned.
    connect(tcp_server_, &base::TcpServer::sig_newConnection, this, &Server::onNewDirectConnection,
            Qt::QueuedConnection);
}

Server::~Server()
{
    LOG(INFO) << "Dtor";
    disconnectFromRouter();

    base::WindowsFirewall firewall(base::sys::executablePath());
    if (firewall.isValid())
    {
        LOG(INFO) << "Delete firewall rule";
        firewall.deleteRuleByName(QLatin1String(kFirewallRuleName));
    }
    else
    {
        LOG(ERROR) << "Invalid firewall manager";
    }

    // No new connection may arrive while the sessions go.
    delete tcp_server_;
    tcp_server_ = nullptr;

    const QList<QPointer<ClientSession>> starting = starting_sessions_;
    starting_sessions_.clear();
    for (ClientSession* session : starting)
        destroyClientSession(session);

    delete user_session_manager_;
    user_session_manager_ = nullptr;

    // Threads of sessions that finished just before: their sessions are being deleted there.
    const QList<base::Thread*> threads = session_threads_;
    session_threads_.clear();
    for (base::Thread* thread : threads)
    {
        thread->wait();
        delete thread;
    }
}

void Server::start()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Starting the host server";
    if (!settings_.load())
    {
        start_error_ = QStringLiteral("The host settings file %1 cannot be used (%2); the host does not start "
                                      "until it is repaired or removed")
                           .arg(settings_.filePath(), settings_.loadError());
        LOG(ERROR) << start_error_;
        return;
    }
    LOG(INFO) << "Server::start reloaded settings. HostEnabled:" << settings_.isHostEnabled();
    LOG(INFO) << "Configuration file path:" << settings_.filePath();

    bool need_save = false;
    if (!QFileInfo::exists(settings_.filePath()))
    {
        LOG(ERROR) << "Configuration file does not exist";
        settings_.setTcpPort(settings_.tcpPort());
        need_save = true;
    }
    // Answers for unknown user names come from the seed key; it must stay the same.
    if (settings_.ensureSeedKey())
        need_save = true;
    if (need_save && !settings_.save())
        LOG(ERROR) << "Unable to write the configuration file";

    watchSettingsFile(false);
    update_check_timer_->start(kUpdateCheckInterval);
    user_session_manager_->start();
    updateUserPresence();
    addFirewallRule();

    if (settings_.isHostEnabled())
        startListener();
    else
        LOG(INFO) << "Host disabled, TCP server not started";

    tcp_server_->setPasswordMode(settings_.passwordMode());
    LOG(INFO) << "Set TcpServer password mode to:" << settings_.passwordMode();

    one_time_password_length_ = settings_.oneTimePasswordLength();
    one_time_password_characters_ = settings_.oneTimePasswordCharacters();
    updateCredentials(FROM_HERE, false);
    reloadUserList();
    tcp_server_->setAnonymousAccess(base::TcpServer::AnonymousAccess::DISABLE, one_time_sessions_);

    LOG(INFO) << "Checking service enabled status: HostEnabled=" << settings_.isHostEnabled()
              << ", RouterEnabled=" << settings_.isRouterEnabled();
    if (settings_.isHostEnabled() && settings_.isRouterEnabled())
    {
        LOG(INFO) << "Router enabled - Connecting to router...";
        connectToRouter();
    }

    LOG(INFO) << "Host server is started successfully";
}

uint16_t Server::listeningPort() const
{
    return tcp_server_ ? tcp_server_->localPort() : 0;
}

void Server::listenAgain()
{
    DCHECK_ON_OWN_THREAD(this);
    if (tcp_server_ && listeningPort() == 0)
        startListener();
}

void Server::setListenInterfaceForTesting(const QString& listen_interface)
{
    listen_interface_ = listen_interface;
}

void Server::watchSettingsFile(bool renew)
{
    const QString& path = settings_.filePath();
    // A file replaced by a rename leaves the watch on the old file; only a new watch sees the
    // next change.
    if (renew && settings_watcher_->files().contains(path))
        settings_watcher_->removePath(path);
    if (!settings_watcher_->files().contains(path) && QFileInfo::exists(path))
        settings_watcher_->addPath(path);
}

void Server::startListener()
{
    tcp_server_->start(settings_.tcpPort(), listen_interface_);
}

void Server::doUpdateConfiguration()
{
    LOG(INFO) << "Executing configuration reload";
    // Renewed before reading, so that a write after this read brings another reload.
    watchSettingsFile(true);

    if (QFileInfo(settings_.filePath()).size() <= 0)
    {
        LOG(INFO) << "Configuration file is empty. Configuration update skipped";
        return;
    }

    if (!settings_.load())
    {
        // A file caught in the middle of another process's write: the running configuration
        // stays, and the completed write brings the next reload.
        LOG(INFO) << "Configuration file is unreadable. Configuration update skipped";
        return;
    }
    if (settings_.ensureSeedKey() && !settings_.save())
        LOG(ERROR) << "Unable to write the configuration file";

    user_session_manager_->onSettingsChanged();

    const int32_t length = settings_.oneTimePasswordLength();
    const uint32_t characters = settings_.oneTimePasswordCharacters();
    if (length == one_time_password_length_ && characters == one_time_password_characters_)
    {
        LOG(INFO) << "OTP settings unchanged, keeping current password";
        // A changed lifetime counts from this reload.
        if (!one_time_password_.isEmpty())
            applyPasswordLifetime();
    }
    else
    {
        LOG(INFO) << "OTP settings changed, regenerating password";
        one_time_password_length_ = length;
        one_time_password_characters_ = characters;
        updateCredentials(FROM_HERE, false);
    }

    reloadUserList();

    const bool router_wanted = settings_.isHostEnabled() && settings_.isRouterEnabled();
    if (hasRouterController())
    {
        LOG(INFO) << "Has router controller";
        if (router_wanted)
        {
            LOG(INFO) << "Router enabled";
            if (router_controller_->routerAddress() != settings_.routerAddress() ||
                router_controller_->routerPort() != settings_.routerPort() ||
                router_controller_->routerPublicKey() != settings_.routerPublicKey())
            {
                LOG(INFO) << "Router parameters have changed";
                connectToRouter();
            }
            else
            {
                LOG(INFO) << "Router parameters without changes";
            }
        }
        else
        {
            LOG(INFO) << "The router is now disabled (or host disabled)";
            disconnectFromRouter();
            proto::internal::RouterState router_state;
            router_state.set_state(proto::internal::RouterState::DISABLED);
            user_session_manager_->onRouterStateChanged(router_state);
            Q_EMIT sig_routerStateChanged(router_state);
        }
    }
    else
    {
        LOG(INFO) << "No router controller";
        if (router_wanted)
        {
            LOG(INFO) << "Router enabled";
            connectToRouter();
        }
    }

    const bool listening = tcp_server_->localPort() != 0;
    if (settings_.isHostEnabled())
    {
        if (!listening)
        {
            LOG(INFO) << "Host enabled, starting TCP server...";
            startListener();
        }
        else if (tcp_server_->localPort() != settings_.tcpPort())
        {
            LOG(INFO) << "TCP Port changed, restarting server...";
            tcp_server_->stop();
            startListener();
            // The opening in the firewall follows the port.
            addFirewallRule();
        }
    }
    else if (listening)
    {
        LOG(INFO) << "Host disabled, stopping TCP server...";
        tcp_server_->stop();
    }
}

void Server::connectToRouter()
{
    LOG(INFO) << "Connecting to router...";
    if (router_controller_)
    {
        router_controller_->deleteLater();
        router_controller_ = nullptr;
    }

    router_controller_ = new RouterController(this);
    connect(router_controller_, &RouterController::sig_routerStateChanged,
            this, &Server::onRouterStateChanged);
    connect(router_controller_, &RouterController::sig_hostIdAssigned,
            this, &Server::onHostIdAssigned);
    connect(router_controller_, &RouterController::sig_clientConnected,
            this, &Server::onNewRelayConnection);

    router_controller_->setUserList(user_list_);
    router_controller_->setNobodyLoggedOn(nobody_logged_on_);
    const int32_t password_mode = settings_.passwordMode();
    router_controller_->setPasswordMode(password_mode);
    LOG(INFO) << "Set RouterController password mode to:" << password_mode;

    const QString address = settings_.routerAddress();
    const uint16_t port = settings_.routerPort();
    const QByteArray public_key = settings_.routerPublicKey();

    LOG(INFO) << "Router connection - adding" << router_start_delay_.count()
              << "ms initialization delay";
    QTimer::singleShot(router_start_delay_, this,
                       [controller = QPointer<RouterController>(router_controller_), address, port,
                        public_key]() {
        if (!controller)
            return;
        LOG(INFO) << "Starting router connection after initialization delay";
        if (address.isEmpty())
        {
            LOG(WARNING) << "Router address is not configured, cannot connect";
            controller->routerStateChanged(proto::internal::RouterState::DISABLED);
            return;
        }
        controller->setRouterAddress(address);
        controller->setRouterPort(port);
        controller->setRouterPublicKey(public_key);
        LOG(INFO) << "Starting host controller for router:" << address << ":" << port;
        controller->connectToRouter();
    });
}

void Server::disconnectFromRouter()
{
    LOG(INFO) << "Disconnect from router";
    if (!router_controller_)
    {
        LOG(INFO) << "No router controller";
        return;
    }
    router_controller_->deleteLater();
    router_controller_ = nullptr;
    LOG(INFO) << "Disconnected from router";
}

RouterController* Server::routerControllerForTesting() const
{
    return router_controller_;
}

bool Server::hasRouterController() const
{
    return !router_controller_.isNull();
}

base::HostId Server::routerHostId() const
{
    return router_controller_ ? router_controller_->hostId() : 0;
}

void Server::checkForUpdates()
{
    if (!update_controller_)
    {
        update_controller_ = new UpdateController(
            &settings_, UpdateController::InstallMode::DETACHED, this);
    }
    update_controller_->checkForUpdates();
}

void Server::addFirewallRule()
{
    base::WindowsFirewall firewall(base::sys::executablePath());
    if (!firewall.isValid())
    {
        LOG(ERROR) << "Invalid firewall manager";
        return;
    }

    const uint16_t port = settings_.tcpPort();
    if (!firewall.addTcpRule(QLatin1String(kFirewallRuleName), QLatin1String(kFirewallRuleDescription), port))
    {
        LOG(ERROR) << "Unable to add firewall rule";
        return;
    }
    LOG(INFO) << "Rule is added to the firewall (TCP" << port << ")";
}

void Server::onNewDirectConnection()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "New DIRECT connection";
    if (!tcp_server_)
    {
        LOG(ERROR) << "No TCP server instance";
        return;
    }
    while (tcp_server_->hasPendingConnections())
        startSession(tcp_server_->nextPendingConnection());
}

void Server::onNewRelayConnection()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "New RELAY connection";
    if (!router_controller_)
    {
        LOG(ERROR) << "No router controller instance";
        return;
    }
    if (!router_controller_->hasPendingConnections())
    {
        LOG(WARNING) << "onNewRelayConnection called but no pending connections available";
        return;
    }
    LOG(INFO) << "Processing pending connections from RouterController";
    while (router_controller_ && router_controller_->hasPendingConnections())
    {
        base::TcpChannel* channel = router_controller_->nextPendingConnection();
        if (channel)
            startSession(channel);
    }
}

void Server::startSession(base::TcpChannel* channel)
{
    LOG(INFO) << "Start authentication";
    if (!channel)
        return;

    channel->setReadBufferSize();
    channel->setWriteBufferSize();

    const QVersionNumber& host_version = base::Authenticator::kOwnVersion;
    const QVersionNumber& client_version = channel->peerVersion();
    if (client_version < host_version)
    {
        LOG(ERROR) << "Version mismatch (host:" << host_version.toString()
                   << "client:" << client_version.toString() << ")";
    }

    ClientSession* session = ClientSession::create(channel);
    if (!session)
    {
        LOG(ERROR) << "Invalid client session";
        return;
    }

    base::Thread* thread = new base::Thread(base::Thread::ASIO_DISPATCHER);
    session->moveToThread(thread);

    // quit() is thread-safe; the loop ends right after the session is gone.
    connect(session, &QObject::destroyed, thread, &QThread::quit, Qt::DirectConnection);
    // The server deletes the thread once it has ended, or waits for it when the server goes
    // first, so that no thread outlives the server.
    session_threads_.append(thread);
    connect(thread, &QThread::finished, this, [this, thread]() {
        if (!session_threads_.removeOne(thread))
            return;
        thread->wait();
        delete thread;
    }, Qt::QueuedConnection);
    starting_sessions_.append(session);
    QPointer<ClientSession> guarded(session);
    connect(thread, &QThread::started, this, [this, guarded]() {
        LOG(INFO) << "Server::startSession lambda called. Thread started. Delegating to UserSessionManager.";
        if (!guarded || !starting_sessions_.removeOne(guarded))
            return;
        user_session_manager_->onClientSession(guarded);
    }, Qt::QueuedConnection);

    thread->start(QThread::InheritPriority);
}

void Server::onConnectConfirmation(uint32_t id, bool accept)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Server::onConnectConfirmation id=" << id << " accept=" << accept;
    if (!user_session_manager_)
    {
        LOG(ERROR) << "UserSessionManager is null";
        return;
    }
    QPointer<UserSessionManager> manager(user_session_manager_);
    QMetaObject::invokeMethod(user_session_manager_, [manager, id, accept]() {
        if (manager)
            manager->onConnectConfirmation(id, accept);
    }, Qt::QueuedConnection);
}

base::SessionId Server::confirmationSessionId(uint32_t id) const
{
    DCHECK_ON_OWN_THREAD(this);
    return user_session_manager_ ? user_session_manager_->confirmationSessionId(id) : base::sys::kInvalidSessionId;
}

void Server::killClient(uint32_t id)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Server::killClient id=" << id;
    LOG(INFO) << "Kill client requested (id=" << id << ")";
    if (!user_session_manager_)
    {
        LOG(ERROR) << "UserSessionManager is null";
        return;
    }
    user_session_manager_->stopClientSession(id);
}

void Server::setInProcessUi(bool present)
{
    DCHECK_ON_OWN_THREAD(this);
    if (user_session_manager_)
        user_session_manager_->setInProcessUi(present);
}

void Server::setMouseLock(bool enable)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Server::setMouseLock enable=" << enable;
    if (!user_session_manager_)
    {
        LOG(ERROR) << "UserSessionManager is null";
        return;
    }
    user_session_manager_->setMouseLock(enable);
}

void Server::setKeyboardLock(bool enable)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Server::setKeyboardLock enable=" << enable;
    if (!user_session_manager_)
    {
        LOG(ERROR) << "UserSessionManager is null";
        return;
    }
    user_session_manager_->setKeyboardLock(enable);
}

void Server::setPaused(bool enable)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Server::setPaused enable=" << enable;
    LOG(INFO) << "Pause requested (enable=" << enable << ")";
    if (!user_session_manager_)
    {
        LOG(ERROR) << "UserSessionManager is null";
        return;
    }
    user_session_manager_->setPaused(enable);
}

void Server::sendTextChatToClients(const proto::text_chat::TextChat& text_chat)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Server::sendTextChatToClients";
    if (!user_session_manager_)
        return;

    LOG(INFO) << "Sending text chat to clients";
    const QByteArray buffer = base::protoToBytes(text_chat);
    for (ClientSession* session : user_session_manager_->clientSessions())
    {
        if (!session)
            continue;
        // The channel belongs to the session's thread; look at it there.
        QMetaObject::invokeMethod(session, [session, buffer]() {
            if (!session->hasChannel())
            {
                LOG(ERROR) << "TCP channel is unavailable";
                return;
            }
            if (session->sessionType() == proto::peer::SESSION_TYPE_TEXT_CHAT)
                session->sendMessage(buffer);
        }, Qt::QueuedConnection);
    }
}

void Server::setSessionEvent(base::SessionStatus status, base::SessionId session_id)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Session event (status:" << static_cast<uint32_t>(status)
              << "session_id:" << session_id << ")";
    if (user_session_manager_)
        user_session_manager_->onUserSessionEvent(status, session_id);
    updateUserPresence();
}

void Server::updateUserPresence()
{
    if (!user_session_manager_ || !tcp_server_)
        return;
    const bool nobody = !user_session_manager_->servesConsoleUser();
    if (nobody != nobody_logged_on_)
        LOG(INFO) << (nobody ? "Nobody is logged on at the console" : "A user is logged on at the console");
    nobody_logged_on_ = nobody;
    tcp_server_->setNobodyLoggedOn(nobody);
    if (router_controller_)
        router_controller_->setNobodyLoggedOn(nobody);
}

void Server::setPowerEvent(uint32_t power_event)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Power event:" << power_event;
    if (power_event == 4)
    {
        disconnectFromRouter();
    }
    else if (power_event == 18 && settings_.isRouterEnabled())
    {
        LOG(INFO) << "Router enabled";
        connectToRouter();
    }
}

void Server::onRouterStateRequested()
{
    proto::internal::RouterState router_state;
    if (router_controller_)
        router_state = router_controller_->routerState();
    else
        router_state.set_state(proto::internal::RouterState::DISABLED);
    LOG(INFO) << "Router state requested:" << router_state.state();
    user_session_manager_->onRouterStateChanged(router_state);
}

void Server::onRouterStateChanged(const proto::internal::RouterState& router_state)
{
    LOG(INFO) << "Router state changed";
    user_session_manager_->onRouterStateChanged(router_state);
    Q_EMIT sig_routerStateChanged(router_state);
}

void Server::onHostIdAssigned(base::HostId host_id)
{
    LOG(INFO) << "New host ID assigned:" << host_id;
    reloadUserList();
    user_session_manager_->onCredentialsChanged(host_id, one_time_password_);
    Q_EMIT sig_credentialsUpdated(host_id, one_time_password_);
}

void Server::onCredentialsRequested()
{
    if (hasRouterController())
        user_session_manager_->onCredentialsChanged(routerHostId(), one_time_password_);
    else
        user_session_manager_->onCredentialsChanged(0, QString());
}

void Server::onChangeOneTimePassword()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "=== onChangeOneTimePassword called ===";
    one_time_user_password_.clear();
    one_time_user_ = base::User();
    updateCredentials(FROM_HERE, true);
    reloadUserList();
    onCredentialsRequested();

    const base::HostId host_id = routerHostId();
    if (hasRouterController() && host_id != 0)
    {
        LOG(INFO) << "Emitting new credentials for host ID" << host_id;
        Q_EMIT sig_credentialsUpdated(host_id, one_time_password_);
    }
}

void Server::onOneTimePasswordExpired()
{
    const int open_sessions = user_session_manager_ ? user_session_manager_->oneTimeClientCount() : 0;
    if (open_sessions > 0)
    {
        // Their tools open new connections with the password the session was opened with.
        if (!password_renewal_waiting_)
        {
            LOG(INFO) << "One-time password expired; it is renewed when the" << open_sessions
                      << "sessions opened with it have ended";
        }
        password_renewal_waiting_ = true;
        password_expire_timer_->stop();
        return;
    }
    password_renewal_waiting_ = false;
    LOG(INFO) << "One-time password expired";
    one_time_user_password_.clear();
    one_time_user_ = base::User();
    // Not forced: a password switched off meanwhile is not brought back.
    updateCredentials(FROM_HERE, false);
    reloadUserList();
    onCredentialsRequested();

    const base::HostId host_id = routerHostId();
    if (hasRouterController() && host_id != 0)
        Q_EMIT sig_credentialsUpdated(host_id, one_time_password_);
}

void Server::onClientSessionEnded()
{
    if (password_renewal_waiting_)
        onOneTimePasswordExpired();
}

void Server::applyPasswordLifetime()
{
    const std::chrono::milliseconds expire = settings_.oneTimePasswordExpire();
    // A renewal waiting for open sessions waits no more once the password has no lifetime.
    if (expire.count() <= 0)
        password_renewal_waiting_ = false;
    if (password_renewal_waiting_)
        return;
    const bool running = password_expire_timer_->isActive();
    if (expire.count() > 0 && (!running || password_expire_timer_->interval() != expire.count()))
    {
        LOG(INFO) << "One-time password lifetime:" << expire.count() << "ms";
        password_expire_timer_->start(static_cast<int>(expire.count()));
    }
    else if (expire.count() <= 0 && running)
    {
        LOG(INFO) << "One-time password lifetime: none (renewed on request only)";
        password_expire_timer_->stop();
    }
}

void Server::onChangeOneTimeSessions(uint32_t sessions)
{
    DCHECK_ON_OWN_THREAD(this);
    one_time_sessions_ = sessions;
    reloadUserList();
    tcp_server_->setAnonymousAccess(base::TcpServer::AnonymousAccess::DISABLE, sessions);
}

void Server::setPasswordMode(int password_mode)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "=== Server::setPasswordMode called ===" << password_mode;
    settings_.setPasswordMode(password_mode);
    if (!settings_.save())
    {
        LOG(ERROR) << "Unable to save password mode";
        return;
    }
    LOG(INFO) << "Synced password mode to settings file";
    settings_.load();
    LOG(INFO) << "Reloaded settings, password mode now:" << settings_.passwordMode();

    tcp_server_->setPasswordMode(password_mode);
    LOG(INFO) << "Updated TcpServer password mode to:" << password_mode;
    if (router_controller_)
    {
        router_controller_->setPasswordMode(password_mode);
        LOG(INFO) << "Updated RouterController password mode to:" << password_mode;
    }
    LOG(INFO) << "Password mode updated successfully";
}

void Server::updateCredentials(const base::SourceLocation& location, bool force)
{
    LOG(INFO) << "Updating credentials (from" << location << ")";

    one_time_sessions_ = static_cast<uint32_t>(
        settings_.readInt(QStringLiteral("host.one_time_sessions"), proto::peer::SESSION_TYPE_ALL));
    LOG(INFO) << "One-time sessions initialized to:" << one_time_sessions_;

    if (!settings_.isOneTimePasswordEnabled() && !force)
    {
        LOG(INFO) << "One-time password is disabled";
        password_expire_timer_->stop();
        password_renewal_waiting_ = false;
        one_time_sessions_ = 0;
        one_time_password_.clear();
        return;
    }

    LOG(INFO) << "One-time password is enabled" << (force ? " (forced)" : "");

    base::PasswordGenerator generator;
    generator.setCharacters(static_cast<int32_t>(settings_.oneTimePasswordCharacters()));
    generator.setLength(settings_.oneTimePasswordLength());
    one_time_password_ = generator.result();

    // A new password starts a lifetime of its own.
    password_renewal_waiting_ = false;
    password_expire_timer_->stop();
    applyPasswordLifetime();
}

base::User Server::createOneTimeUser()
{
    if (one_time_password_.isEmpty())
    {
        LOG(INFO) << "No password for one-time user";
        return base::User();
    }

    QString name;
    if (hasRouterController())
    {
        const base::HostId host_id = routerHostId();
        if (host_id == 0)
        {
            LOG(INFO) << "Invalid host ID";
            return base::User();
        }
        name = QLatin1Char('#') + QString::number(host_id);
    }
    else
    {
        name = QStringLiteral("#one_time");
    }

    if (one_time_password_ == one_time_user_password_ && one_time_user_.isValid() &&
        one_time_user_.name == name)
    {
        base::User user = one_time_user_;
        user.sessions = one_time_sessions_;
        user.flags = base::User::FLAG_ENABLED;
        LOG(INFO) << "=== Reusing cached one-time user ===" << user.name;
        return user;
    }

    base::User user = base::User::create(name, one_time_password_);
    user.sessions = one_time_sessions_;
    user.flags = base::User::FLAG_ENABLED;
    one_time_user_ = user;
    one_time_user_password_ = one_time_password_;
    LOG(INFO) << "=== Created one-time user ===" << user.name << user.sessions << user.isValid();
    return user;
}

void Server::reloadUserList()
{
    LOG(INFO) << "Reloading user list (call #" << ++g_reload_user_list_calls << ")";

    std::shared_ptr<base::UserList> user_list(settings_.userList().release());

    const int32_t password_mode = settings_.passwordMode();
    LOG(INFO) << "Password mode:" << password_mode;
    if (password_mode == static_cast<int32_t>(kPasswordModeSecureOnly))
    {
        LOG(INFO) << "SecureOnly mode - skipping one-time user";
    }
    else
    {
        if (password_mode != static_cast<int32_t>(kPasswordModeTemporaryOnly))
        {
            LOG(WARNING) << "Unknown password mode:" << password_mode
                         << "- defaulting to TemporaryOnly";
        }
        const base::User user = createOneTimeUser();
        if (user.isValid())
        {
            LOG(INFO) << "Adding one-time user to list (mode:" << password_mode << ")";
            user_list->add(user);
        }
        else
        {
            LOG(WARNING) << "One-time user is invalid";
        }
    }

    if (user_list->seedKey().isEmpty())
        LOG(ERROR) << "Empty seed key for user list";

    user_list_ = user_list;
    tcp_server_->setUserList(user_list);
    tcp_server_->setPasswordMode(password_mode);
    if (router_controller_)
    {
        router_controller_->setUserList(user_list);
        router_controller_->setPasswordMode(password_mode);
    }
}

} // namespace host
