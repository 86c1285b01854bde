// The router's session of an administration console: lists the live sessions, disconnects one,
// lists, adds, modifies and removes router accounts, and forwards a peer-disconnect request to
// a relay. Each request that needs the database opens it for that request only. The session list
// always fits one message: a relay's oversized statistics are left out, and so are the sessions
// past the list's budget.
// Threading: the router's thread only.

#ifndef ROUTER_SESSION_ADMIN_H
#define ROUTER_SESSION_ADMIN_H

#include "proto/router_admin.pb.h"
#include "router/session.h"

#include <functional>

namespace router {

class SessionAdmin final : public Session
{
    Q_OBJECT

public:
    SessionAdmin(base::TcpChannel* channel, SessionManager* parent);
    ~SessionAdmin() final;

    // The session list fits one frame with room to spare; one session's data gets a share.
    static constexpr size_t kMaxSessionListBytes = 6 * 1024 * 1024;
    static constexpr size_t kMaxSessionDataBytes = 256 * 1024;

protected:
    void onSessionReady() final {}
    void onSessionMessageReceived(const QByteArray& buffer) final;
    void onSessionMessageWritten(size_t /* pending */) final {}

private:
    void readSessionListRequest();
    void readSessionRequest(const proto::router::SessionRequest& request);
    void readUserListRequest();
    void readUserRequest(const proto::router::UserRequest& request);
    void readPeerConnectionRequest(const proto::router::PeerConnectionRequest& request);
    proto::router::UserResult::ErrorCode addUser(const proto::router::User& user);
    proto::router::UserResult::ErrorCode modifyUser(const proto::router::User& user);
    proto::router::UserResult::ErrorCode removeUser(int64_t entry_id);
    // Checks the account |user| and stores it with |store| into a database opened for it; the
    // add and modify requests differ only in |store|.
    proto::router::UserResult::ErrorCode storeUser(
        const proto::router::User& user, const std::function<bool(Database*, const base::User&)>& store);

    Q_DISABLE_COPY_MOVE(SessionAdmin)
};

} // namespace router

#endif // ROUTER_SESSION_ADMIN_H
