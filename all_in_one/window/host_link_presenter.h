// The main window's links to the host of this computer: the control channel to the service
// (kelto::ServiceLink), the dialogs that ask the person to accept a connection
// (kelto::ConfirmationBroker), the host the window may run in its own process
// (kelto::LocalHost) and the agent that reaches the service's user-session manager through its
// pipe. It wires them to each other, sends each request to the agent in use and each answer
// to a confirmation the way that still reaches the host; what they report for the pages it
// passes on to the window.
//
// GUI thread only. The pipe agent lives on the application's I/O thread and is reached through
// queued invocations only.

#ifndef ALL_IN_ONE_WINDOW_HOST_LINK_PRESENTER_H
#define ALL_IN_ONE_WINDOW_HOST_LINK_PRESENTER_H

#include "host/user_session/user_session_agent.h"
#include "host/user_session/user_session_agent_interface.h"
#include "proto/internal_ui.pb.h"
#include "proto/text_chat.pb.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>

class QString;
class QWidget;

namespace kelto {

class ConfirmationBroker;
class LocalHost;
class ServiceLink;

class HostLinkPresenter final : public QObject
{
    Q_OBJECT

public:
    // |window| is the parent of the confirmation dialogs and of the presenter; |settings_path|
    // is the settings file the service link reads its port from.
    HostLinkPresenter(const QString& settings_path, QWidget* window);
    // Closes the link and the open confirmations, lets the pipe agent go and stops the
    // in-process host, in that order.
    ~HostLinkPresenter() final;

    ServiceLink* serviceLink() const { return service_link_; }
    ConfirmationBroker* confirmationBroker() const { return confirmation_broker_; }
    LocalHost* localHost() const { return local_host_; }
    bool hasUserSessionAgent() const { return !user_session_agent_.isNull(); }

    // Asks the pipe agent, when there is one, to link to the service's user-session manager
    // again; false when there is none.
    bool reconnectAgent();

    // The agent's link: only while it is up does an answer travel through it.
    void onStatusChanged(host::UserSessionAgentInterface::Status status);
    void onTextChat(const proto::text_chat::TextChat& text_chat);
    // The person's answer to confirmation request |id|: through the pipe agent while its link is
    // up, else through the control channel.
    void onConnectConfirmation(uint32_t id, bool accept);
    // Ends the client session |session_id| through whichever agent is present.
    void killSession(uint32_t session_id);

Q_SIGNALS:
    // What the agent in use reports for the pages.
    void sig_clientListChanged(const host::UserSessionAgentInterface::ClientList& clients);
    void sig_credentialsChanged(const proto::internal::Credentials& credentials);
    // An answer to a confirmation request, for the pipe agent.
    void sig_connectConfirmation(uint32_t id, bool accept);

private:
    void createUserSessionAgent();
    // Connects the presenter to an agent's signals, either kind.
    void attachAgent(host::UserSessionAgentInterface* agent);
    // The agent requests go to: the pipe agent when there is one, else the in-process host's;
    // null when there is neither.
    host::UserSessionAgentInterface* agentInUse() const;
    // Runs |call| on the agent in use, on the agent's thread.
    void toAgent(std::function<void(host::UserSessionAgentInterface* agent)> call);

    ServiceLink* service_link_ = nullptr;
    ConfirmationBroker* confirmation_broker_ = nullptr;
    LocalHost* local_host_ = nullptr;
    QPointer<host::UserSessionAgent> user_session_agent_;
    bool agent_connected_ = false;

    Q_DISABLE_COPY_MOVE(HostLinkPresenter)
};

} // namespace kelto

#endif // ALL_IN_ONE_WINDOW_HOST_LINK_PRESENTER_H
