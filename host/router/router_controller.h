// The host's permanent link to a router. Over one anonymously authenticated channel it obtains
// the host's numeric ID (and the host key with which it asks for the same ID at later
// connections), receives the router's connection offers and, for each offer, connects to the
// named relay and authenticates the client waiting there. Authenticated relayed channels are
// queued for the host server.
//
// When the link breaks it reconnects after 2, 5 and 10 seconds and then every 30 seconds for as
// long as the controller exists, so a host comes back by ID after an outage of any length.
// Likewise, while connected it never stays without an ID: a refused ID request (the router's
// limit on new IDs per network, say) is asked again on the same schedule, and so is one that
// has had no answer for kHostIdAnswerSeconds.
//
// Threading: the controller, its channel and the relay peers live on the thread that creates it
// (the server's), which runs a base::AsioEventDispatcher. The channel's signals are delivered
// queued, so no slot runs inside the channel's own call.

#ifndef HOST_ROUTER_ROUTER_CONTROLLER_H
#define HOST_ROUTER_ROUTER_CONTROLLER_H

#include "base/net/tcp_channel.h"
#include "base/proto_helpers.h"
#include "proto/internal_ui.pb.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

class QTimer;

namespace proto::router {
class PeerToRouter;
} // namespace proto::router

namespace base {
class RelayPeerManager;
class UserListBase;
} // namespace base

namespace host {

class RouterController final : public QObject
{
    Q_OBJECT

public:
    explicit RouterController(QObject* parent = nullptr);
    ~RouterController() final;

    void setRouterAddress(const QString& address) { router_address_ = address; }
    const QString& routerAddress() const { return router_address_; }
    void setRouterPort(uint16_t port) { router_port_ = port; }
    uint16_t routerPort() const { return router_port_; }
    void setRouterPublicKey(const QByteArray& key) { router_public_key_ = key; }
    const QByteArray& routerPublicKey() const { return router_public_key_; }

    void setUserList(std::shared_ptr<const base::UserListBase> user_list);
    void setPasswordMode(int password_mode);
    // Whether relayed logins from now on tell their clients that nobody is logged on here.
    void setNobodyLoggedOn(bool nobody) { nobody_logged_on_ = nobody; }

    base::HostId hostId() const { return host_id_; }
    const proto::internal::RouterState& routerState() const { return router_state_; }
    // Sets the state record (router address and port included) and reports it.
    void routerStateChanged(proto::internal::RouterState::State state);

    bool hasPendingConnections() const { return !pending_connections_.isEmpty(); }
    // The oldest authenticated relayed channel, its parent cleared; null when none waits.
    base::TcpChannel* nextPendingConnection();

    // The wait before reconnect attempt |retry_count| + 1, in seconds.
    static int reconnectDelaySeconds(int retry_count);
    // How long an ID request may go unanswered before it is asked again, in seconds.
    static constexpr int kHostIdAnswerSeconds = 60;
    // Tests shorten the reconnect and re-ask waits: one scheduled second lasts |unit|.
    void setReconnectTimeUnitForTesting(std::chrono::milliseconds unit) { time_unit_ = unit; }

public Q_SLOTS:
    void connectToRouter();

Q_SIGNALS:
    void sig_routerStateChanged(const proto::internal::RouterState& router_state);
    void sig_hostIdAssigned(base::HostId host_id);
    void sig_clientConnected();

private Q_SLOTS:
    void onTcpReady();
    void onTcpErrorOccurred(base::TcpChannel::ErrorCode error_code);
    void onTcpMessageReceived(uint8_t channel_id, const QByteArray& buffer);
    void onNewPeerConnected();

private:
    void delayedConnectToRouter();
    void hostIdRequest();
    void sendHostIdRequest(const proto::router::PeerToRouter& message);
    // Asks for the ID again after the next wait of the schedule.
    void retryHostIdRequest();
    void dropChannel();

    QPointer<base::TcpChannel> tcp_channel_;
    QPointer<base::RelayPeerManager> peer_manager_;
    QPointer<QTimer> reconnect_timer_;
    // Runs while an ID request waits for its answer or to be asked again.
    QPointer<QTimer> host_id_timer_;
    QString router_address_;
    uint16_t router_port_ = 0;
    QByteArray router_public_key_;
    std::shared_ptr<const base::UserListBase> user_list_;
    int password_mode_ = 0;
    bool nobody_logged_on_ = false;
    base::HostId host_id_ = 0;
    proto::internal::RouterState router_state_;
    QList<base::TcpChannel*> pending_connections_;
    int retry_count_ = 0;
    int host_id_retry_count_ = 0;
    std::chrono::milliseconds time_unit_{ 1000 };

    Q_DISABLE_COPY_MOVE(RouterController)
};

} // namespace host

#endif // HOST_ROUTER_ROUTER_CONTROLLER_H
