// The user-session agent's in-process twin, for a main window that runs the host server
// itself: the surface of host::UserSessionAgent (UserSessionAgentInterface), served by a
// host::Server in the same process instead of the service's link. Credentials reach it through
// sendCredentials(), to which the owner forwards the server's sig_credentialsUpdated.
//
// It never reports DISCONNECTED_FROM_SERVICE or SERVICE_NOT_AVAILABLE, nor video recording.
//
// Threading: lives on the GUI thread with its server; the server's signals reach it queued.

#ifndef HOST_SERVER_LOCAL_USER_SESSION_AGENT_H
#define HOST_SERVER_LOCAL_USER_SESSION_AGENT_H

#include "base/proto_helpers.h"
#include "host/user_session/user_session_agent.h"

#include <QObject>
#include <QString>

#include <cstdint>

namespace host {

class Server;

class LocalUserSessionAgent final : public UserSessionAgentInterface
{
    Q_OBJECT

public:
    // |server| is borrowed and may be null; it must outlive the agent.
    LocalUserSessionAgent(Server* server, QObject* parent = nullptr);
    ~LocalUserSessionAgent() final;

public Q_SLOTS:
    void onConnectToService() final;
    void onUpdateCredentials(proto::internal::CredentialsRequest::Type request_type) final;
    void onOneTimeSessions(uint32_t sessions) final;
    void onKillClient(uint32_t id) final;
    void onConnectConfirmation(uint32_t id, bool accept) final;
    void onMouseLock(bool enable) final;
    void onKeyboardLock(bool enable) final;
    void onPause(bool enable) final;
    void onTextChat(const proto::text_chat::TextChat& text_chat) final;

    void sendCredentials(base::HostId host_id, const QString& password);
    void onServerClientConnected(uint32_t id, const QString& computer_name, const QString& display_name,
                                 proto::peer::SessionType session_type);
    void onServerClientDisconnected(uint32_t id);
    void onServerTextChat(uint32_t client_id, const proto::text_chat::TextChat& text_chat);
    void onServerRouterStateChanged(const proto::internal::RouterState& state);

private:
    // Removes the first client with |id|; true when there was one.
    bool removeClient(uint32_t id);

    Server* server_;
    UserSessionAgent::ClientList clients_;

    Q_DISABLE_COPY_MOVE(LocalUserSessionAgent)
};

} // namespace host

#endif // HOST_SERVER_LOCAL_USER_SESSION_AGENT_H
