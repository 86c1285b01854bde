// The client's side of the router for one relayed connection attempt: logs in to the router as
// a client peer (SRP), asks for a connection to a host ID, waits and polls while the host is
// offline when asked to, and hands the router's offer to a relay peer that reaches the relay and
// authenticates with the host through it. The client takes the authenticated host channel and
// deletes the controller, which closes the router connection. One controller per attempt.
//
// States: idle → logging in → requested → (waiting ⇄ requested) → relaying → handed over;
// any error ends it (sig_errorOccurred once per failure).
// Threading: lives on the client's session thread; its channels live on the thread whose
// io_context they use (the GUI application's I/O thread when the session thread has none).

#ifndef CLIENT_ROUTER_LINK_H
#define CLIENT_ROUTER_LINK_H

#include "base/net/tcp_channel.h"
#include "client/config.h"

#include <QObject>
#include <QPointer>
#include <QVersionNumber>

#include <chrono>
#include <cstdint>
#include <memory>

class QTimer;

namespace base {
class ClientAuthenticator;
class RelayPeer;
} // namespace base

namespace proto::router {
class PeerToRouter;
} // namespace proto::router

namespace client {

class RouterController final : public QObject
{
    Q_OBJECT

public:
    enum class ErrorType
    {
        NETWORK = 0,  // |code| is a base::TcpChannel::ErrorCode.
        ROUTER = 1    // |code| is an ErrorCode.
    };
    Q_ENUM(ErrorType)

    enum class ErrorCode
    {
        SUCCESS = 0,
        UNKNOWN_ERROR = 1,
        PEER_NOT_FOUND = 2,
        ACCESS_DENIED = 3,
        KEY_POOL_EMPTY = 4,
        RELAY_ERROR = 5
    };
    Q_ENUM(ErrorCode)

    struct Error
    {
        ErrorType type = ErrorType::NETWORK;
        int32_t code = 0;
        // With RELAY_ERROR: the base::TcpChannel::ErrorCode with which the key exchange with the
        // host through the relay failed (ACCESS_DENIED: the host refused the credentials); -1
        // when the relay itself failed.
        int32_t host_code = -1;

        bool operator==(const Error& other) const = default;
    };

    RouterController(const RouterConfig& router_config, QObject* parent = nullptr);
    ~RouterController() final;

    // Starts the attempt. Takes |authenticator| over (for the host connection); one given
    // earlier is deleted.
    void connectTo(uint64_t host_id, base::ClientAuthenticator* authenticator,
                   bool wait_for_host);

    // After sig_hostConnected: the authenticated host channel, without a parent; the caller owns
    // it. Null before that or once taken.
    base::TcpChannel* takeChannel();

    // Interval between host-status requests while the host is awaited.
    static constexpr std::chrono::milliseconds kPollInterval{ 5000 };
    void setPollIntervalForTesting(std::chrono::milliseconds interval) { poll_interval_ = interval; }

Q_SIGNALS:
    void sig_routerConnected(const QVersionNumber& version);
    void sig_hostAwaiting();
    void sig_hostConnected();
    void sig_errorOccurred(const client::RouterController::Error& error);

private Q_SLOTS:
    void onTcpReady();
    void onTcpErrorOccurred(base::TcpChannel::ErrorCode error_code);
    void onTcpMessageReceived(uint8_t channel_id, const QByteArray& buffer);
    void onRelayConnectionReady();
    void onRelayConnectionError();

private:
    void sendConnectionRequest();
    void sendHostStatusRequest();
    void waitForHost();
    void sendToRouter(const proto::router::PeerToRouter& message);

    QPointer<base::TcpChannel> router_channel_;
    QTimer* poll_timer_;
    QPointer<base::RelayPeer> relay_peer_;
    const RouterConfig router_config_;
    std::chrono::milliseconds poll_interval_ = kPollInterval;
    uint64_t host_id_ = 0;
    bool wait_for_host_ = false;
    std::unique_ptr<base::ClientAuthenticator> host_authenticator_;
    std::unique_ptr<base::TcpChannel, void (*)(base::TcpChannel*)> host_channel_;

    Q_DISABLE_COPY_MOVE(RouterController)
};

} // namespace client

Q_DECLARE_METATYPE(client::RouterController::Error)

#endif // CLIENT_ROUTER_LINK_H
