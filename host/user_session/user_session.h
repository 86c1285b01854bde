// The service's state for one login session: the link to the user-interface process running
// there (the "UI link"), the client sessions that work in this session and those waiting for
// a person's confirmation. The user session manager creates one per login session; it tells
// the user interface about clients, router state and credentials, passes chat both ways, asks
// for confirmations, and follows the session through connects, disconnects and log-offs.
// Without a UI link the same news leaves as signals. Its parts: a UiLink reads and writes the
// UI link, a ConfirmationQueue holds the sessions waiting for a confirmation and a ChatHub
// passes chat among the chat sessions; the user session keeps the states, the client list and
// the binding to its desktop.
//
// States: DETTACHED (new, or a console session whose UI left: its clients are kept for 60 s)
// -> STARTED (start/restart) -> FINISHED (attach time-out, remote disconnect, an RDP session
// detaching); the manager deletes a FINISHED user session after sig_finished. Whenever the
// user session goes, every client session it still holds is stopped and deleted.
//
// Threading: lives on the host server's thread. Client sessions live on threads of their own
// and are reached only through queued invocations; their identity is copied when they arrive.

#ifndef HOST_USER_SESSION_USER_SESSION_H
#define HOST_USER_SESSION_USER_SESSION_H

#include "base/proto_helpers.h"
#include "base/source_location.h"
#include "base/win/session_status.h"
#include "host/desktop_link/desktop_session.h"
#include "host/user_session/accepted_client.h"
#include "host/user_session/chat_hub.h"
#include "host/user_session/confirmation_queue.h"
#include "host/user_session/ui_link.h"
#include "host/user_session/user_desktop.h"
#include "proto/desktop.pb.h"
#include "proto/internal_ui.pb.h"
#include "proto/peer.pb.h"
#include "proto/text_chat.pb.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace base {
class IpcChannel;
} // namespace base

namespace host {

class ClientSession;
class UnconfirmedClientSession;

class UserSession final : public QObject, private UiMessageSink
{
    Q_OBJECT

public:
    // Sessions that may wait for a confirmation at once: from one account and in total.
    static constexpr int kMaxPendingConfirmationsPerUser = ConfirmationQueue::kMaxPerUser;
    static constexpr qsizetype kMaxPendingConfirmations = ConfirmationQueue::kMaxTotal;

    enum class Type
    {
        CONSOLE = 0,
        RDP = 1
    };
    Q_ENUM(Type)

    enum class State
    {
        STARTED = 0,
        DETTACHED = 1,
        FINISHED = 2
    };
    Q_ENUM(State)

    // Takes |channel| (may be null) over as the UI link at start().
    UserSession(base::SessionId session_id, base::IpcChannel* channel, QObject* parent);
    ~UserSession() final;

    static constexpr std::chrono::milliseconds kAttachTimeout { 60000 };
    static constexpr std::chrono::milliseconds kDetachTimeout { 5000 };
    // Tests wait less than a minute for a detached session to finish; zero restores
    // kAttachTimeout.
    static void setAttachTimeoutForTesting(std::chrono::milliseconds timeout);

    // Pause reports reach the desktop clients this long after the pause.
    static constexpr std::chrono::milliseconds kPausedReportDelay { 500 };

    // A desktop agent that ends while its user is logged on, or that ends, cannot be started or
    // hangs before it links, is started again after this pause, at most
    // kMaxAgentRestartsPerMinute times in any minute; further starts wait until the oldest of
    // those is a minute old, so that an agent that cannot run does not spin.
    static constexpr std::chrono::milliseconds kAgentRestartDelay { 1000 };
    static constexpr int kMaxAgentRestartsPerMinute = 5;
    // The wait before the next start of the agent at |now|, given the earlier starts in
    // |restarts| (oldest first), from which those older than a minute are dropped.
    static std::chrono::milliseconds agentRestartDelay(QList<std::chrono::steady_clock::time_point>* restarts,
                                                       std::chrono::steady_clock::time_point now);

    // What a user session needs of a desktop client session (see user_desktop.h).
    using DesktopClientBinding = host::DesktopClientBinding;
    static void setDesktopClientBinding(DesktopClientBinding binding);

    void start();
    // A new UI link (or none): an earlier link is closed and deleted first.
    void restart(base::IpcChannel* channel);

    // A client session for this login session; ownership passes. Applies the lock rule and
    // asks for confirmation when the settings want it.
    void onClientSession(ClientSession* client_session);
    void onUserSessionEvent(base::SessionStatus status, base::SessionId event_id);
    void onRouterStateChanged(const proto::internal::RouterState& router_state);
    void onCredentialsChanged(base::HostId host_id, const QString& password);
    void setPaused(bool enable);
    void setMouseLock(bool enable);
    void setKeyboardLock(bool enable);
    void stopClientSession(uint32_t id);
    void onSettingsChanged();
    // A user interface in the host's own process reads this session's chat through the
    // server's signals, so chat clients have a reader even without a UI link.
    void setInProcessUi(bool present) { in_process_ui_ = present; }

