// The one connection object of every network peer: owns a TCP socket, runs the key exchange
// through an owned authenticator, then seals every message with the keys the authenticator
// produced, frames it (see TcpFrame) and keeps the link alive with pings. Clients construct it
// with a ClientAuthenticator and call connectTo(); TcpServer and RelayPeer wrap an already
// connected socket and call doAuthentication().
//
// After sig_authenticated the owner reads the peer's identity, calls resume() to start receiving
// and sends with send(). On an error the channel closes its socket and then emits
// sig_errorOccurred exactly once; nothing is delivered afterwards and it never reconnects.
//
// Writing: after authentication a message is framed and sealed as soon as it is queued while
// a write is in flight, and several sealed frames leave in one write, so sealing overlaps the
// socket. Before authentication each handshake message is sealed only when the previous one
// has been written and the authenticator told, so a key switch applies to exactly the
// messages that follow it. Frames leave in the order they were queued. The pending count
// (pendingMessages(), sig_messageWritten) counts every queued entry whose bytes have not all
// reached the socket, framed and gathered ones included.
//
// Reading: one system call takes up to kReadAheadSize bytes beyond the field being read (a
// large payload is read straight into place); frames are taken from there one by one, and a
// paused channel or one waiting for its authenticator takes none until it goes on.
//
// Memory a peer can make the channel hold is capped: unsent pongs (kMaxPongBytes), the whole
// write queue before authentication (kMaxPreAuthQueueBytes) and, far above anything flow
// control lets build up, the write queue after it (kMaxQueueBytes). Before authentication an
// incoming frame is at most kMaxPreAuthMessageSize and its buffer grows with the bytes that came,
// so a peer that announces much and sends little holds a few KiB. Passing a cap ends the
// connection with INVALID_PROTOCOL.
//
// Threading: the channel lives on its QObject thread; its socket completes on the io_context of
// the thread that constructed it (usually the same thread). Completions that run elsewhere are
// re-posted to the channel's thread. An authenticated channel moved to another thread with an
// asio dispatcher takes its socket over to that thread's io_context at resume() when nothing is
// in flight (or once the write in flight completes, reading starting then), so that its reads and
// writes complete where it lives instead of costing a hop each. send() may be called from any
// thread; everything else only from the channel's thread. The authenticator is told about
// written messages synchronously, so its key switch takes effect before any later frame is
// opened.
//
// The pieces: TcpWriteQueue holds the unframed entries and the caps, TcpFrameWriter seals and
// gathers them into batches, TcpMessageReader takes frames apart and opens them, TcpKeepAlive
// keeps the ping books and the timer and decides at each tick. The channel keeps the socket, connect, the
// authentication hand-off, the read loop and the moves between threads.

#ifndef BASE_NET_TCP_CHANNEL_H
#define BASE_NET_TCP_CHANNEL_H

#include "base/net/bound_completion.h"
#include "base/net/tcp_frame_writer.h"
#include "base/net/tcp_keep_alive.h"
#include "base/net/tcp_message_reader.h"
#include "base/net/tcp_write_queue.h"
#include "base/source_location.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVersionNumber>

#include <asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

class QThread;
class QTimer;

namespace base {

class Authenticator;

class TcpChannel final : public QObject
{
    Q_OBJECT

public:
    enum class ErrorCode
    {
        UNKNOWN = 0,
        SUCCESS = 1,
        INVALID_PROTOCOL = 2,
        ACCESS_DENIED = 3,
        CRYPTO_ERROR = 4,
        SESSION_DENIED = 5,
        VERSION_ERROR = 6,
        NETWORK_ERROR = 7,
        CONNECTION_REFUSED = 8,
        REMOTE_HOST_CLOSED = 9,
        SPECIFIED_HOST_NOT_FOUND = 10,
        SOCKET_TIMEOUT = 11,
        ADDRESS_IN_USE = 12,
        ADDRESS_NOT_AVAILABLE = 13
    };
    Q_ENUM(ErrorCode)

