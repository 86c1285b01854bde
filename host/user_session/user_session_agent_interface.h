// The signal and slot surface that a window uses to talk to the host about the login session
// it runs in: the clients connected to this computer, the host's credentials, its router state,
// connection confirmations, text chat and the client locks (and the locks in force). Two agents offer it:
// host::UserSessionAgent, piped to the service's user-session manager, and
// host::LocalUserSessionAgent, served by a host::Server in the same process. A window written
// against this class works with either and need not know which one it holds.
//
// Threading: each agent says where it lives; a window reaches an agent on another thread through
// queued connections or invocations only.

#ifndef HOST_USER_SESSION_USER_SESSION_AGENT_INTERFACE_H
#define HOST_USER_SESSION_USER_SESSION_AGENT_INTERFACE_H

#include "proto/internal_ui.pb.h"
#include "proto/peer.pb.h"
#include "proto/text_chat.pb.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <cstdint>

namespace host {

class UserSessionAgentInterface : public QObject
{
    Q_OBJECT

public:
    enum Status
    {
        CONNECTED_TO_SERVICE = 0,
        DISCONNECTED_FROM_SERVICE = 1,
        SERVICE_NOT_AVAILABLE = 2
    };
    Q_ENUM(Status)

    // One connected client session of the host, as the service announced it.
    struct Client
    {
        Client() = default;
        explicit Client(const proto::internal::ConnectEvent& event);

        // The host's id of the client session; the key of disconnect events and kill requests.
        uint32_t id = 0;
        QString computer_name;
        QString display_name;
        proto::peer::SessionType session_type = proto::peer::SESSION_TYPE_UNKNOWN;

        bool operator==(const Client& other) const = default;
    };

    // In the order of the connect events; equal ids are not merged.
    using ClientList = QList<Client>;

    explicit UserSessionAgentInterface(QObject* parent = nullptr) : QObject(parent) {}
    ~UserSessionAgentInterface() override = default;

Q_SIGNALS:
    void sig_statusChanged(host::UserSessionAgentInterface::Status status);
    void sig_clientListChanged(const host::UserSessionAgentInterface::ClientList& clients);
    void sig_credentialsChanged(const proto::internal::Credentials& credentials);
    void sig_routerStateChanged(const proto::internal::RouterState& state);
    void sig_connectConfirmationRequest(const proto::internal::ConnectConfirmationRequest& request);
    void sig_videoRecordingStateChanged(const QString& computer_name, const QString& user_name, bool started);
    void sig_textChat(const proto::text_chat::TextChat& text_chat);
    // The pause and locks the service applies to this session's desktop now.
    void sig_holdsChanged(const proto::internal::DesktopHolds& holds);

public Q_SLOTS:
    virtual void onConnectToService() = 0;
    virtual void onUpdateCredentials(proto::internal::CredentialsRequest::Type request_type) = 0;
    // |sessions| is a mask of proto::peer::SessionType bits.
    virtual void onOneTimeSessions(uint32_t sessions) = 0;
    virtual void onKillClient(uint32_t id) = 0;
    virtual void onConnectConfirmation(uint32_t id, bool accept) = 0;
    virtual void onMouseLock(bool enable) = 0;
    virtual void onKeyboardLock(bool enable) = 0;
    virtual void onPause(bool enable) = 0;
    virtual void onTextChat(const proto::text_chat::TextChat& text_chat) = 0;

private:
    Q_DISABLE_COPY_MOVE(UserSessionAgentInterface)
};

} // namespace host

Q_DECLARE_METATYPE(host::UserSessionAgentInterface::Client)

#endif // HOST_USER_SESSION_USER_SESSION_AGENT_INTERFACE_H
