// The session object behind every client session window: owns the connection to the host (a
// direct channel, or a router controller that obtains a relayed one), the authentication timer
// and the reconnection, and routes the messages of channel 0 to its subclass. It reports its
// progress with sig_statusChanged and asks for its window with sig_showSessionWindow.
//
// Attempt: start() → (DIRECT) STARTED, HOST_CONNECTING → HOST_CONNECTED | HOST_DISCONNECTED
//                  → (RELAYED) STARTED, ROUTER_CONNECTING → ROUTER_CONNECTED
//                              [→ WAIT_FOR_HOST ...] → HOST_CONNECTED | ROUTER_ERROR
// A host newer than the client ends in VERSION_MISMATCH and the channel is never resumed.
// With the session state's auto-reconnect flag set, a lost host connection starts new attempts
// (STARTED is not repeated) for at most 300 s: direct ones every 5 s, relayed ones at once
// through the router, which then waits for the host. No session message reaches
// onSessionMessageReceived() before onSessionStarted() has run for that connection.
//
// Threading: created without a parent on the session thread and used only there, but for
// setSessionState(), which the window calls from its own thread before it asks (queued) for
// start(); the channel lives on the thread whose io_context it uses; statuses reach the window
// by queued connections.

#ifndef CLIENT_CLIENT_H
#define CLIENT_CLIENT_H

#include "base/net/tcp_channel.h"
#include "client/rate_meter.h"
#include "client/router_link.h"
#include "client/session_state.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVersionNumber>

#include <chrono>
#include <cstdint>
#include <memory>

class QTimer;

namespace base {
class ClientAuthenticator;
} // namespace base

namespace client {


class Client : public QObject
{
    Q_OBJECT

public:
    enum class Status
    {
        STARTED = 0,
        STOPPED = 1,
        ROUTER_CONNECTING = 2,
        ROUTER_CONNECTED = 3,
        ROUTER_ERROR = 4,             // Data: RouterController::Error.
        HOST_CONNECTING = 5,
        HOST_CONNECTED = 6,
        HOST_DISCONNECTED = 7,        // Data: base::TcpChannel::ErrorCode; none after a timeout.
        WAIT_FOR_ROUTER = 8,
        WAIT_FOR_ROUTER_TIMEOUT = 9,
        WAIT_FOR_HOST = 10,
        WAIT_FOR_HOST_TIMEOUT = 11,
        VERSION_MISMATCH = 12
    };
    Q_ENUM(Status)

    // The timers of the connection machinery; tests shorten them.
    struct Timeouts
    {
        std::chrono::milliseconds authentication{ 15000 };
        std::chrono::milliseconds reconnect{ 300000 };
        std::chrono::milliseconds retry{ 5000 };
        std::chrono::milliseconds router_poll = RouterController::kPollInterval;
    };

    explicit Client(QObject* parent = nullptr);
    ~Client() override;

    // Begins an attempt. Called (queued) by the window and again by the client itself when it
    // reconnects; a second call without a reconnection is refused with a log line.
    void start();

    // Installed by the window before start(), from the window's thread: the queued start()
    // orders the store before any use on the session thread.
    void setSessionState(std::shared_ptr<SessionState> session_state);

    void setTimeoutsForTesting(const Timeouts& timeouts);
    // Pretends another own version, to meet hosts newer or older than this build.
    void setVersionForTesting(const QVersionNumber& version) { own_version_ = version; }

    // The client's own version: a host with a newer major.minor.patch is refused.
    static QVersionNumber version();

Q_SIGNALS:
    void sig_statusChanged(client::Client::Status status, const QVariant& data = QVariant());
    void sig_showSessionWindow();
    // The host began serving the session: its first session message arrived, or the session
    // is one the host serves from its start (setSessionBegun). Emitted once a connection.
    void sig_sessionBegun();

protected:
    // The session channel is authenticated and the host's version accepted; send the opening
    // requests. Runs again after every successful automatic reconnection.
    virtual void onSessionStarted() = 0;
    // One complete message of channel 0.
    virtual void onSessionMessageReceived(const QByteArray& buffer) = 0;
    // A message of channel 0 was written; |pending| messages are still queued in the channel.
    virtual void onSessionMessageWritten(size_t pending) = 0;

    // Sends |buffer| on channel 0; logs and drops it without a channel. Session thread.
    void sendMessage(const QByteArray& buffer);
    // For a session that the host serves from the start although it may send nothing for a
    // long time (a chat): a close by the host then ends a session that had begun, it is not a
    // refusal. Called from onSessionStarted(). Session thread.
    void setSessionBegun();
    // The session channel, for holding back its messages (pause and resume, which run on the
    // channel's own thread); null without one. Session thread.
    base::TcpChannel* sessionChannel() const { return channel_.data(); }

    std::shared_ptr<SessionState> sessionState() const { return session_state_; }

    int64_t totalRx() const;
    int64_t totalTx() const;
    int32_t speedRx();
    int32_t speedTx();

private Q_SLOTS:
    void onTcpReady();
    void onTcpErrorOccurred(base::TcpChannel::ErrorCode error_code);
    void onTcpMessageReceived(uint8_t channel_id, const QByteArray& buffer);
    void onTcpMessageWritten(uint8_t channel_id, size_t pending);
    void onRouterConnected(const QVersionNumber& router_version);
    void onHostAwaiting();
    void onHostConnected();
    void onRouterErrorOccurred(const client::RouterController::Error& error);

private:
    enum class State
    {
        NOT_STARTED = 0,
        STARTED = 1,
        STOPPED = 2
    };

    bool isRelayed() const;
    void startAttempt();
    void onSessionAuthenticated();
    void connectChannelSignals(bool with_authenticated);
    void disposeAuthTimer();
    void disposeChannel();
    void disposeRouterController();
    void onAuthTimeout();
    void onReconnectTimeout();
    void onRetryTimeout();

    QTimer* reconnect_timer_;
    QTimer* retry_timer_;
    QTimer* auth_timer_ = nullptr;
    QPointer<RouterController> router_controller_;
    QPointer<base::TcpChannel> channel_;
    std::shared_ptr<SessionState> session_state_;
    State state_ = State::NOT_STARTED;
    bool is_connected_to_router_ = false;
    Timeouts timeouts_;
    QVersionNumber own_version_ = version();

    // Traffic of the current session channel: bytes of the messages received and handed to it
    // on channel 0, and their smoothed rates since the previous query.
    // How far the current connection has come (session thread only).
    SessionState::HostStage host_stage_ = SessionState::HostStage::CONNECTING;
    int64_t total_rx_ = 0;
    int64_t total_tx_ = 0;
    RateMeter speed_rx_{ RateMeter::Clock::time_point() };
    RateMeter speed_tx_{ RateMeter::Clock::time_point() };

    Q_DISABLE_COPY_MOVE(Client)
};

} // namespace client

Q_DECLARE_METATYPE(client::Client::Status)

#endif // CLIENT_CLIENT_H