    base::SessionId sessionId() const { return session_id_; }
    Type type() const { return type_; }
    State state() const { return state_; }
    bool hasUiLink() const { return ui_link_.exists(); }
    // The desktop of this login session; null before start().
    DesktopSessionManager* desktopSessionManager() const { return desktop_.manager(); }
    // The accepted client sessions, in order of acceptance.
    QList<ClientSession*> clientSessions() const;
    // True while the client session |id| waits here for a person's confirmation.
    bool isConfirmationPending(uint32_t id) const { return confirmations_.find(id) != nullptr; }
    // The accepted client sessions that logged in as the one-time user and have not ended.
    int oneTimeClientCount() const;

Q_SIGNALS:
    void sig_routerStateRequested();
    void sig_credentialsRequested();
    void sig_changeOneTimePassword();
    void sig_changeOneTimeSessions(uint32_t sessions);
    void sig_finished();
    // An accepted client session ended and left the list (whatever its type).
    void sig_clientSessionEnded();
    void sig_clientConnected(uint32_t id, const QString& computer_name, const QString& display_name,
                             proto::peer::SessionType session_type);
    void sig_clientDisconnected(uint32_t id);
    void sig_textChatMessage(uint32_t client_id, const proto::text_chat::TextChat& text_chat);
    void sig_connectConfirmationRequest(const proto::internal::ConnectConfirmationRequest& request);
    // The pause and locks now in force, for a user interface in this process (one linked
    // through the pipe gets them as a message instead).
    void sig_holdsChanged(const proto::internal::DesktopHolds& holds);

public Q_SLOTS:
    void onUnconfirmedSessionFinished(uint32_t id, bool is_rejected);

private Q_SLOTS:
    void onClientSessionConfigured();
    void onClientSessionFinished();
    void onClientSessionVideoRecording(const QString& computer_name, const QString& user_name, bool started);
    void onClientSessionTextChat(uint32_t id, const proto::text_chat::TextChat& text_chat);
    // The desktop agent of this session linked or went away.
    void onDesktopSessionStarted();
    void onDesktopSessionStopped();
    // The agent started last went without linking.
    void onDesktopSessionStartFailed();

private:
    using Client = AcceptedClient;

    static Client describe(ClientSession* client_session);
    static bool isDesktop(proto::peer::SessionType type);
    // The one-time user's name is "#" and the host ID (or "one_time"); no account may take it.
    static bool isOneTime(const Client& client) { return client.user_name.startsWith(QLatin1Char('#')); }

    void addClientSession(ClientSession* client_session);
    void setState(const base::SourceLocation& location, State state);
    void onSessionDettached(const base::SourceLocation& location);
    void onUserPresence(const base::SourceLocation& location, bool has_user);
    void sendConnectEvent(const Client& client);
    void onTextChatSessionStarted(const Client& client);
    void onTextChatSessionFinished(const Client& client);
    void sendTextChatStatus(const Client& client, proto::text_chat::Status::Code code);
    void readSettings();
    bool hasDesktopClients() const;
    void pause(bool enable);
    // The desktop agent ended while this session was started: a new one is started within the
    // bound above.
    void scheduleAgentRestart();
    void restartAgent();

    // Tells the user interface the pause and locks now in force: through the link, or to the
    // one in this process.
    void sendHolds();

    // UiMessageSink: the user interface's messages, checked by |ui_link_|.
    void onNewPasswordRequested() final;
    void onOneTimeSessionsRequested(uint32_t sessions) final;
    void onConnectConfirmation(uint32_t id, bool accept) final;
    void onKillRequested(uint32_t client_id) final;
    void onPauseRequested(bool enable) final;
    void onMouseLockRequested(bool enable) final;
    void onKeyboardLockRequested(bool enable) final;
    void onUiTextChat(const proto::text_chat::TextChat& text_chat) final;
    void onUiDisconnected() final;

    bool in_process_ui_ = false;
    const Type type_;
    State state_ = State::DETTACHED;
    QTimer attach_timer_;
    QTimer detach_timer_;
    QTimer agent_restart_timer_;
    // When the agent was started again, oldest first; only those of the last minute are kept.
    QList<std::chrono::steady_clock::time_point> agent_restarts_;
    base::SessionId session_id_;
    // The desktop of this login session, kept by the desktop session manager (created by
    // start()); before that every call reports that there is none.
    UserDesktop desktop_{ session_id_ };
    bool confirmation_required_ = false;
    std::chrono::milliseconds auto_confirmation_interval_ { 0 };
    ConfirmationQueue confirmations_;
    QList<Client> clients_;
    ChatHub chat_;
    UiLink ui_link_;

    proto::internal::ServiceToUi outgoing_;

    Q_DISABLE_COPY_MOVE(UserSession)
};

} // namespace host

#endif // HOST_USER_SESSION_USER_SESSION_H