    enum class ReadState
    {
        IDLE = 0,
        READ_SIZE = 1,
        READ_SERVICE_HEADER = 2,
        READ_SERVICE_DATA = 3,
        READ_USER_DATA = 4,
        PENDING = 5
    };

    using WriteTask = TcpWriteQueue::Task;
    // What the keep-alive timer does at a tick.
    using KeepAliveAction = TcpKeepAlive::Action;

    // Outgoing channel; takes |authenticator| over (may be null, which fails the handshake).
    explicit TcpChannel(Authenticator* authenticator, QObject* parent = nullptr);
    // Accepted channel around an already connected |socket|; takes both over.
    TcpChannel(asio::ip::tcp::socket&& socket, Authenticator* authenticator);
    ~TcpChannel() final;

    // Resolves |address| and connects. Does nothing on an accepted channel and after a failure.
    void connectTo(const QString& address, uint16_t port);
    // Starts the handshake; called internally after an outgoing connect.
    void doAuthentication();
    // Starts (or continues) delivering messages after authentication.
    void resume();
    // Stops delivering messages until resume(): the message being delivered is the last one,
    // and reading stops at the next one, so the peer's sending is held back by TCP. While the
    // owner holds the channel back so, the keep-alive gives no verdict (the peer's pongs wait
    // unread behind what it sent; the owner bounds how long it holds back) and pings the peer
    // twice per interval, so that the peer hears from this end although its pongs come late.
    void pause();
    // Thread-safe. |buffer| must not be empty.
    void send(uint8_t channel_id, const QByteArray& buffer);
    // Ends the connection after what is queued, for a peer that must read every byte: the
    // messages queued so far go out, then the sending side is shut, so the peer reads them and
    // then the end of the stream. Nothing sent afterwards leaves (pongs included) and nothing
    // that comes is delivered; the channel reads on, paused or not, until the peer closes too,
    // because closing a socket with unread bytes resets the connection and throws away what the
    // peer has not read yet. The end is then reported as any end (REMOTE_HOST_CLOSED for the
    // peer's close). A peer that sends nothing at all for two keep-alive intervals meanwhile
    // (a live one pings) ends it with SOCKET_TIMEOUT. Call on the channel's thread.
    void closeAfterWrites();
    bool isClosing() const { return closing_; }

    // Entries waiting in the write queue, including the one being written (user messages and
    // keep-alives alike). Call on the channel's thread.
    size_t pendingMessages() const;

    // Dotted form for IPv4 peers, also on a dual-stack socket; empty when not connected.
    QString peerAddress() const;
    // Both ends of the connection as the socket reports them; false when not connected.
    bool endpoints(asio::ip::tcp::endpoint* local, asio::ip::tcp::endpoint* peer) const;
    bool setReadBufferSize();
    bool setWriteBufferSize();

    bool isConnected() const { return connected_; }
    bool isAuthenticated() const { return authenticated_; }
    bool isPaused() const { return paused_; }
    // Handshake messages read whole so far: how far an unauthenticated peer has come.
    int handshakeMessagesReceived() const { return handshake_messages_; }
    // Until authentication, |handler| hears the capacity in bytes of the incoming frame buffer
    // each time it changes (see TcpFrameReader::setCapacityHandler).
    void setHandshakeBufferHandler(std::function<void(size_t)> handler)
    {
        reader_.frames().setCapacityHandler(std::move(handler));
    }
    const QVersionNumber& peerVersion() const { return peer_version_; }
    // With the revision (see Authenticator::peerFullVersion).
    const QVersionNumber& peerFullVersion() const { return peer_full_version_; }
    const QString& peerUserName() const { return peer_user_name_; }
    uint32_t peerSessionType() const { return peer_session_type_; }
    const QString& peerOsName() const { return peer_os_name_; }
    const QString& peerComputerName() const { return peer_computer_name_; }
    const QString& peerDisplayName() const { return peer_display_name_; }
    const QString& peerArch() const { return peer_arch_; }
    // The host said at the login that nobody is logged on at its console.
    bool peerHasNobodyLoggedOn() const { return peer_nobody_logged_on_; }

