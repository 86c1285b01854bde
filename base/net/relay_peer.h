// One side of a connection that meets its peer through a relay. Started with the router's
// ConnectionOffer, it connects to the relay, writes the hand-over message (a 4-byte big-endian
// length, then a PeerToRelay body that proves which offer it belongs to), then turns the same
// socket into a TcpChannel and runs the key exchange with the other side through it. The
// client's router link runs one per attempt; the host's keeps them in a RelayPeerManager.
//
// Emits exactly one of sig_connectionReady (take the channel with takeChannel()) or
// sig_connectionError, after which isFinished() is true. A peer is started once.
// Threading: lives on the constructing thread and is used and destroyed there. Its socket runs on
// the io_context of that thread, or of the application's I/O thread when the constructing thread
// has no asio dispatcher; completions on another thread are passed back to the peer's own thread
// and dropped once the peer is gone.

#ifndef BASE_NET_RELAY_PEER_H
#define BASE_NET_RELAY_PEER_H

#include "base/net/bound_completion.h"
#include "base/net/tcp_channel.h"
#include "base/peer/hand_over_frame.h"
#include "base/source_location.h"
#include "proto/router_peer.pb.h"

#include <QByteArray>
#include <QObject>

#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QThread;

namespace base {

class Authenticator;

class RelayPeer final : public QObject
{
    Q_OBJECT

public:
    // Takes |authenticator| over (client side: a ClientAuthenticator; host side: a
    // ServerAuthenticator).
    RelayPeer(Authenticator* authenticator, QObject* parent = nullptr);
    ~RelayPeer() final;

    // The owner connects both signals first.
    void start(const proto::router::ConnectionOffer& offer);

    // The channel made by the hand-over, with its parent cleared; null before it, or once taken.
    TcpChannel* takeChannel();
    bool isFinished() const { return finished_; }
    // After sig_connectionError: how the channel with the other side ended when the relay was
    // reached and the key exchange through it failed (ACCESS_DENIED: the credentials were
    // refused); nullopt when the relay itself was not reached or refused the hand-over.
    std::optional<TcpChannel::ErrorCode> channelError() const { return channel_error_; }

    // The hand-over body for |key| and |secret|: PeerToRelay with the key id, a fresh X25519
    // public key and the secret sealed under their shared key. Empty on failure.
    static QByteArray authenticationMessage(const proto::router::RelayKey& key,
                                            const std::string& secret);

Q_SIGNALS:
    void sig_connectionReady();
    void sig_connectionError();

private:
    void onResolved(const std::error_code& error_code,
                    const asio::ip::tcp::resolver::results_type& endpoints);
    void onConnected(const std::error_code& error_code, const asio::ip::tcp::endpoint& endpoint);
    void onLengthWritten(const std::error_code& error_code, size_t bytes_transferred);
    void onMessageWritten(const std::error_code& error_code, size_t bytes_transferred);
    void onHandOver(asio::ip::tcp::socket socket, Authenticator* authenticator, uint64_t host_id);
    void onChannelAuthenticated();
    void onChannelError(TcpChannel::ErrorCode error_code);
    void onErrorOccurred(const SourceLocation& location, const std::error_code& error_code);

    Authenticator* authenticator_;
    proto::router::ConnectionOffer offer_;
    bool finished_ = false;
    std::optional<TcpChannel::ErrorCode> channel_error_;
    uint8_t length_[HandOverFrame::kPrefixSize] = {};
    QByteArray message_;
    asio::io_context& io_context_;
    // Shared so that the destructor can leave closing them to the io_context's own thread.
    std::shared_ptr<asio::ip::tcp::socket> socket_;
    std::shared_ptr<asio::ip::tcp::resolver> resolver_;
    TcpChannel* channel_ = nullptr;

    // Shared with every outstanding completion (see bindCompletion()); each also keeps the
    // socket and the resolver, which composed operations use until their completion has run.
    std::shared_ptr<Liveness<RelayPeer>> liveness_;

    Q_DISABLE_COPY_MOVE(RelayPeer)
};

} // namespace base

#endif // BASE_NET_RELAY_PEER_H
