// The user-interface end of the service's link to a login session: the tray window and the
// main window own one each. Every message from the service becomes one signal (clients,
// credentials, router state, confirmation requests, chat, video recording) and every slot
// call one request to the service. The agent connects only when asked (onConnectToService)
// and never retries by itself; its owner asks again after DISCONNECTED_FROM_SERVICE or
// SERVICE_NOT_AVAILABLE when it wants to.
//
// The client list changes only through connect and disconnect events and the loss of the
// link (which empties it, and the empty list is emitted before the status).
//
// Threading: the owner creates the agent without a parent, moves it to the application's I/O
// thread and reaches its slots only through queued connections or invocations; the channel is
// created in onConnectToService, so all pipe I/O, the serializer and the reused messages stay
// on that thread. Its signals reach the windows queued; every argument type is registered.

#ifndef HOST_USER_SESSION_USER_SESSION_AGENT_H
#define HOST_USER_SESSION_USER_SESSION_AGENT_H

#include "base/serializer.h"
#include "host/user_session/user_session_agent_interface.h"
#include "proto/internal_ui.pb.h"
#include "proto/peer.pb.h"
#include "proto/text_chat.pb.h"

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

namespace base {
class IpcChannel;
} // namespace base

namespace host {

class UserSessionAgent final : public UserSessionAgentInterface
{
    Q_OBJECT

public:
    explicit UserSessionAgent(QObject* parent = nullptr);
    ~UserSessionAgent() final;

    // Registers the agent's own signal argument types (the messages register themselves).
    // The constructors of both agents call it; idempotent, any thread.
    static void registerMetaTypes();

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

private Q_SLOTS:
    void onIpcDisconnected();
    void onIpcMessageReceived(const QByteArray& buffer);

private:
    // Sends |outgoing_| as it stands; false (after the warning) when there is no channel.
    void sendToService();
    // Clears |outgoing_| for the next request; false when the request is to be dropped.
    bool prepareRequest();

    // Child of the agent; null until the first connection attempt.
    QPointer<base::IpcChannel> channel_;
    proto::internal::ServiceToUi incoming_;
    base::Serializer serializer_;
    proto::internal::UiToService outgoing_;
    ClientList clients_;

    Q_DISABLE_COPY_MOVE(UserSessionAgent)
};

QDebug operator<<(QDebug out, const UserSessionAgent::Client& client);

} // namespace host

#endif // HOST_USER_SESSION_USER_SESSION_AGENT_H
