#include "all_in_one/window/host_link_presenter.h"

#include "all_in_one/window/confirmation_broker.h"
#include "all_in_one/window/local_host.h"
#include "all_in_one/window/service_link.h"
#include "base/gui/gui_application.h"
#include "base/logging.h"
#include "base/sequence_checker.h"
#include "host/ui/connect_confirm_dialog.h"
#include "host/server/local_user_session_agent.h"

#include <QCoreApplication>
#include <QDialog>
#include <QThread>
#include <QWidget>

namespace kelto {

HostLinkPresenter::HostLinkPresenter(const QString& settings_path, QWidget* window)
    : QObject(window)
{
    service_link_ = new ServiceLink(settings_path, this);
    confirmation_broker_ = new ConfirmationBroker(window);
    confirmation_broker_->setDialogFactory(
        [](const proto::internal::ConnectConfirmationRequest& request, QWidget* parent) {
        return static_cast<QDialog*>(new host::ConnectConfirmDialog(request, parent));
    });
    local_host_ = new LocalHost(this);

    connect(service_link_, &ServiceLink::sig_connecting, this, [this]() {
        if (!user_session_agent_)
            createUserSessionAgent();
    });
    connect(service_link_, &ServiceLink::sig_confirmationRequest, confirmation_broker_,
            &ConfirmationBroker::onRequest);
    connect(confirmation_broker_, &ConfirmationBroker::sig_answer, this, &HostLinkPresenter::onConnectConfirmation);

    // The in-process host's agent is wired before it connects; the answers to its confirmation
    // requests go back to it.
    connect(local_host_, &LocalHost::sig_agentStarted, this, [this](host::UserSessionAgentInterface* agent) {
        attachAgent(agent);
        confirmation_broker_->addAgent(agent);
    });
    connect(local_host_, &LocalHost::sig_killClient, this, &HostLinkPresenter::killSession);
    connect(local_host_, &LocalHost::sig_mouseLock, this, [this](bool enable) {
        toAgent([enable](host::UserSessionAgentInterface* agent) { agent->onMouseLock(enable); });
    });
    connect(local_host_, &LocalHost::sig_keyboardLock, this, [this](bool enable) {
        toAgent([enable](host::UserSessionAgentInterface* agent) { agent->onKeyboardLock(enable); });
    });
    connect(local_host_, &LocalHost::sig_pause, this, [this](bool enable) {
        toAgent([enable](host::UserSessionAgentInterface* agent) { agent->onPause(enable); });
    });
    connect(local_host_, &LocalHost::sig_textChat, this, [this](const proto::text_chat::TextChat& text_chat) {
        toAgent([text_chat](host::UserSessionAgentInterface* agent) { agent->onTextChat(text_chat); });
    });
}

HostLinkPresenter::~HostLinkPresenter()
{
    delete service_link_;
    // Open confirmation dialogs answer nobody any more.
    delete confirmation_broker_;
    if (user_session_agent_)
    {
        user_session_agent_->disconnect(this);
        user_session_agent_->deleteLater();
    }
    // Closes the connected-clients and chat windows and stops the in-process host.
    delete local_host_;
}

bool HostLinkPresenter::reconnectAgent()
{
    DCHECK_ON_OWN_THREAD(this);
    if (!user_session_agent_)
        return false;
    QMetaObject::invokeMethod(user_session_agent_.data(), &host::UserSessionAgent::onConnectToService,
                              Qt::QueuedConnection);
    return true;
}

void HostLinkPresenter::createUserSessionAgent()
{
    // The agent's pipe I/O belongs on the application's I/O thread; an application without one
    // (a plain QApplication) keeps to the control channel alone.
    QThread* io_thread = qobject_cast<base::GuiApplication*>(QCoreApplication::instance())
                             ? base::GuiApplication::ioThread()
                             : nullptr;
    if (!io_thread)
    {
        LOG(WARNING) << "No I/O thread: the window links to the service through the control channel only";
        return;
    }
    LOG(INFO) << "Creating UserSessionAgent for text chat and notifications";
    host::UserSessionAgent* agent = new host::UserSessionAgent();
    agent->moveToThread(io_thread);
    user_session_agent_ = agent;

    attachAgent(agent);
    connect(agent, &host::UserSessionAgent::sig_connectConfirmationRequest, confirmation_broker_,
            &ConfirmationBroker::onRequest, Qt::QueuedConnection);
    connect(this, &HostLinkPresenter::sig_connectConfirmation, agent, &host::UserSessionAgent::onConnectConfirmation,
            Qt::QueuedConnection);

    QMetaObject::invokeMethod(agent, &host::UserSessionAgent::onConnectToService, Qt::QueuedConnection);
    LOG(INFO) << "UserSessionAgent created and connecting to UserSessionManager IPC";
}

void HostLinkPresenter::attachAgent(host::UserSessionAgentInterface* agent)
{
    using Agent = host::UserSessionAgentInterface;
    // The pipe agent's signals come from its own thread and arrive queued; the in-process one's
    // arrive at once, except the client list: a kill request from the notifier or the chat
    // window gets its new list after the request's own handler has returned.
    connect(agent, &Agent::sig_statusChanged, this, &HostLinkPresenter::onStatusChanged);
    connect(agent, &Agent::sig_clientListChanged, this, &HostLinkPresenter::sig_clientListChanged,
            Qt::QueuedConnection);
    connect(agent, &Agent::sig_credentialsChanged, this, &HostLinkPresenter::sig_credentialsChanged);
    connect(agent, &Agent::sig_textChat, this, &HostLinkPresenter::onTextChat);
    connect(agent, &Agent::sig_holdsChanged, local_host_, &LocalHost::onHoldsChanged);
}

host::UserSessionAgentInterface* HostLinkPresenter::agentInUse() const
{
    if (user_session_agent_)
        return user_session_agent_.data();
    return local_host_->agent();
}

void HostLinkPresenter::toAgent(std::function<void(host::UserSessionAgentInterface* agent)> call)
{
    host::UserSessionAgentInterface* agent = agentInUse();
    if (!agent)
        return;
    // Queued to the pipe agent's thread; at once for the in-process agent.
    QMetaObject::invokeMethod(agent, [agent, call = std::move(call)]() { call(agent); });
}

void HostLinkPresenter::onStatusChanged(host::UserSessionAgentInterface::Status status)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "UserSessionAgent status changed: " << status;
    agent_connected_ = status == host::UserSessionAgentInterface::CONNECTED_TO_SERVICE;
}

void HostLinkPresenter::onTextChat(const proto::text_chat::TextChat& text_chat)
{
    DCHECK_ON_OWN_THREAD(this);
    local_host_->onTextChat(text_chat);
}

void HostLinkPresenter::onConnectConfirmation(uint32_t id, bool accept)
{
    DCHECK_ON_OWN_THREAD(this);
    // An agent whose link is down would drop the answer: the control channel carries it then.
    if (user_session_agent_ && agent_connected_)
    {
        LOG(INFO) << "Sending connection confirmation via UserSessionAgent";
        Q_EMIT sig_connectConfirmation(id, accept);
        return;
    }
    service_link_->confirm(id, accept);
}

void HostLinkPresenter::killSession(uint32_t session_id)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Kill session request: " << session_id;
    toAgent([session_id](host::UserSessionAgentInterface* agent) { agent->onKillClient(session_id); });
}

} // namespace kelto
