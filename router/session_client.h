// The router's session of a client that reaches hosts by ID: answers host status checks and
// connection requests. For a connection it takes one relay key and sends the same relay
// credentials and secret first to the host's session, then to the client. Connection requests are
// rate-limited per session, per account and host, per account and in all (see SessionManager), so
// that one account can neither drain the relay keys nor hold up another account's requests; a
// refused one is answered with KEY_POOL_EMPTY (a passing shortage to the client) and takes no key.
// Threading: the router's thread only; a request is answered in one uninterrupted step.

#ifndef ROUTER_SESSION_CLIENT_H
#define ROUTER_SESSION_CLIENT_H

#include "proto/router_peer.pb.h"
#include "router/rate_limiter.h"
#include "router/session.h"

namespace router {

class SessionHost;

class SessionClient final : public Session
{
    Q_OBJECT

public:
    SessionClient(base::TcpChannel* channel, SessionManager* parent);
    ~SessionClient() final;

    // The newest host session that announced |host_id|; null when none did.
    static SessionHost* findHost(const SessionManager* manager, HostId host_id);

protected:
    void onSessionReady() final {}
    void onSessionMessageReceived(const QByteArray& buffer) final;
    void onSessionMessageWritten(size_t /* pending */) final {}

private:
    void readConnectionRequest(const proto::router::ConnectionRequest& request);
    void readCheckHostStatus(const proto::router::CheckHostStatus& request);

    RateLimiter<int> connection_requests_;

    Q_DISABLE_COPY_MOVE(SessionClient)
};

} // namespace router

#endif // ROUTER_SESSION_CLIENT_H
