#include "router/session_manager.h"

#include "base/logging.h"
#include "router/session.h"

namespace router {

SessionManager::SessionManager(QObject* parent)
    : QObject(parent)
{
    LOG(INFO) << "Ctor";
}

SessionManager::~SessionManager()
{
    LOG(INFO) << "Dtor";
}

void SessionManager::addSession(Session* session)
{
    sessions_.append(session);
}

bool SessionManager::stopSession(int64_t session_id)
{
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
    {
        if ((*it)->sessionId() == session_id)
        {
            Session* session = *it;
            sessions_.erase(it);
            session->deleteLater();
            return true;
        }
    }
    return false;
}

Session* SessionManager::findSession(int64_t session_id) const
{
    for (Session* session : sessions_)
    {
        if (session->sessionId() == session_id)
            return session;
    }
    return nullptr;
}

void SessionManager::onSessionFinished(int64_t session_id)
{
    stopSession(session_id);
}

} // namespace router