    // The host this connection serves (set by the relay peer from the offer); 0 when unknown.
    void setHostId(uint64_t host_id) { host_id_ = host_id; }
    uint64_t hostId() const { return host_id_; }

    // Socket errors mapped to the channel's codes (end of stream and EPIPE count as the peer
    // closing the connection).
    static ErrorCode errorCodeFromAsio(const std::error_code& error_code);

    // The keep-alive decision at a tick. |pong_received| is the keep-alive state; times are
    // steady-clock nanoseconds, 0 meaning never.
    static KeepAliveAction keepAliveAction(bool pong_received, int64_t now_ns,
                                           int64_t last_tick_ns, int64_t last_read_ns,
                                           std::chrono::milliseconds interval)
    {
        return TcpKeepAlive::action(pong_received, now_ns, last_tick_ns, last_read_ns, interval);
    }

    // Replaces the 30-second keep-alive period (and scales the sleep detection with it).
    // Call before the channel connects.
    void setKeepAliveIntervalForTesting(std::chrono::milliseconds interval);
    // The same for every channel constructed from now on (those that servers create included).
    static void setDefaultKeepAliveIntervalForTesting(std::chrono::milliseconds interval);

    // Turns off sealing ahead and gathering: one frame per write, sealed when its write starts.
    // Tests compare the pending count of both ways. Call before the first send().
    void setPipeliningForTesting(bool enable) { writer_.setPipelining(enable); }

    static constexpr std::chrono::milliseconds kKeepAliveInterval = TcpKeepAlive::kDefaultInterval;
    static constexpr int kSocketBufferSize = 2 * 1024 * 1024;

    // The caps of the write queue (see TcpWriteQueue).
    static constexpr size_t kMaxPongBytes = TcpWriteQueue::kMaxPongBytes;
    static constexpr size_t kMaxPreAuthQueueBytes = TcpWriteQueue::kMaxPreAuthQueueBytes;
    static constexpr size_t kMaxQueueBytes = TcpWriteQueue::kMaxQueueBytes;
    // One read takes up to this many bytes beyond the field being read.
    static constexpr qsizetype kReadAheadSize = 64 * 1024;
    // Before authentication: the largest frame (the key exchange needs a few KiB) and the read
    // size, which is also where a frame's buffer starts before it grows with the bytes that came.
    static constexpr uint32_t kMaxPreAuthMessageSize = 64 * 1024;
    static constexpr qsizetype kPreAuthReadAheadSize = 4 * 1024;
    // Payload remainders at least this large are read straight into the payload buffer.
    static constexpr size_t kDirectReadSize = 16 * 1024;
    // Frames are gathered into one write up to this many bytes (a larger frame goes alone).
    static constexpr size_t kMaxGatherBytes = TcpFrameWriter::kMaxGatherBytes;

Q_SIGNALS:
    void sig_connected();
    void sig_authenticated();
    void sig_errorOccurred(base::TcpChannel::ErrorCode error_code);
    void sig_messageReceived(uint8_t channel_id, const QByteArray& buffer);
    void sig_messageWritten(uint8_t channel_id, size_t pending);

private:
    void init(Authenticator* authenticator);
    void onResolved(const std::error_code& error_code,
                    asio::ip::tcp::resolver::results_type endpoints);
    void onConnectCompleted(const std::error_code& error_code, asio::ip::tcp::endpoint endpoint);
    void onConnected();
    void onErrorOccurred(const SourceLocation& location, ErrorCode error_code);
    void onErrorOccurred(const SourceLocation& location, const std::error_code& error_code);
    // For a completion: true when |error_code| ended the operation, which is then reported from
    // |location| unless it was aborted.
    bool completionFailed(const SourceLocation& location, const std::error_code& error_code);
    void disconnectFrom();
    // Moves the socket onto the io_context of the channel's own thread (see the class comment).
    void adoptSocketOnOwnThread();
    // What resume() does once the channel may read: goes on with the outstanding read or
    // delivers a held message and starts the next.
    void continueReading();

    void onAuthenticatorMessage(const QByteArray& data);
    void onKeyChanged();
    void onAuthenticatorFinished(int error_code);
    void onIncomingMessageProcessed();

