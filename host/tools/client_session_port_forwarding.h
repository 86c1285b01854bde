// The host's side of a port-forwarding session: the client names a TCP host and port as seen
// from this computer; the session resolves and connects to it, reports success, and once the
// client says start, relays bytes both ways between that connection and the session channel.
// Any failure ends the whole session (the client learns of it by its channel closing); there
// is no reconnection and only one target per session.
//
// A forwarded connection carries the rights of the client's account, not those of the service
// that opens it: a target that resolves to one of the service's own listening ports on any
// address of this machine is refused, and the socket that connects is registered as a
// forwarding socket (bound to its port before it connects), which every server of the service
// refuses (see base/net/own_sockets.h).
//
// Each way is held back by the side that cannot keep up, through TCP: while more client bytes
// wait for the target than kPauseQueuedBytes the session takes nothing more from its channel,
// and while more messages wait in the channel than kMaxPendingMessages it reads nothing more
// from the target. A slow target or a slow client thus slows the other end instead of filling
// the service's memory. While the client is held back its channel's keep-alive gives no verdict;
// the session itself ends when the target then takes nothing for kMaxTargetStall ("The target
// does not read"). Writes to the target go out as far as it takes them, so any progress counts.
//
// The protocol has no message for the end of a stream, so the end of either stream ends the
// session, but only after what came before it: when the target ends its stream (or fails
// after sending), everything read from it goes to the client and the channel closes after it
// (base::TcpChannel::closeAfterWrites); when the client's channel ends, everything the client
// sent is written to the target, the target's sending side is shut and the session waits for
// the target to close (reading and dropping what it still sends, for a socket closed with
// unread bytes resets the connection and loses what the target has not yet read), bounded by
// kMaxTargetStall without progress. Nothing further can reach the other side in either case.
//
// States: DISCONNECTED -> RESOLVING (request) -> CONNECTING (resolved) -> CONNECTED (result
// sent); any error -> DISCONNECTED and the session stops.
//
// Threading: lives on its session's thread; the socket and resolver use that thread's
// io_context (made when the session starts, after it has moved there). Completions hold a
// shared handle that is emptied when the forwarding ends, so late ones do nothing.

#ifndef HOST_TOOLS_CLIENT_SESSION_PORT_FORWARDING_H
#define HOST_TOOLS_CLIENT_SESSION_PORT_FORWARDING_H

#include "base/serializer.h"
#include "base/source_location.h"
#include "host/client_session.h"
#include "proto/port_forwarding.pb.h"

#include <asio/ip/tcp.hpp>

