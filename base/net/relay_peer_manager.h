// Keeps the relay peers of the host's router link: one RelayPeer per connection offer, and the
// channels of those that authenticated, oldest first, until the link takes them.
// Threading: lives on the constructing thread, like its peers. Ready channels may live on the
// application's I/O thread; whatever the manager still holds goes with it.

#ifndef BASE_NET_RELAY_PEER_MANAGER_H
#define BASE_NET_RELAY_PEER_MANAGER_H

#include "proto/router_peer.pb.h"

#include <QList>
#include <QObject>

namespace base {

class Authenticator;
class RelayPeer;
class TcpChannel;

class RelayPeerManager final : public QObject
{
    Q_OBJECT

public:
    explicit RelayPeerManager(QObject* parent = nullptr);
    ~RelayPeerManager() final;

    // Starts a peer for |offer|; takes |authenticator| over.
    void addConnectionOffer(const proto::router::ConnectionOffer& offer,
                            Authenticator* authenticator);

    // Every ready channel, oldest first, without a parent; the list is emptied.
    QList<TcpChannel*> takePendingConnections();

Q_SIGNALS:
    // Once per channel that became ready.
    void sig_newPeerConnected();

private Q_SLOTS:
    void onRelayConnectionReady();
    void onRelayConnectionError();

private:
    QList<RelayPeer*> pending_;
    QList<TcpChannel*> channels_;

    Q_DISABLE_COPY_MOVE(RelayPeerManager)
};

} // namespace base

#endif // BASE_NET_RELAY_PEER_MANAGER_H
