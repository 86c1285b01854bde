// The router's session of a relay: takes the relay's supply of one-time keys into the key pool
// under this session's id, remembers where peers reach the relay and its last statistics, and
// carries key-use notices and disconnect requests to it. Its keys leave the pool when the
// session is destroyed.
// Threading: the router's thread only.

#ifndef ROUTER_SESSION_RELAY_H
#define ROUTER_SESSION_RELAY_H

#include "proto/router_admin.pb.h"
#include "proto/router_relay.pb.h"
#include "router/session.h"

#include <QByteArray>

#include <optional>

namespace router {

class SessionRelay final : public Session
{
    Q_OBJECT

public:
    struct PeerData
    {
        QByteArray host;
        uint16_t port = 0;
    };

    SessionRelay(base::TcpChannel* channel, SessionManager* parent);
    ~SessionRelay() final;

    // Absent until the relay has sent its first key pool.
    const std::optional<PeerData>& peerData() const { return peer_data_; }
    // Absent until the relay has sent statistics.
    const std::optional<proto::router::RelayStat>& relayStat() const { return relay_stat_; }

    void sendKeyUsed(uint32_t key_id);
    void sendPeerConnectionRequest(const proto::router::PeerConnectionRequest& request);

protected:
    void onSessionReady() final {}
    void onSessionMessageReceived(const QByteArray& buffer) final;
    void onSessionMessageWritten(size_t /* pending */) final {}

private:
    std::optional<PeerData> peer_data_;
    std::optional<proto::router::RelayStat> relay_stat_;
    proto::router::RelayToRouter incoming_message_;
    proto::router::RouterToRelay outgoing_message_;

    Q_DISABLE_COPY_MOVE(SessionRelay)
};

} // namespace router

#endif // ROUTER_SESSION_RELAY_H
