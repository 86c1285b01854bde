#include "base/net/relay_peer_manager.h"

#include "base/logging.h"
#include "base/net/relay_peer.h"
#include "base/net/tcp_channel.h"
#include "base/sequence_checker.h"

#include <QPointer>

namespace base {

RelayPeerManager::RelayPeerManager(QObject* parent)
    : QObject(parent)
{
    LOG(INFO) << "Ctor";
}

RelayPeerManager::~RelayPeerManager()
{
    LOG(INFO) << "Dtor";
    // Channels on this thread are children and go with the manager; those that live on the
    // application's I/O thread could not take a parent and are deleted on their own thread.
    for (TcpChannel* channel : std::as_const(channels_))
    {
        if (channel->parent() != this)
            channel->deleteLater();
    }
}

void RelayPeerManager::addConnectionOffer(const proto::router::ConnectionOffer& offer,
                                          Authenticator* authenticator)
{
    DCHECK_ON_OWN_THREAD(this);
    RelayPeer* peer = new RelayPeer(authenticator, this);
    connect(peer, &RelayPeer::sig_connectionError, this, &RelayPeerManager::onRelayConnectionError);
    connect(peer, &RelayPeer::sig_connectionReady, this, &RelayPeerManager::onRelayConnectionReady);
    pending_.append(peer);
    peer->start(offer);
}

QList<TcpChannel*> RelayPeerManager::takePendingConnections()
{
    DCHECK_ON_OWN_THREAD(this);
    QList<TcpChannel*> channels;
    channels.swap(channels_);
    for (TcpChannel* channel : channels)
        channel->setParent(nullptr);
    return channels;
}

void RelayPeerManager::onRelayConnectionReady()
{
    QPointer<RelayPeerManager> self(this);
    // A slot may add offers while this runs; walk a copy.
    const QList<RelayPeer*> peers = pending_;
    for (RelayPeer* peer : peers)
    {
        TcpChannel* channel = peer->takeChannel();
        if (!channel)
            continue;
        // A channel moved to another thread cannot take a parent here; it is tracked in the list.
        if (channel->thread() == thread())
            channel->setParent(this);
        channels_.append(channel);
        Q_EMIT sig_newPeerConnected();
        if (!self)
            return;
    }
    onRelayConnectionError();
}

void RelayPeerManager::onRelayConnectionError()
{
    for (auto it = pending_.begin(); it != pending_.end();)
    {
        if ((*it)->isFinished())
        {
            (*it)->deleteLater();
            it = pending_.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

} // namespace base
