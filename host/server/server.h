// The host server: makes this computer reachable. It owns the listener for direct connections,
// watches the settings file (a burst of changes gives one reload 200 ms after the last), keeps
// the list of accounts with the one-time user, and turns every authenticated connection into
// a client session of the requested type running on a thread of its own, which it hands to the
// user session manager. The router link plugs in at connectToRouter()/disconnectFromRouter()
// and the update check at checkForUpdates().
//
// The listener runs only while host.enabled is true. The one-time password is renewed when its
// lifetime (host.security.one_time_password.expire_ms, applied again at every reload) runs out,
// as on an explicit request; a lifetime that runs out while client sessions that logged in with
// the password are open renews it once the last of them has ended, so that the tools a working
// session opens later (chat, file transfer) log in as the session did.
// Destroying the server stops and deletes every client session and removes the firewall rule.
//
// Threading: the server and its children live on the thread that creates it, which must run a
// base::AsioEventDispatcher; every operation is called there.

#ifndef HOST_SERVER_SERVER_H
#define HOST_SERVER_SERVER_H

#include "base/peer/user.h"
#include "base/proto_helpers.h"
#include "base/source_location.h"
#include "base/win/session_status.h"
#include "host/system_settings.h"
#include "proto/internal_ui.pb.h"
#include "proto/peer.pb.h"
#include "proto/text_chat.pb.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

class QFileSystemWatcher;
class QTimer;

namespace base {
class Thread;
class TcpChannel;
class TcpServer;
class UserListBase;
} // namespace base

namespace host {

class ClientSession;
class RouterController;
class UpdateController;
class UserSessionManager;

class Server final : public QObject
{
    Q_OBJECT

public:
    explicit Server(QObject* parent = nullptr);
    ~Server() final;

    // Starts nothing when the settings file exists but cannot be used: listening on the default
    // port with no accounts is not what its administrator configured. startError() says why.
    void start();
    const QString& startError() const { return start_error_; }

    void setSessionEvent(base::SessionStatus status, base::SessionId session_id);
    // |power_event| is a PBT_ value: 4 suspend, 18 automatic resume.
    void setPowerEvent(uint32_t power_event);
    void onChangeOneTimePassword();
    void sendTextChatToClients(const proto::text_chat::TextChat& text_chat);
    void killClient(uint32_t id);
    void setMouseLock(bool enable);
    void setKeyboardLock(bool enable);
    void setPaused(bool enable);
    // A user interface in this process reads the chat and the client list from the signals.
    void setInProcessUi(bool present);

    // The login session whose person is asked about the client session |id|;
    // base::sys::kInvalidSessionId when no confirmation waits under that id.
    base::SessionId confirmationSessionId(uint32_t id) const;
    // The current one-time password; empty when there is none.
    const QString& oneTimePassword() const { return one_time_password_; }
    // The port the listener is bound to; 0 while nothing listens.
    uint16_t listeningPort() const;
    // Tries the configured port again while nothing listens (another program held it).
    void listenAgain();
    const SystemSettings& settings() const { return settings_; }

    // Listens on |listen_interface| instead of every interface; call before start().
    void setListenInterfaceForTesting(const QString& listen_interface);
    // The wait between creating the router link and its first connect (3 s otherwise).
    void setRouterStartDelayForTesting(std::chrono::milliseconds delay) { router_start_delay_ = delay; }
    // The router link; null while there is none.
    RouterController* routerControllerForTesting() const;

    static const char kFirewallRuleName[];
    static const char kFirewallRuleDescription[];

public Q_SLOTS:
    void setPasswordMode(int password_mode);
    void onChangeOneTimeSessions(uint32_t sessions);
    void onConnectConfirmation(uint32_t id, bool accept);
    void onRouterStateRequested();
    void onCredentialsRequested();
    void onNewDirectConnection();
    void onRouterStateChanged(const proto::internal::RouterState& router_state);
    void onHostIdAssigned(base::HostId host_id);
    void onNewRelayConnection();

Q_SIGNALS:
    void sig_routerStateChanged(const proto::internal::RouterState& router_state);
    void sig_clientConnected(uint32_t id, const QString& computer_name, const QString& display_name,
                             proto::peer::SessionType session_type);
    void sig_clientDisconnected(uint32_t id);
    void sig_textChatMessage(uint32_t client_id, const proto::text_chat::TextChat& text_chat);
    void sig_credentialsUpdated(base::HostId host_id, const QString& password);
    void sig_connectConfirmationRequest(const proto::internal::ConnectConfirmationRequest& request);
    // The pause and locks in force, for a user interface in this process.
    void sig_holdsChanged(const proto::internal::DesktopHolds& holds);

private:
    void doUpdateConfiguration();
    void watchSettingsFile(bool renew);
    void connectToRouter();
    void disconnectFromRouter();
    void addFirewallRule();
    void startListener();
    void startSession(base::TcpChannel* channel);
    void checkForUpdates();

    void reloadUserList();
    base::User createOneTimeUser();
    void updateCredentials(const base::SourceLocation& location, bool force);
    void onOneTimePasswordExpired();
    // A client session ended: a renewal that waited for the one-time sessions may be due.
    void onClientSessionEnded();
    // Starts or stops the lifetime timer for the lifetime in the settings.
    void applyPasswordLifetime();
    // Tells the listener and the router link whether logins from now on find nobody logged on.
    void updateUserPresence();
    // The host ID the router link has assigned; 0 while there is no link or no ID.
    base::HostId routerHostId() const;
    bool hasRouterController() const;

    QTimer* update_check_timer_;
    QFileSystemWatcher* settings_watcher_;
    SystemSettings settings_;
    QString start_error_;
    base::User one_time_user_;
    QString one_time_user_password_;
    base::TcpServer* tcp_server_;
    UserSessionManager* user_session_manager_;
    QString one_time_password_;
    uint32_t one_time_sessions_ = 0;
    QTimer* debounce_timer_;
    // Repeats with the one-time password's lifetime while a password exists.
    QTimer* password_expire_timer_;
    // The lifetime ran out while sessions that logged in with the password were open.
    bool password_renewal_waiting_ = false;
    // Nobody is logged on at the console, or its session is not yet served.
    bool nobody_logged_on_ = false;

    // The one-time password's length and character set as last applied.
    int32_t one_time_password_length_ = 0;
    uint32_t one_time_password_characters_ = 0;

    QPointer<RouterController> router_controller_;
    // Made at the first tick of the update-check timer.
    UpdateController* update_controller_ = nullptr;
    std::chrono::milliseconds router_start_delay_{ 3000 };
    // The user list last given to the listener; the router link gets the same one.
    std::shared_ptr<const base::UserListBase> user_list_;

    QString listen_interface_;
    // Client sessions whose thread has not yet handed them to the user session manager.
    QList<QPointer<ClientSession>> starting_sessions_;
    // The threads of client sessions, until they have ended.
    QList<base::Thread*> session_threads_;

    Q_DISABLE_COPY_MOVE(Server)
};

} // namespace host

#endif // HOST_SERVER_SERVER_H
