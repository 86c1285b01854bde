// The router's session of a host: gives the host its numeric ID (a new one with a fresh
// 512-byte key, or the existing one for the key it presents), keeps the IDs it announced so
// clients can find it, and carries connection offers to it. A newer session that announces
// one of the same IDs closes the older one, so the most recent connection of a host wins.
// Threading: the router's thread only.

#ifndef ROUTER_SESSION_HOST_H
#define ROUTER_SESSION_HOST_H

#include "proto/router_peer.pb.h"
#include "router/session.h"

#include <QList>

namespace router {

class SessionHost final : public Session
{
    Q_OBJECT

public:
    SessionHost(base::TcpChannel* channel, SessionManager* parent);
    ~SessionHost() final;

    static constexpr int kHostKeySize = 512;
    // A host session carries a few hosts: it holds at most this many IDs and gets at most this
    // many new ones over its life.
    static constexpr int kMaxHostIds = 16;

    const QList<HostId>& hostIdList() const { return host_id_list_; }
    bool hasHostId(HostId host_id) const { return host_id_list_.contains(host_id); }
    void sendConnectionOffer(const proto::router::ConnectionOffer& offer);

protected:
    void onSessionReady() final {}
    void onSessionMessageReceived(const QByteArray& buffer) final;
    void onSessionMessageWritten(size_t /* pending */) final {}

private:
    void readHostIdRequest(const proto::router::HostIdRequest& request);
    void readResetHostId(const proto::router::ResetHostId& reset);
    void dropPreviousConnections();

    QList<HostId> host_id_list_;
    int new_ids_ = 0;

    Q_DISABLE_COPY_MOVE(SessionHost)
};

} // namespace router

#endif // ROUTER_SESSION_HOST_H