class QTimer;

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host {

class ClientSessionPortForwarding final : public ClientSession
{
    Q_OBJECT

public:
    enum class ForwardingState
    {
        DISCONNECTED = 0,
        RESOLVING = 1,
        CONNECTING = 2,
        CONNECTED = 3
    };
    Q_ENUM(ForwardingState)

    explicit ClientSessionPortForwarding(base::TcpChannel* channel);
    ~ClientSessionPortForwarding() final;

    // Bytes read from the target in one system call; they go to the client in messages of at
    // most kMaxDataSize bytes each.
    static constexpr size_t kReadBufferSize = 64 * 1024;
    // The largest piece of the stream one data message carries.
    static constexpr size_t kMaxDataSize = 8192;
    // Queued client pieces written to the target in one system call, at most.
    static constexpr size_t kMaxGatherChunks = 64;
    // Client bytes waiting for the target past which nothing more is taken from the channel.
    static constexpr size_t kPauseQueuedBytes = 2 * 1024 * 1024;
    // Client bytes that may wait for the target at all: past this the session ends. Only a
    // message far larger than the stream's pieces can pass kPauseQueuedBytes by that much.
    static constexpr size_t kMaxQueuedBytes = 16 * 1024 * 1024;
    // Messages queued for the client past which nothing more is read from the target.
    static constexpr size_t kMaxPendingMessages = 256;
    // While the client is held back, the longest the target may take nothing at all; then the
    // session ends. A target that keeps reading, however slowly, keeps its tunnel.
    static constexpr std::chrono::milliseconds kMaxTargetStall{ 60000 };
    // Replaces kMaxTargetStall for sessions created from now on.
    static void setMaxTargetStallForTesting(std::chrono::milliseconds stall)
    {
        max_target_stall_ms_ = stall.count();
    }

protected:
    void onStarted() final;
    void onReceived(const QByteArray& buffer) final;
    void onChannelEnded(base::TcpChannel::ErrorCode error_code) final;

private:
    friend struct ClientSessionPortForwardingFuzzAccess;
    using Handle = std::shared_ptr<ClientSessionPortForwarding*>;

    void onRequest(const proto::port_forwarding::Request& request);
    void onResolved(const std::error_code& error_code,
                    const asio::ip::tcp::resolver::results_type& endpoints);
    // Connects to the next resolved address; ends the session when none is left.
    void connectNext();
    void onConnected(const std::error_code& error_code, const asio::ip::tcp::endpoint& endpoint);
    // True (after logging why) when |endpoint| is one of this service's own listeners.
    static bool isRefusedTarget(const asio::ip::tcp::endpoint& endpoint);
    void releaseForwardingPort();
    void onRead(const std::error_code& error_code, size_t bytes_transferred);
    void onWrite(const std::error_code& error_code, size_t bytes_transferred);
    void doRead();
    void doWrite();
    void onMessageWritten(size_t pending);
    void onErrorOccurred(const base::SourceLocation& location);
    // Makes the socket and the resolver on the current thread's io_context, once.
    void ensureSocket();
    void sendToClient();
    // Holds the client back (|paused|) or lets it go on, watching the target meanwhile.
    void setChannelPaused(bool paused);
    void onStallTimer();
    // The target's stream has ended: the channel closes after what is queued for the client.
    void endAfterTarget();
    // The client's end is written: shut the target's sending side and wait for its close.
    void shutdownTarget();
    // The target has closed (or failed) after the client's end: the session finishes.
    void finishAfterTarget();

    ForwardingState state_ = ForwardingState::DISCONNECTED;
    bool result_sent_ = false;
    bool forwarding_started_ = false;
    bool ended_ = false;
    // The target's stream ended; the channel is closing after what was read from it.
    bool target_ended_ = false;
    // The client's channel ended; what it sent still goes to the target.
    bool client_ended_ = false;
    // The target's sending side is shut (after |client_ended_| and the last write).
    bool target_shut_ = false;
    // No read from the target is outstanding because the channel has too much queued.
    bool target_reading_paused_ = false;
    // The channel was paused because too much waits for the target.
    bool channel_paused_ = false;
    // The channel has been paused at least once (logged once).
    bool client_held_back_ = false;
    // Runs while the channel is paused; each write to the target that takes something restarts it.
    QTimer* stall_timer_ = nullptr;
    static inline std::atomic<int64_t> max_target_stall_ms_{ kMaxTargetStall.count() };

    std::optional<asio::ip::tcp::socket> socket_;
    // The resolved addresses of the target, tried in order.
    std::vector<asio::ip::tcp::endpoint> endpoints_;
    size_t next_endpoint_ = 0;
    std::error_code last_connect_error_;
    // The port of |socket_| while it counts as a forwarding socket of this process; 0 otherwise.
    uint16_t forwarding_port_ = 0;
    std::optional<asio::ip::tcp::resolver> resolver_;
    Handle handle_;

    proto::port_forwarding::ClientToHost incoming_message_;
    proto::port_forwarding::HostToClient outgoing_message_;
    base::Serializer serializer_;

    // The client's chunks in arrival order; the first |chunks_in_flight_| are being written.
    std::deque<std::string> write_queue_;
    size_t chunks_in_flight_ = 0;
    // Bytes in |write_queue_|, at most kMaxQueuedBytes.
    size_t queued_bytes_ = 0;
    std::array<char, kReadBufferSize> read_buffer_;

    Q_DISABLE_COPY_MOVE(ClientSessionPortForwarding)
};

} // namespace host

#endif // HOST_TOOLS_CLIENT_SESSION_PORT_FORWARDING_H
