// The session client of port forwarding: asks the host to connect to the configured remote
// host and port; once the host reports success it listens on the configured local port (on
// the loopback interface only), starts the configured command line, and relays the first
// local connection it accepts through channel 0 in both directions.
//
// The protocol has no message for the end of a stream, so the end of either stream ends the
// forwarding, but only after what came before it. When the local program ends its stream (or
// its connection fails), everything read from it goes to the host and the channel closes after
// it (base::TcpChannel::closeAfterWrites); once the host has closed too, sig_forwardingFinished
// asks the window to close. When the host ends the connection (its target has ended), whatever
// came from the host is written to the local program, then its sending side is shut and the
// local connection closes once the program has closed its side (bounded by kLocalCloseTimeout
// without a byte from it): a socket closed with unread bytes resets the connection and loses
// what the program has not read yet. A data message over kMaxDataSize, or a queue the local
// program does not take, ends the forwarding at once: sig_forwardingFailed tells the user why.
//
// Each way is held back by the side that cannot keep up, through TCP: while more data from the
// host waits for the local program than kPauseQueuedBytes no more is taken from the channel,
// and while more messages wait in the channel than kMaxPendingMessages nothing more is read
// from the local connection.
//
// Threading: created, used and deleted on the session thread. Its sockets complete on the
// io_context that thread is given, which may run on another thread (the application's I/O
// thread); every completion is brought back to the session thread before it touches the
// object, and one that comes after the destructor has started does nothing.

#ifndef CLIENT_TOOLS_CLIENT_PORT_FORWARDING_H
#define CLIENT_TOOLS_CLIENT_PORT_FORWARDING_H

#include "base/serializer.h"
#include "client/client.h"
#include "proto/port_forwarding.pb.h"

#include <QMetaType>

#include <asio/ip/tcp.hpp>

#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QTimer;

namespace client {

class ClientPortForwarding final : public Client
{
    Q_OBJECT

public:
    struct Statistics
    {
        uint64_t bytes_received = 0; // From the host, written to the local connection.
        uint64_t bytes_sent = 0;     // Read from the local connection, sent to the host.
    };

    explicit ClientPortForwarding(QObject* parent = nullptr);
    ~ClientPortForwarding() final;

    // Ports outside 1..65535 make the configuration invalid; the session then ends at its
    // start without asking the host for anything.
    static bool isValidPort(uint32_t port) { return port >= 1 && port <= 65535; }
    void setConfig(const proto::port_forwarding::Config& config);

    // The port the local listener was bound to; 0 before it listens. Session thread.
    uint16_t listeningPort() const;

    // Bytes of data from the host waiting for the local program past which nothing more is
    // taken from the channel.
    static constexpr size_t kPauseQueuedBytes = 2 * 1024 * 1024;
    // Bytes of data from the host that may wait for the local program at all.
    static constexpr size_t kMaxQueuedBytes = 32 * 1024 * 1024;
    // Messages queued for the host past which nothing more is read from the local connection.
    static constexpr size_t kMaxPendingMessages = 256;
    // Bytes read from the local connection in one system call; they go to the host in messages
    // of at most kMaxDataSize bytes each.
    static constexpr size_t kReadBufferSize = 64 * 1024;
    // The largest piece of the stream one data message carries.
    static constexpr size_t kMaxDataSize = 8192;
    // Queued pieces written to the local connection in one system call, at most.
    static constexpr size_t kMaxGatherChunks = 64;
    // After the host's end and the last write, the longest the local program may send nothing
    // without closing its side; then the local connection is closed anyway.
    static constexpr std::chrono::milliseconds kLocalCloseTimeout{ 30000 };

Q_SIGNALS:
    void sig_statistics(const client::ClientPortForwarding::Statistics& statistics);
    // The forwarding cannot go on (|reason| is a log text); the session should end.
    void sig_forwardingFinished(const QString& reason);
    // The local program has ended its stream: the session ends once the host has what it sent
    // (then sig_forwardingFinished). The host's close that follows is no news for the user.
    void sig_localEnded();
    // The forwarding has ended because the host broke the protocol or the local program did not
    // take the data; |message| says so to the user. The channel closes after it.
    void sig_forwardingFailed(const QString& message);
    // The local listener is ready at |port|.
    void sig_listening(uint16_t port);

protected:
    void onSessionStarted() final;
    void onSessionMessageReceived(const QByteArray& buffer) final;
    void onSessionMessageWritten(size_t pending) final;

private:
    enum class State { IDLE = 0, LISTENING = 1, CONNECTED = 2 };

