#include "router/session_manager.h"

#include "base/logging.h"
#include "base/net/tcp_server.h"
#include "router/session_host.h"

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
    sessions_by_id_.insert(session->sessionId(), session);
}

bool SessionManager::stopSession(int64_t session_id)
{
    Session* session = sessions_by_id_.take(session_id);
    if (!session)
        return false;

    sessions_.removeOne(session);
    if (SessionHost* host = qobject_cast<SessionHost*>(session))
    {
        for (uint64_t host_id : host->hostIdList())
            removeHostId(host_id, host);
    }
    session->deleteLater();
    return true;
}

Session* SessionManager::findSession(int64_t session_id) const
{
    return sessions_by_id_.value(session_id);
}

void SessionManager::onSessionFinished(int64_t session_id)
{
    stopSession(session_id);
}

void SessionManager::addHostId(uint64_t host_id, SessionHost* session)
{
    QList<SessionHost*>& hosts = hosts_by_id_[host_id];
    if (!hosts.contains(session))
        hosts.append(session);
}

void SessionManager::removeHostId(uint64_t host_id, SessionHost* session)
{
    auto it = hosts_by_id_.find(host_id);
    if (it == hosts_by_id_.end())
        return;
    it->removeOne(session);
    if (it->isEmpty())
        hosts_by_id_.erase(it);
}

SessionHost* SessionManager::findHost(uint64_t host_id) const
{
    auto it = hosts_by_id_.constFind(host_id);
    if (it == hosts_by_id_.cend())
        return nullptr;

    // Newest first, as a walk of the live sessions from the end would find it.
    SessionHost* newest = nullptr;
    for (SessionHost* host : *it)
    {
        if (host->sessionType() != proto::router::SESSION_TYPE_HOST)
            continue;
        if (!newest || host->sessionId() > newest->sessionId())
            newest = host;
    }
    return newest;
}

bool SessionManager::takeNewHostIdAllowance(const QString& address)
{
    std::error_code error_code;
    const asio::ip::address parsed = asio::ip::make_address(address.toStdString(), error_code);
    return new_host_ids_.take(error_code ? address : base::TcpServer::networkOf(parsed));
}

bool SessionManager::takeConnectionRequestAllowance(const QString& account, uint64_t host_id)
{
    const QString pair = account + QChar(0) + QString::number(host_id);
    const auto now = std::chrono::steady_clock::now();
    if (!account_host_requests_.available(pair, now) || !account_requests_.available(account, now) ||
        !all_requests_.available(0, now))
    {
        return false;
    }
    account_host_requests_.take(pair, now);
    account_requests_.take(account, now);
    all_requests_.take(0, now);
    return true;
}

} // namespace router
