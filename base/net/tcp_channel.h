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

#ifndef BASE_NET_TCP_CHANNEL_H
#define BASE_NET_TCP_CHANNEL_H

#include "base/net/tcp_frame_reader.h"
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
#include <mutex>
#include <system_error>
#include <vector>

class QThread;
class QTimer;

namespace base {

class Authenticator;
class MessageDecryptor;
class MessageEncryptor;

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

    struct WriteTask
    {
        enum class Type
        {
            SERVICE_DATA = 0,  // An already framed service message.
            USER_DATA = 1      // A message still to be framed, prefixed and sealed.
        };

        Type type = Type::USER_DATA;
        uint8_t channel_id = 0;
        QByteArray data;
    };

    // What the keep-alive timer does at a tick.
    enum class KeepAliveAction
    {
        PING_AFTER_SLEEP,  // The tick came far too late (the system slept): ping at once.
        PING,              // The last ping was answered: send the next one.
        PING_AGAIN,        // The pong is overdue but data arrived recently: keep the link.
        TIMEOUT            // No pong and no data for a whole interval.
    };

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
        reader_.setCapacityHandler(std::move(handler));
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
                                           std::chrono::milliseconds interval);

    // Replaces the 30-second keep-alive period (and scales the sleep detection with it).
    // Call before the channel connects.
    void setKeepAliveIntervalForTesting(std::chrono::milliseconds interval);
    // The same for every channel constructed from now on (those that servers create included).
    static void setDefaultKeepAliveIntervalForTesting(std::chrono::milliseconds interval);

    // Turns off sealing ahead and gathering: one frame per write, sealed when its write starts.
    // Tests compare the pending count of both ways. Call before the first send().
    void setPipeliningForTesting(bool enable) { pipelining_ = enable; }

    static constexpr std::chrono::milliseconds kKeepAliveInterval{ 30000 };
    static constexpr int kSocketBufferSize = 2 * 1024 * 1024;

    // Bytes of pongs not yet written; a ping whose pong would pass it ends the connection.
    static constexpr size_t kMaxPongBytes = 64 * 1024;
    // Bytes of the whole write queue before authentication.
    static constexpr size_t kMaxPreAuthQueueBytes = 64 * 1024;
    // Bytes of the whole write queue after authentication: only a peer that never reads gets
    // there, as flow control keeps a session's queue to a few messages.
    static constexpr size_t kMaxQueueBytes = 128 * 1024 * 1024;
    // One read takes up to this many bytes beyond the field being read.
    static constexpr qsizetype kReadAheadSize = 64 * 1024;
    // Before authentication: the largest frame (the key exchange needs a few KiB) and the read
    // size, which is also where a frame's buffer starts before it grows with the bytes that came.
    static constexpr uint32_t kMaxPreAuthMessageSize = 64 * 1024;
    static constexpr qsizetype kPreAuthReadAheadSize = 4 * 1024;
    // Payload remainders at least this large are read straight into the payload buffer.
    static constexpr size_t kDirectReadSize = 16 * 1024;
    // Frames are gathered into one write up to this many bytes (a larger frame goes alone).
    static constexpr size_t kMaxGatherBytes = 512 * 1024;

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

    // Framed entries of one write, back to back in |buffer|.
    struct WriteBatch
    {
        struct Frame
        {
            size_t end = 0;  // Offset just past the frame in |buffer|.
            size_t held_bytes = 0;  // What the entry counted in held_bytes_.
            uint8_t channel_id = 0;
            WriteTask::Type type = WriteTask::Type::USER_DATA;
            bool pong = false;
        };

        bool isEmpty() const { return frames.size() == next_frame; }
        size_t frameCount() const { return frames.size() - next_frame; }
        bool hasUserFrame() const;
        void clear();

        QByteArray buffer;  // Only grows; reused for every write.
        size_t size = 0;
        std::vector<Frame> frames;
        size_t next_frame = 0;  // The first frame not yet completely written.
    };

    // Returns false when the entry was refused (the connection is then ending).
    bool addWriteTask(WriteTask::Type type, uint8_t channel_id, const QByteArray& data);
    // Frames |task| into |batch|; false after reporting an error.
    bool appendFrame(WriteBatch* batch, const WriteTask& task);
    static bool isPong(const WriteTask& task);
    // Moves queued entries into |batch| while it may take them; false after an error.
    bool fillBatch(WriteBatch* batch);
    // Whether |task| may be framed into a batch now (see the class comment).
    bool canFrameNow(const WriteTask& task, const WriteBatch& batch) const;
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

    // While a handshake message is with the authenticator nothing is read; the socket is watched
    // so that a peer leaving meanwhile ends the channel at once instead of after the answer.
    void watchForPeerEnd();
    void onPeerWatch(const std::error_code& error_code);

    // Returns false when the entry was refused (the connection is then ending).
    bool sendKeepAlive(uint8_t flags, const QByteArray& payload);
    void onKeepAliveTimer();
    void startKeepAliveTimer();

    // Runs |handler| on the channel's thread, re-posting it when the completion came elsewhere;
    // nothing runs once the channel is gone.
    template <class Handler>
    auto bindCompletion(Handler handler);

    asio::io_context* io_context_;
    QThread* io_thread_;
    // Shared with a pending connect: asio's connect over several endpoints uses the socket
    // object until its completion has run, which may be after the channel is gone.
    std::shared_ptr<asio::ip::tcp::socket> socket_;
    std::unique_ptr<asio::ip::tcp::resolver> resolver_;

    QTimer* keep_alive_timer_ = nullptr;
    bool keep_alive_pong_received_ = true;
    QByteArray keep_alive_counter_;
    int64_t last_keep_alive_tick_ns_ = 0;
    int64_t last_read_ns_ = 0;
    std::chrono::milliseconds keep_alive_interval_ = kKeepAliveInterval;
    static inline std::atomic<int64_t> default_keep_alive_interval_ms_{ kKeepAliveInterval.count() };

    bool connected_ = false;
    bool authenticated_ = false;
    bool paused_ = true;
    // Paused by the owner after authentication (see pause()).
    bool held_back_ = false;
    bool error_reported_ = false;
    uint64_t host_id_ = 0;
    int handshake_messages_ = 0;

    QPointer<Authenticator> authenticator_;
    std::unique_ptr<MessageEncryptor> encryptor_;
    std::unique_ptr<MessageDecryptor> decryptor_;

    QVersionNumber peer_version_;
    QVersionNumber peer_full_version_;
    QString peer_os_name_;
    QString peer_computer_name_;
    QString peer_display_name_;
    QString peer_arch_;
    QString peer_user_name_;
    uint32_t peer_session_type_ = 0;

    // Entries not yet framed, oldest first; they follow everything in the batches.
    QList<WriteTask> write_queue_;
    // The batch being written and the one being filled while it is in flight.
    WriteBatch batches_[2];
    WriteBatch* active_batch_ = &batches_[0];
    WriteBatch* next_batch_ = &batches_[1];
    size_t active_written_ = 0;  // Bytes of the active batch already written.
    bool write_in_progress_ = false;
    // resume() found a write in flight: the socket changes threads when it completes.
    bool adopt_pending_ = false;
    bool pipelining_ = true;
    size_t held_bytes_ = 0;  // Bytes of every entry not yet completely written.
    size_t pong_bytes_ = 0;  // Of which in pongs.

    ReadState read_state_ = ReadState::IDLE;
    TcpFrameReader reader_;
    // Bytes read past the field the reader wanted; they are handed over before the next read.
    QByteArray read_ahead_;
    size_t read_ahead_begin_ = 0;
    size_t read_ahead_end_ = 0;
    // Bytes of the outstanding read that go straight into the reader's payload.
    size_t direct_read_size_ = 0;
    QByteArray decrypt_buffer_;
    bool waiting_for_authenticator_ = false;
    bool watching_ = false;  // A watch of watchForPeerEnd() is outstanding.

    // Shared with every completion and posted call: the channel while it exists, null after.
    // A completion on another thread holds the mutex while it posts to the channel or works on
    // its socket, so the destructor cannot run in between.
    struct Liveness
    {
        std::mutex mutex;
        TcpChannel* channel = nullptr;
    };
    std::shared_ptr<Liveness> liveness_;

    Q_DISABLE_COPY_MOVE(TcpChannel)
};

// The text form of each resolved address (no port), in resolver order.
QStringList endpointsToStringList(const asio::ip::tcp::resolver::results_type& endpoints);

} // namespace base

#endif // BASE_NET_TCP_CHANNEL_H