    using WriteBatch = TcpFrameWriter::Batch;

    // Returns false when the entry was refused (the connection is then ending).
    bool addWriteTask(WriteTask::Type type, uint8_t channel_id, const QByteArray& data);
    // Moves queued entries into |batch| while it may take them; false after an error.
    bool fillBatch(WriteBatch* batch);
    void doWrite();
    void startBatchWrite();
    void onWriteCompleted(const std::error_code& error_code, size_t bytes_transferred);
    // Returns false when the channel was destroyed by a slot of a signal it emitted.
    bool onMessageWritten(uint8_t channel_id);

    void doRead();
    void onReadCompleted(const std::error_code& error_code, size_t bytes_transferred);
    // Hands |count| bytes at the reader's write pointer to it; true when reading goes on.
    bool onBytesRead(size_t count);
    // Returns false when the channel was destroyed by a slot of a signal it emitted.
    bool onMessageReceived();
    // Hands a handshake message to the authenticator and reads nothing until it is done with it.
    void passToAuthenticator(const QByteArray& message);

    // While a handshake message is with the authenticator nothing is read; the socket is watched
    // so that a peer leaving meanwhile ends the channel at once instead of after the answer.
    void watchForPeerEnd();
    void onPeerWatch(const std::error_code& error_code);

    // Returns false when the entry was refused (the connection is then ending).
    bool sendKeepAlive(uint8_t flags, const QByteArray& payload);
    void onKeepAliveTimer();
    // While closing: shuts the sending side once nothing is queued or in flight.
    void shutdownWhenWritten();

    asio::io_context* io_context_;
    QThread* io_thread_;
    // Shared with a pending connect: asio's connect over several endpoints uses the socket
    // object until its completion has run, which may be after the channel is gone.
    std::shared_ptr<asio::ip::tcp::socket> socket_;
    std::unique_ptr<asio::ip::tcp::resolver> resolver_;

    TcpKeepAlive keep_alive_;
    static inline std::atomic<int64_t> default_keep_alive_interval_ms_{ kKeepAliveInterval.count() };

    bool connected_ = false;
    bool authenticated_ = false;
    bool paused_ = true;
    // Paused by the owner after authentication (see pause()).
    bool held_back_ = false;
    bool error_reported_ = false;
    // No log lines until authenticated: a server's channel whose peer has proved nothing yet
    // (its authenticator is quiet); the server sums up how such channels end.
    bool quiet_ = false;
    // closeAfterWrites() was called; |send_shut_| once the sending side is shut.
    bool closing_ = false;
    bool send_shut_ = false;
    // While closing: restarted by every read, it bounds the wait for the peer's close.
    QTimer* close_timer_ = nullptr;
    uint64_t host_id_ = 0;
    int handshake_messages_ = 0;

    QPointer<Authenticator> authenticator_;

    QVersionNumber peer_version_;
    QVersionNumber peer_full_version_;
    QString peer_os_name_;
    QString peer_computer_name_;
    QString peer_display_name_;
    QString peer_arch_;
    QString peer_user_name_;
    uint32_t peer_session_type_ = 0;
    bool peer_nobody_logged_on_ = false;

    // Entries not yet framed, oldest first; they follow everything in the batches.
    TcpWriteQueue write_queue_;
    // The batches, the encryptor and the write-in-flight flag.
    TcpFrameWriter writer_;
    size_t active_written_ = 0;  // Bytes of the active batch already written.
    // resume() found a write in flight: the socket changes threads when it completes.
    bool adopt_pending_ = false;

    ReadState read_state_ = ReadState::IDLE;
    // The read-ahead, the frames, the decryptor and the opened message.
    TcpMessageReader reader_;
    bool waiting_for_authenticator_ = false;
    bool watching_ = false;  // A watch of watchForPeerEnd() is outstanding.

    // Shared with every completion and posted call (see bindCompletion()).
    std::shared_ptr<Liveness<TcpChannel>> liveness_;

    Q_DISABLE_COPY_MOVE(TcpChannel)
};

} // namespace base

#endif // BASE_NET_TCP_CHANNEL_H
