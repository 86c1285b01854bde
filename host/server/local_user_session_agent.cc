#include "host/server/local_user_session_agent.h"

#include "base/logging.h"
#include "base/sequence_checker.h"
#include "host/server/server.h"

namespace host {

LocalUserSessionAgent::LocalUserSessionAgent(Server* server, QObject* parent)
    : UserSessionAgentInterface(parent),
      server_(server)
{
    LOG(INFO) << "LocalUserSessionAgent created";
    UserSessionAgent::registerMetaTypes();

    if (!server_)
    {
        LOG(ERROR) << "Server is null!";
        return;
    }

    server_->setInProcessUi(true);
    connect(server_, &Server::sig_clientConnected, this, &LocalUserSessionAgent::onServerClientConnected,
            Qt::QueuedConnection);
    connect(server_, &Server::sig_clientDisconnected, this, &LocalUserSessionAgent::onServerClientDisconnected,
            Qt::QueuedConnection);
    connect(server_, &Server::sig_textChatMessage, this, &LocalUserSessionAgent::onServerTextChat,
            Qt::QueuedConnection);
    connect(server_, &Server::sig_routerStateChanged, this, &LocalUserSessionAgent::onServerRouterStateChanged,
            Qt::QueuedConnection);
    connect(server_, &Server::sig_connectConfirmationRequest, this,
            &LocalUserSessionAgent::sig_connectConfirmationRequest, Qt::QueuedConnection);
    connect(server_, &Server::sig_holdsChanged, this, &LocalUserSessionAgent::sig_holdsChanged,
            Qt::QueuedConnection);
}

LocalUserSessionAgent::~LocalUserSessionAgent()
{
    LOG(INFO) << "LocalUserSessionAgent destroyed";
    if (server_)
        server_->setInProcessUi(false);
}

void LocalUserSessionAgent::onConnectToService()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "LocalUserSessionAgent::onConnectToService";
    Q_EMIT sig_statusChanged(UserSessionAgent::CONNECTED_TO_SERVICE);
    onUpdateCredentials(proto::internal::CredentialsRequest::REFRESH);
}

void LocalUserSessionAgent::onUpdateCredentials(proto::internal::CredentialsRequest::Type request_type)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "LocalUserSessionAgent::onUpdateCredentials type=" << request_type;
    // The server is not asked: its sig_credentialsUpdated reaches us through sendCredentials().
    if (!server_)
        LOG(WARNING) << "Server is null, cannot get credentials";
}

void LocalUserSessionAgent::onOneTimeSessions(uint32_t sessions)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "LocalUserSessionAgent::onOneTimeSessions sessions=" << sessions;
    if (server_)
        server_->onChangeOneTimeSessions(sessions);
}

void LocalUserSessionAgent::onKillClient(uint32_t id)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "LocalUserSessionAgent::onKillClient id=" << id;
    // The list follows at once; the server's disconnect for this id later finds nothing.
    if (removeClient(id))
    {
        LOG(INFO) << "Removing client from list: id=" << id;
        Q_EMIT sig_clientListChanged(clients_);
    }
    if (server_)
        server_->killClient(id);
}

void LocalUserSessionAgent::onConnectConfirmation(uint32_t id, bool accept)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "LocalUserSessionAgent::onConnectConfirmation id=" << id << " accept=" << accept;
    if (!server_)
        return;
    // Queued and typed: a call by name with a quint32 argument does not match the slot's
    // uint32_t signature, and the answer would be lost.
    QMetaObject::invokeMethod(
        server_, [server = server_, id, accept]() { server->onConnectConfirmation(id, accept); },
        Qt::QueuedConnection);
}

void LocalUserSessionAgent::onMouseLock(bool enable)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "LocalUserSessionAgent::onMouseLock enable=" << enable;
    if (server_)
        server_->setMouseLock(enable);
}

void LocalUserSessionAgent::onKeyboardLock(bool enable)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "LocalUserSessionAgent::onKeyboardLock enable=" << enable;
    if (server_)
        server_->setKeyboardLock(enable);
}

void LocalUserSessionAgent::onPause(bool enable)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "LocalUserSessionAgent::onPause enable=" << enable;
    if (server_)
        server_->setPaused(enable);
}

void LocalUserSessionAgent::onTextChat(const proto::text_chat::TextChat& text_chat)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "LocalUserSessionAgent::onTextChat";
    if (server_)
        server_->sendTextChatToClients(text_chat);
}

void LocalUserSessionAgent::sendCredentials(base::HostId host_id, const QString& password)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "LocalUserSessionAgent::sendCredentials host_id=" << host_id;
    proto::internal::Credentials credentials;
    credentials.set_host_id(host_id);
    credentials.set_password(password.toStdString());
    Q_EMIT sig_credentialsChanged(credentials);
    LOG(INFO) << "Emitted credentials changed signal";
}

void LocalUserSessionAgent::onServerClientConnected(uint32_t id, const QString& computer_name,
                                                    const QString& display_name, proto::peer::SessionType session_type)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Client connected: id=" << id << " computer=" << computer_name << " display=" << display_name
              << " type=" << session_type;
    UserSessionAgent::Client client;
    client.id = id;
    client.computer_name = computer_name;
    client.display_name = display_name;
    client.session_type = session_type;
    clients_.append(client);
    Q_EMIT sig_clientListChanged(clients_);
}

void LocalUserSessionAgent::onServerClientDisconnected(uint32_t id)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Client disconnected: id=" << id;
    removeClient(id);
    Q_EMIT sig_clientListChanged(clients_);
}

void LocalUserSessionAgent::onServerTextChat(uint32_t client_id, const proto::text_chat::TextChat& text_chat)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Text chat from client: id=" << client_id;
    Q_EMIT sig_textChat(text_chat);
}

void LocalUserSessionAgent::onServerRouterStateChanged(const proto::internal::RouterState& state)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Router state changed: state=" << state.state();
    Q_EMIT sig_routerStateChanged(state);
}

bool LocalUserSessionAgent::removeClient(uint32_t id)
{
    for (auto it = clients_.begin(); it != clients_.end(); ++it)
    {
        if (it->id == id)
        {
            clients_.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace host
