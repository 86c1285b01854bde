#include "host/user_session_manager.h"

#include "base/logging.h"
#include "host/client_session.h"

namespace host {

UserSessionManager::UserSessionManager(QObject* parent)
    : QObject(parent)
{
    LOG(INFO) << "Ctor";
}

UserSessionManager::~UserSessionManager()
{
    LOG(INFO) << "Dtor";
    const QList<QPointer<ClientSession>> sessions = client_sessions_;
    client_sessions_.clear();
    for (ClientSession* session : sessions)
    {
        if (!session)
            continue;
        // Their finishing must not reach a manager that is going away.
        session->disconnect(this);
        destroyClientSession(session);
    }
}

bool UserSessionManager::start()
{
    LOG(INFO) << "Starting user session manager";
    if (started_)
    {
        LOG(ERROR) << "User session manager is already started";
        return false;
    }
    started_ = true;
    LOG(INFO) << "User session manager is started";
    return true;
}

void UserSessionManager::onUserSessionEvent(base::SessionStatus status, base::SessionId session_id)
{
    LOG(INFO) << "User session event (status=" << base::sessionStatusToString(status)
              << "session_id=" << session_id << ")";
}

void UserSessionManager::onClientSession(ClientSession* client_session)
{
    if (!client_session)
        return;

    LOG(INFO) << "Adding a new client connection (user:" << client_session->userName()
              << "host_id:" << client_session->hostId() << ")";

    const uint32_t id = client_session->id();
    const QString computer_name = client_session->computerName();
    const QString display_name = client_session->displayName();
    const proto::peer::SessionType session_type = client_session->sessionType();

    client_sessions_.append(client_session);
    connect(client_session, &ClientSession::sig_clientSessionFinished, this,
            [this, client_session, id]() { onClientSessionFinished(client_session, id); },
            Qt::QueuedConnection);
    connect(client_session, &ClientSession::sig_clientSessionTextChat, this,
            &UserSessionManager::sig_textChatMessage, Qt::QueuedConnection);

    QMetaObject::invokeMethod(client_session, &ClientSession::start, Qt::QueuedConnection);
    Q_EMIT sig_clientConnected(id, computer_name, display_name, session_type);
}

void UserSessionManager::onClientSessionFinished(ClientSession* client_session, uint32_t id)
{
    if (!client_sessions_.removeOne(client_session))
        return;
    LOG(INFO) << "Client session finished (id=" << id << ")";
    // Deleted on its own thread, which then ends.
    client_session->deleteLater();
    Q_EMIT sig_clientDisconnected(id);
}

void UserSessionManager::onRouterStateChanged(const proto::internal::RouterState& router_state)
{
    LOG(INFO) << "Router state changed:" << router_state.state();
}

void UserSessionManager::onCredentialsChanged(base::HostId host_id, const QString& /* password */)
{
    LOG(INFO) << "Set host ID for session:" << host_id;
}

void UserSessionManager::onSettingsChanged()
{
    LOG(INFO) << "Settings changed";
}

void UserSessionManager::setMouseLock(bool enable)
{
    LOG(INFO) << "Mouse lock:" << enable;
}

void UserSessionManager::setKeyboardLock(bool enable)
{
    LOG(INFO) << "Keyboard lock:" << enable;
}

void UserSessionManager::setPaused(bool enable)
{
    LOG(INFO) << "Paused:" << enable;
}

QList<ClientSession*> UserSessionManager::clientSessions() const
{
    QList<ClientSession*> result;
    for (const QPointer<ClientSession>& session : client_sessions_)
        result.append(session.data());
    return result;
}

void UserSessionManager::stopClientSession(uint32_t id)
{
    for (ClientSession* session : clientSessions())
    {
        if (session && session->id() == id)
            QMetaObject::invokeMethod(session, &ClientSession::stop, Qt::QueuedConnection);
    }
}

void UserSessionManager::onConnectConfirmation(uint32_t id, bool accept)
{
    LOG(INFO) << "Connect confirmation (id=" << id << "accept=" << accept << ")";
}

} // namespace host
