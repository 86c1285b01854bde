// A local duplex message channel between two processes of the suite (the service and its
// agents) over a Unix-domain stream socket. Every message is a little-endian 32-bit size
// (1..16 MiB) followed by that many bytes; boundaries and order are kept. The channel never
// looks into the payload. A message may carry the descriptor of a shared-memory block of this
// process (sendWithSharedMemory); the receiving end keeps such blocks for SharedMemory::open()
// until the channel is destroyed.
//
// Threading: the channel lives on the thread whose asio dispatcher it was created on (a server
// end: that of its server). All completions and both signals run there. send() may be called
// from any thread; on the channel's own thread it writes at once (as much as the socket takes),
// elsewhere it hands the message to that thread, and per calling thread the order is kept.
// A failed write is reported from the event loop, never from inside send(). After the channel
// closed, sig_disconnected has been emitted at most once and is never emitted again.

#ifndef BASE_IPC_IPC_CHANNEL_H
#define BASE_IPC_IPC_CHANNEL_H

#include <QByteArray>
#include <QList>
#include <QObject>

#include <asio/local/stream_protocol.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>

namespace base {

class IpcServer;
class SourceLocation;

class IpcChannel final : public QObject
{
    Q_OBJECT

public:
    // Client end, bound to the current thread's io_context. Not connected, paused.
    explicit IpcChannel(QObject* parent = nullptr);
    ~IpcChannel() final;

    static constexpr uint32_t kMaxMessageSize = 0x1000000;
    // Bytes of messages that may wait for the other process to read; a send beyond closes the
    // channel (reported like a failed write).
    static constexpr size_t kMaxQueuedBytes = 64 * 1024 * 1024;

    // Connects to the server of |channel_id|. Does not start reading.
    bool connectTo(const QString& channel_id);
    // Closes the socket. Reports nothing.
    void disconnectFrom();

    bool isConnected() const { return is_connected_; }
    bool isPaused() const { return is_paused_; }

    // Starts delivering messages; nothing is read before the first call.
    void resume();

    // Queues one message. Thread-safe. Messages sent after the channel closed are dropped.
    void send(QByteArray buffer);

    // Queues one message with a read-only descriptor of block |shared_memory_id| (made by
    // SharedMemory::create in this process) attached, taken at the call: the other process can
    // then SharedMemory::open() that number once it has this message. An unknown number sends
    // the message alone (the other side's open() then fails). Thread-safe.
    void sendWithSharedMemory(QByteArray buffer, int shared_memory_id);

    // The other process, from the socket's credentials. Unknown values: pid -1, ids all bits set.
    uint32_t peerSessionId() const { return peer_session_id_; }
    int64_t peerPid() const { return peer_pid_; }
    uint32_t peerUid() const { return peer_uid_; }

    // The socket path that log lines name.
    const QString& channelName() const { return channel_name_; }

Q_SIGNALS:
    void sig_disconnected();
    void sig_messageReceived(const QByteArray& buffer);

private:
    friend class IpcServer;
    // What disconnectFrom() does; also run by the destructor.
    void closeSocket();
    using Socket = asio::local::stream_protocol::socket;

    class Descriptor;
    struct Outgoing
    {
        QByteArray data;
        // A descriptor to attach to the first byte of the message, or null.
        std::shared_ptr<Descriptor> descriptor;
        // The size field as it goes out (little-endian); set when the message is queued.
        uint32_t size_field = 0;
    };

    // Server end over an accepted socket. Connected, paused.
    IpcChannel(const QString& channel_name, Socket&& socket);

    std::error_code connectOnce(const asio::local::stream_protocol::endpoint& endpoint);
    void readPeerCredentials();
    void onErrorOccurred(const SourceLocation& location, const std::error_code& error_code);
    // Queues |message| on the channel's thread: at once when called there, else posted.
    void post(Outgoing&& message);
    void enqueue(Outgoing&& message);
    // Writes queued messages until the queue is empty or the socket is full (then waits for
    // room). Size fields and payloads of several messages leave in one system call, so a
    // message reaches the other process whole instead of in pieces that each wake it. Errors
    // are reported from a posted call, never from inside send().
    void writeQueued();
    void onWriteFailed(const std::error_code& error_code);
    void doReadSize();
    // Reads until the socket has nothing more, a message was delivered to a receiver that
    // closed the channel, or a batch of messages was delivered (the rest is posted, so other
    // work gets its turn). Descriptors that arrive on the way are kept for SharedMemory::open().
    void continueRead();
    bool onReadSize();
    void onReadError(const std::error_code& error_code);
    void keepReceivedDescriptors(const QList<int>& fds);

    QString channel_name_;
    Socket socket_;
    bool is_connected_ = false;
    bool is_paused_ = true;

    // Guards the write queue; never held across a system call or a signal.
    std::mutex write_lock_;
    QList<Outgoing> write_queue_;
    // Payload bytes in |write_queue_|, at most kMaxQueuedBytes.
    size_t queued_bytes_ = 0;
    // The queue overflowed and the channel is closing. Channel's thread only.
    bool overflowed_ = false;
    // Bytes of the front message (size field included) already written. Channel's thread only.
    size_t write_done_ = 0;
    // A socket wait for room is pending, or a write failed: writeQueued() must not start.
    bool write_blocked_ = false;

    enum class ReadStage { SIZE, DATA };
    ReadStage read_stage_ = ReadStage::SIZE;
    size_t read_done_ = 0;
    uint32_t read_size_ = 0;
    QByteArray read_buffer_;

    uint32_t peer_session_id_ = UINT32_MAX;
    int64_t peer_pid_ = -1;
    uint32_t peer_uid_ = UINT32_MAX;

    // Completions hold a weak reference and do nothing once the channel is gone.
    std::shared_ptr<bool> alive_;

    Q_DISABLE_COPY_MOVE(IpcChannel)
};

} // namespace base

#endif // BASE_IPC_IPC_CHANNEL_H