    void startListening();
    void onAccepted(const std::error_code& error_code);
    void doRead();
    void onRead(const std::error_code& error_code, size_t bytes_transferred);
    void doWrite();
    void onWrite(const std::error_code& error_code, size_t bytes_transferred);
    void runCommandLine();
    // Closes the listener and the local connection; |end_session| asks the window to end.
    void finish(const QString& reason, bool end_session = true);
    // Ends at once with |message| for the user (see sig_forwardingFailed).
    void fail(const QString& reason, const QString& message);
    // The local program's stream has ended: the channel closes after what is queued for the host.
    void endAfterLocal();
    // The host's connection has ended: the local program gets what is queued, then the end.
    void onHostEnded();
    // Once nothing waits for the local program after the host's end: shuts its sending side.
    void closeLocalAfterWrites();
    // Closes the channel after what is queued in it, on the channel's thread.
    void closeChannelAfterWrites();
    void sendToHost();
    // Stops or resumes taking the host's messages from the channel, on the channel's thread.
    void setChannelPaused(bool paused);
    // Closes the listener, or both sockets, on the io_context's thread.
    void closeAcceptor();
    void closeSockets();

    // Wraps |handler| (called as handler(this, error_code, bytes_transferred)) for a socket
    // completion: it runs on the session thread, and not at all once the object is gone.
    template <class Handler>
    auto bindCompletion(Handler handler);

    State state_ = State::IDLE;
    bool started_ = false;
    // The host's answer to the request has come; any later one is ignored.
    bool result_received_ = false;
    bool finished_ = false;
    // The local program's stream has ended (its end is on its way to the host).
    bool local_ended_ = false;
    // The host's connection has ended; what it sent is still being written locally.
    bool host_ended_ = false;
    // The local connection's sending side is shut; waiting for the program's close.
    bool local_shut_ = false;
    // No read of the local connection is outstanding because the channel has too much queued.
    bool local_reading_paused_ = false;
    // The channel was paused because too much waits for the local program.
    bool channel_paused_ = false;
    // Messages queued in the channel: what it last reported plus those sent since (it reports
    // from its own thread, so this may run a little ahead of it).
    size_t pending_messages_ = 0;
    QString remote_host_;
    uint32_t remote_port_ = 0;
    uint32_t local_port_ = 0;
    QString command_line_;

    // The local sockets and the buffers their operations use, shared with every operation in
    // flight so that none outlives them. Operations start on the session thread; closing
    // happens on the thread that runs their io_context, where a composed write goes on.
    struct Io
    {
        explicit Io(asio::io_context& io_context) : acceptor(io_context), socket(io_context) {}

        asio::ip::tcp::acceptor acceptor;
        asio::ip::tcp::socket socket;
        std::array<char, kReadBufferSize> read_buffer;
        // The pieces the write in flight carries; empty when none is in flight.
        std::vector<std::string> writing;
    };
    std::shared_ptr<Io> io_;

    proto::port_forwarding::HostToClient incoming_message_;
    base::Serializer serializer_;
    proto::port_forwarding::ClientToHost outgoing_message_;

    // Shared with every completion: the object while it exists, null once its destructor
    // has started. A completion on another thread holds the mutex while it posts to the
    // object, so the destructor cannot run in between.
    struct Liveness
    {
        std::mutex mutex;
        ClientPortForwarding* client = nullptr;
        QThread* thread = nullptr;
    };
    std::shared_ptr<Liveness> liveness_;
    // Pieces from the host not yet handed to a write, oldest first.
    std::deque<std::string> write_queue_;
    // Bytes in |write_queue_| and in the write in flight.
    size_t queued_bytes_ = 0;

    QTimer* statistics_timer_;
    // Bounds the wait for the local program's close after the host's end.
    QTimer* local_close_timer_;
    Statistics statistics_;
    QMetaObject::Connection status_connection_;

    Q_DISABLE_COPY_MOVE(ClientPortForwarding)
};

} // namespace client

Q_DECLARE_METATYPE(client::ClientPortForwarding::Statistics)

#endif // CLIENT_TOOLS_CLIENT_PORT_FORWARDING_H
