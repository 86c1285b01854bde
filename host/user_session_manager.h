// The host server's view of the login sessions and the owner of every running client session.
// The server hands each authenticated client session to onClientSession(); the manager starts
// it, announces it (sig_clientConnected), and deletes it when it finishes
// (sig_clientDisconnected). Destroying the manager stops and deletes the sessions still
// running and waits for their threads.
//
// This body keeps the client sessions in one list for the whole machine. The per-login-session
// parts (the user-interface link, confirmation, desktop agents) plug into the same operations:
// session events, router state, credentials, settings changes, locks and confirmations are
// accepted and logged here.
//
// Threading: lives on the server's thread; every operation is called there.

#ifndef HOST_USER_SESSION_MANAGER_H
#define HOST_USER_SESSION_MANAGER_H

#include "base/proto_helpers.h"
#include "base/win/session_status.h"
#include "proto/internal_ui.pb.h"
#include "proto/peer.pb.h"
#include "proto/text_chat.pb.h"

#include <QList>
#include <QObject>
#include <QPointer>

namespace host {

class ClientSession;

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

    // The running client sessions, oldest first.
    QList<ClientSession*> clientSessions() const;
    // Stops the client session |id| on its thread; it is deleted when it reports finishing.
    void stopClientSession(uint32_t id);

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
    void sig_textChatMessage(uint32_t client_id, const proto::text_chat::TextChat& text_chat);
    void sig_connectConfirmationRequest(const proto::internal::ConnectConfirmationRequest& request);

private:
    void onClientSessionFinished(ClientSession* client_session, uint32_t id);

    QList<QPointer<ClientSession>> client_sessions_;
    bool started_ = false;

    Q_DISABLE_COPY_MOVE(UserSessionManager)
};

} // namespace host

#endif // HOST_USER_SESSION_MANAGER_H
