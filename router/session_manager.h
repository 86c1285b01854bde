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

    // New host IDs handed to one peer network (a.b.c.0/24, or the first 64 bits of an IPv6
    // address, as the handshake caps count them): a burst of kNewHostIdBurst, then one per
    // kNewHostIdInterval. False (nothing taken) when the network has none left.
    bool takeNewHostIdAllowance(const QString& address);
    static constexpr int kNewHostIdBurst = 64;
    static constexpr std::chrono::seconds kNewHostIdInterval{ 10 };

    // Connection requests of one account to one host (a burst, then one per interval), of one
    // account to all hosts, and of all accounts together, so that nobody can drain the relay
    // keys and no account's requests hold up another's. Tokens are taken only when every bucket
    // has one.
    bool takeConnectionRequestAllowance(const QString& account, uint64_t host_id);
    static constexpr int kConnectionRequestBurst = 10;
    static constexpr std::chrono::milliseconds kConnectionRequestInterval{ 3000 };
    static constexpr int kAccountRequestBurst = 100;
    static constexpr std::chrono::milliseconds kAccountRequestInterval{ 500 };
    static constexpr int kAllRequestBurst = 2000;
    static constexpr std::chrono::milliseconds kAllRequestInterval{ 5 };
    struct Limit
    {
        int burst;
        std::chrono::milliseconds interval;
    };
    // The per-session and per-(account, host) limit that managers and client sessions created
    // from now on use (benchmarks that drive many requests through few sessions lift it, and
    // with it the account and global caps).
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
    static bool lifted() { return connection_request_limit_.burst > kAllRequestBurst; }
    RateLimiter<QString> account_host_requests_{ connection_request_limit_.burst,
                                                 connection_request_limit_.interval };
    RateLimiter<QString> account_requests_{
        lifted() ? connection_request_limit_.burst : kAccountRequestBurst,
        lifted() ? connection_request_limit_.interval : kAccountRequestInterval };
    RateLimiter<int> all_requests_{
        lifted() ? connection_request_limit_.burst : kAllRequestBurst,
        lifted() ? connection_request_limit_.interval : kAllRequestInterval };

    Q_DISABLE_COPY_MOVE(SessionManager)
};

} // namespace router

#endif // ROUTER_SESSION_MANAGER_H
