// The host server's view of the login sessions of the machine. It runs the local socket server
// through which the user-interface processes (the suite started with "--hidden", one per login
// session) link to the service and publishes its channel id in host storage; keeps one
// UserSession per login session; launches the user-interface process where a user arrives;
// hands every authenticated client session to the user session of the active console session
// (or refuses it); and passes host-wide news to the user sessions and their requests back up.
//
// Where the service asks for it (keepUserInterfacesRunning), the user interface runs in every
// user session it knows with a logged-on user: launched at start and, while a session has none
// linked, again every uiRetryInterval(); a launch that cannot work (no X display, an X display
// that does not answer, a missing authority file) is logged with its reason. Otherwise it is
// launched only on the session events that bring a user.
//
// A linking process is accepted only when its socket credentials show the session's user or
// root and its executable is the user-interface program; any other is disconnected unanswered.
//
// Threading: lives on the server's thread; every operation is called there.

#ifndef HOST_USER_SESSION_USER_SESSION_MANAGER_H
#define HOST_USER_SESSION_USER_SESSION_MANAGER_H

#include "base/proto_helpers.h"
#include "base/source_location.h"
#include "base/sys/process_launcher.h"
#include "base/win/session_status.h"
#include "proto/internal_ui.pb.h"
#include "proto/peer.pb.h"
#include "proto/text_chat.pb.h"

#include <QList>
#include <QObject>

#include <chrono>
#include <map>
#include <memory>
#include <set>

class QTimer;

namespace base {
class IpcChannel;
class IpcServer;
} // namespace base

namespace host {

class ClientSession;
class UserSession;

class UserSessionManager final : public QObject
{
    Q_OBJECT

public:
    explicit UserSessionManager(QObject* parent = nullptr);
    ~UserSessionManager() final;

    bool start();
    void onUserSessionEvent(base::SessionStatus status, base::SessionId session_id);
    // Takes |client_session| over; it already runs on its own started thread.
    void onClientSession(ClientSession* client_session);
    void onRouterStateChanged(const proto::internal::RouterState& router_state);
    void onCredentialsChanged(base::HostId host_id, const QString& password);
    void onSettingsChanged();
    void setMouseLock(bool enable);
    void setKeyboardLock(bool enable);
    void setPaused(bool enable);
    // Whether a user interface runs in this process (see UserSession::setInProcessUi); applies
    // to the user sessions now and to those made later.
    void setInProcessUi(bool present);

    // The user sessions, in order of creation.
    const QList<UserSession*>& userSessions() const { return user_sessions_; }
    // The client sessions of every user session.
    QList<ClientSession*> clientSessions() const;
    // Whether a person is logged on at the console and this manager serves that session: what
    // a client is told at the login (it is handed to that session).
    bool servesConsoleUser() const;
    // The login session in which the client session |id| waits for a confirmation;
    // base::sys::kInvalidSessionId when none waits under that id.
    base::SessionId confirmationSessionId(uint32_t id) const;
    // The client sessions of every user session that logged in as the one-time user.
    int oneTimeClientCount() const;
    // Stops the client session |id| in whichever user session holds it.
    void stopClientSession(uint32_t id);

    // The user logged on to |session_id| (false, logged, when the session or its user's
    // identity cannot be had; true without a user when nobody is logged on).
    static bool createLoggedOnUserToken(base::SessionId session_id, base::sys::SessionToken* token);

    // The user-interface program: "kelto_all_in_one" beside the running executable. Tests
    // point it at a stand-in; an empty path restores the default.
    static QString uiProgram();
    static void setUiProgramForTesting(const QString& path);

    // Process-wide; the service turns it on before its host server starts and off when it
    // stops: a manager destroyed while it is off ends the user interfaces it started.
    static void setKeepUserInterfacesRunning(bool keep);
    static bool keepUserInterfacesRunning();
    static std::chrono::milliseconds uiRetryInterval();
    static void setUiRetryIntervalForTesting(std::chrono::milliseconds interval);

public Q_SLOTS:
    void onConnectConfirmation(uint32_t id, bool accept);

Q_SIGNALS:
    void sig_routerStateRequested();
    void sig_credentialsRequested();
    void sig_changeOneTimePassword();
    void sig_changeOneTimeSessions(uint32_t sessions);
    void sig_clientConnected(uint32_t id, const QString& computer_name, const QString& display_name,
                             proto::peer::SessionType session_type);
    void sig_clientDisconnected(uint32_t id);
    // A user session was made or went.
    void sig_userSessionsChanged();
    // A client session of some user session ended (see UserSession::sig_clientSessionEnded).
    void sig_clientSessionEnded();
    void sig_textChatMessage(uint32_t client_id, const proto::text_chat::TextChat& text_chat);
    void sig_connectConfirmationRequest(const proto::internal::ConnectConfirmationRequest& request);
    // The holds of a user session without a linked user interface (UserSession::sig_holdsChanged).
    void sig_holdsChanged(const proto::internal::DesktopHolds& holds);

private Q_SLOTS:
    void onUserSessionFinished();
    // Launches the user interface in each known session with a user and without a linked one.
    void ensureUserInterfaces();
    void onIpcNewConnection();

private:
    void startSessionProcess(const base::SourceLocation& location, base::SessionId session_id);
    // Launches the user interface; false when no process was started.
    bool launchSessionProcess(base::SessionId session_id);
    // Why the user interface cannot run on the display of |token|; empty when nothing is known
    // against it.
    static QString displayProblem(const base::sys::SessionToken& token);
    void addUserSession(const base::SourceLocation& location, base::SessionId session_id,
                        base::IpcChannel* channel);
    UserSession* userSession(base::SessionId session_id) const;
    // True when the process behind |channel| may serve |session_id| as its user interface.
    bool isTrustedUiProcess(const base::IpcChannel& channel, base::SessionId session_id) const;

    base::IpcServer* ipc_server_ = nullptr;
    bool in_process_ui_ = false;
    QList<UserSession*> user_sessions_;
    std::set<base::SessionId> pending_launches_;
    // The user-interface processes launched, by session, to learn whether one ended unlinked.
    std::map<base::SessionId, std::unique_ptr<base::sys::ChildProcess>> launched_;
    QTimer* ui_retry_timer_ = nullptr;

    Q_DISABLE_COPY_MOVE(UserSessionManager)
};

} // namespace host

#endif // HOST_USER_SESSION_USER_SESSION_MANAGER_H
