// The router's list of live sessions in creation order. Sessions read it to find each other
// (hosts by ID, relays by session id, everything for the administrator's list). A session that
// finishes or is stopped leaves the list at once, so later lookups no longer see it; the object
// and its channel are deleted when control returns to the event loop.
//
// Host IDs announced by host sessions are also kept in an index, so a connection request finds
// its host without walking every live session (a router may hold tens of thousands).
// Threading: the router's thread only.

#ifndef ROUTER_SESSION_MANAGER_H
#define ROUTER_SESSION_MANAGER_H

#include "router/rate_limiter.h"

#include <QHash>
#include <QList>
#include <QObject>

#include <chrono>
#include <cstdint>

namespace router {

class Session;
class SessionHost;

class SessionManager final : public QObject
{
    Q_OBJECT

public:
    explicit SessionManager(QObject* parent = nullptr);
    ~SessionManager() final;

    void addSession(Session* session);
    // True when a session with |session_id| was live; it is gone from the list on return.
    bool stopSession(int64_t session_id);
    const QList<Session*>& sessions() const { return sessions_; }
    Session* findSession(int64_t session_id) const;

    void onSessionFinished(int64_t session_id);

    // The index of announced host IDs; a host session keeps its own entries up to date and the
    // manager drops them when the session stops.
    void addHostId(uint64_t host_id, SessionHost* session);
    void removeHostId(uint64_t host_id, SessionHost* session);
    // The newest live host session that announced |host_id|; null when none did.
    SessionHost* findHost(uint64_t host_id) const;
    // Every live host session that announced |host_id|, oldest first.
    QList<SessionHost*> hostsWithId(uint64_t host_id) const { return hosts_by_id_.value(host_id); }

    // New host IDs handed to one peer address: a burst of kNewHostIdBurst, then one per
    // kNewHostIdInterval. False (nothing taken) when the address has none left.
    bool takeNewHostIdAllowance(const QString& address);
    static constexpr int kNewHostIdBurst = 64;
    static constexpr std::chrono::seconds kNewHostIdInterval{ 10 };

    // Connection requests to one host, from all clients together, and from one client session:
    // a burst, then one per interval, so nobody can drain the relay keys.
    bool takeConnectionRequestAllowance(uint64_t host_id);
    static constexpr int kConnectionRequestBurst = 10;
    static constexpr std::chrono::milliseconds kConnectionRequestInterval{ 3000 };
    struct Limit
    {
        int burst;
        std::chrono::milliseconds interval;
    };
    // What managers and client sessions created from now on use (benchmarks that drive many
    // requests through few sessions lift it).
    static Limit connectionRequestLimit() { return connection_request_limit_; }
    static void setConnectionRequestLimitForTesting(Limit limit) { connection_request_limit_ = limit; }

private:
    QList<Session*> sessions_;
    QHash<int64_t, Session*> sessions_by_id_;
    // Sessions per announced ID, oldest first.
    QHash<uint64_t, QList<SessionHost*>> hosts_by_id_;
    RateLimiter<QString> new_host_ids_{ kNewHostIdBurst, kNewHostIdInterval };
    static inline Limit connection_request_limit_{ kConnectionRequestBurst,
                                                   kConnectionRequestInterval };
    RateLimiter<uint64_t> connection_requests_{ connection_request_limit_.burst,
                                                connection_request_limit_.interval };

    Q_DISABLE_COPY_MOVE(SessionManager)
};

} // namespace router

#endif // ROUTER_SESSION_MANAGER_H
