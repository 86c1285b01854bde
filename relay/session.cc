#include "relay/session.h"

#include "base/logging.h"
#include "base/sequence_checker.h"
#include "base/sys/socket_splice.h"
#include "proto/relay.pb.h"
#include "relay/forwarding_threads.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace relay {

namespace {

// Sessions are made on the sessions worker's thread only.
uint64_t g_last_session_id = 0;

// |socket| moved onto |context|, a forwarding thread's (null: it stays); a socket that cannot be
// moved comes back closed, so its first read fails and ends the session.
asio::ip::tcp::socket handToForwardingThread(asio::ip::tcp::socket&& socket,
                                             asio::io_context* context)
{
    if (!context || !socket.is_open())
        return std::move(socket);

    asio::ip::tcp::socket moved(*context);
    std::error_code error_code;
    asio::ip::tcp protocol = asio::ip::tcp::v6();
    const asio::ip::tcp::endpoint local = socket.local_endpoint(error_code);
    if (!error_code)
        protocol = local.protocol();

    const asio::ip::tcp::socket::native_handle_type handle = socket.release(error_code);
    if (error_code)
    {
        LOG(ERROR) << "Unable to hand the connection to a forwarding thread:" << error_code;
        socket.close(error_code);
        return moved;
    }
    moved.assign(protocol, handle, error_code);
    if (error_code)
    {
        LOG(ERROR) << "Unable to hand the connection to a forwarding thread:" << error_code;
        // Back where it came from, only to be closed there.
        asio::ip::tcp::socket back(socket.get_executor());
        back.assign(protocol, handle, error_code);
        back.close(error_code);
    }
    return moved;
}

} // namespace

// Pipes held by bulk directions of every session, each two descriptors. Past the cap a bulk
// stream goes on through its buffer, so that pipes never take the descriptors that new peers'
// connections need.
std::atomic<int> g_open_pipes{ 0 };
constexpr int kMaxPipes = 1024;

// The two connections of a pair and the two directions between them, all on the pair's one
// thread. Direction d reads socket d and writes socket 1 - d.
//
// A direction starts with one buffer: a read, then the write of what it read, then the next read.
// The buffer is 8 KiB and grows up to kMaxBufferSize while reads fill it. Once a read fills the
// largest buffer the direction carries a bulk stream and moves on to a kernel pipe: splice(2)
// takes the bytes from one socket into the pipe and gives them to the other without their passing
// through this process. Nothing is taken while the pipe still holds bytes, so a slow receiver
// still slows its sender; the pipe holds at most SocketSplice::kPipeSize bytes. A direction whose
// source moved nothing for kPipeHoldTime gives the pipe back, and its next read takes its 8 KiB
// buffer again.
//
// A stream ends only after its bytes: when a direction's source ends (its end of stream, or a
// failure), everything read from it has been written already, so the direction shuts the
// receiver's sending side, and the receiver reads those bytes and then the end of the stream.
// The pair is closed once that receiver's end holds every byte: closing a socket with unread
// bytes resets the connection and throws away what its peer has not yet been sent. Until then
// the other direction goes on. The pair also ends when both directions have ended, and when
// nothing moved for kEndingTime meanwhile (a receiver that reads nothing more).
class Session::Link final : public std::enable_shared_from_this<Link>
{
public:
    using FailureHandler =
        std::function<void(const base::SourceLocation& location, const std::error_code& error)>;

    // |on_failure| runs once, on the pair's thread, when the pair ends: with the first end of a
    // source or failed write. Both sockets are on the same executor.
    Link(asio::ip::tcp::socket&& first, asio::ip::tcp::socket&& second, FailureHandler on_failure)
        : sockets_{ std::move(first), std::move(second) },
          end_location_(FROM_HERE),
          ending_timer_(sockets_[0].get_executor()),
          on_failure_(std::move(on_failure))
    {
    }

    ~Link()
    {
        for (Direction& direction : directions_)
            dropPipe(direction);
    }

    void start()
    {
        asio::post(sockets_[0].get_executor(), [self = shared_from_this()] {
            for (int index = 0; index < 2; ++index)
                self->doRead(index);
        });
    }

    // Closes both connections on their thread; the handlers still outstanding end with
    // operation_aborted and do nothing.
    void close()
    {
        asio::post(sockets_[0].get_executor(), [self = shared_from_this()] {
            self->closed_ = true;
            self->ending_timer_.cancel();
            for (int index = 0; index < 2; ++index)
            {
                std::error_code ignored;
                self->sockets_[index].cancel(ignored);
                self->sockets_[index].close(ignored);
                Direction& direction = self->directions_[index];
                if (direction.pipe_timer)
                    direction.pipe_timer->cancel();
                dropPipe(direction);
            }
        });
    }

    uint64_t bytesTransferred() const { return bytes_transferred_.load(std::memory_order_relaxed); }
    // True when anything was read since the last call.
    bool takeActivity() { return active_.exchange(false, std::memory_order_relaxed); }

private:
    // Pipe moves in a row before the pair lets the other pairs of its thread run.
    static constexpr int kPumpRounds = 16;
    static constexpr std::chrono::seconds kPipeHoldTime{ 1 };
    // How long an ending pair may move nothing before it is closed anyway. A live peer's
    // channel pings twice as often.
    static constexpr std::chrono::seconds kEndingTime{ 60 };
    // How often an ending pair looks whether its receivers hold every byte.
    static constexpr std::chrono::milliseconds kEndCheckInterval{ 20 };

    struct Direction
    {
        std::vector<uint8_t> buffer;
        // The size of the next read: kBufferSize at rest, more under a bulk stream.
        size_t read_size = kBufferSize;
        // Set while the direction moves its bytes through a pipe.
        std::unique_ptr<base::sys::SocketSplice> pipe;
        // Checks every kPipeHoldTime, while there is a pipe, that the stream still flows.
        std::unique_ptr<asio::steady_timer> pipe_timer;
        bool moved_since_check = false;
        bool waiting_to_fill = false;
        // Set when its source ended or its write failed: nothing more is read.
        bool ended = false;
        // Set when it ended by its source's end, after all it read was written.
        bool delivered = false;
    };

    void counted(size_t bytes)
    {
        bytes_transferred_.fetch_add(bytes, std::memory_order_relaxed);
        active_.store(true, std::memory_order_relaxed);
    }

    void doRead(int index)
    {
        if (closed_)
            return;
        Direction& direction = directions_[index];
        if (direction.buffer.size() != direction.read_size)
        {
            direction.buffer.resize(direction.read_size);
            direction.buffer.shrink_to_fit();
        }
        sockets_[index].async_read_some(
            asio::buffer(direction.buffer),
            [self = shared_from_this(), index](const std::error_code& error_code, size_t bytes) {
                self->onRead(index, error_code, bytes);
            });
    }

    void onRead(int index, const std::error_code& error_code, size_t bytes)
    {
        if (error_code == asio::error::operation_aborted || closed_)
            return;
        if (error_code)
        {
            sourceEnded(index, FROM_HERE, error_code);
            return;
        }
        counted(bytes);

        // A read that fills its buffer means a bulk stream: the next ones take more, up to the
        // limit, and past it the pipe takes over. One far below the size means the stream
        // thinned out.
        Direction& direction = directions_[index];
        const size_t size = direction.buffer.size();
        const bool bulk = bytes == kMaxBufferSize;
        if (bytes == size && size < kMaxBufferSize)
            direction.read_size = std::min(size * 2, kMaxBufferSize);
        else if (direction.read_size > kBufferSize && bytes < size / 8)
            direction.read_size = kBufferSize;

        asio::async_write(sockets_[1 - index], asio::buffer(direction.buffer.data(), bytes),
                          [self = shared_from_this(), index, bulk](const std::error_code& error_code,
                                                                   size_t /* bytes */) {
                              self->onWritten(index, bulk, error_code);
                          });
    }

    void onWritten(int index, bool bulk, const std::error_code& error_code)
    {
        if (error_code == asio::error::operation_aborted || closed_)
            return;
        if (error_code)
        {
            writeFailed(index, FROM_HERE, error_code);
            return;
        }
        if (bulk && takePipe(index))
        {
            pump(index);
            return;
        }
        doRead(index);
    }

    bool takePipe(int index)
    {
        if (g_open_pipes.fetch_add(1, std::memory_order_relaxed) >= kMaxPipes)
        {
            g_open_pipes.fetch_sub(1, std::memory_order_relaxed);
            return false;
        }
        auto pipe = std::make_unique<base::sys::SocketSplice>();
        std::error_code error_code;
        if (!pipe->open())
        {
            g_open_pipes.fetch_sub(1, std::memory_order_relaxed);
            return false;
        }
        // splice() must return at once on both sockets, like the reads and writes do.
        for (asio::ip::tcp::socket& socket : sockets_)
        {
            socket.native_non_blocking(true, error_code);
            if (error_code)
            {
                g_open_pipes.fetch_sub(1, std::memory_order_relaxed);
                return false;
            }
        }
        Direction& direction = directions_[index];
        direction.pipe = std::move(pipe);
        direction.buffer = std::vector<uint8_t>();
        direction.read_size = kBufferSize;
        if (!direction.pipe_timer)
            direction.pipe_timer = std::make_unique<asio::steady_timer>(sockets_[index].get_executor());
        direction.moved_since_check = true;
        checkPipeLater(index);
        return true;
    }

    void checkPipeLater(int index)
    {
        Direction& direction = directions_[index];
        direction.pipe_timer->expires_after(kPipeHoldTime);
        direction.pipe_timer->async_wait(
            [self = shared_from_this(), index](const std::error_code& error_code) {
                Direction& direction = self->directions_[index];
                if (error_code || self->closed_ || !direction.pipe)
                    return;
                if (direction.waiting_to_fill && !direction.moved_since_check)
                {
                    // The stream paused: the descriptors go back. The wait for the source
                    // still stands and finds the pipe gone.
                    dropPipe(direction);
                    return;
                }
                direction.moved_since_check = false;
                self->checkPipeLater(index);
            });
    }

    static void dropPipe(Direction& direction)
    {
        if (!direction.pipe)
            return;
        direction.pipe.reset();
        g_open_pipes.fetch_sub(1, std::memory_order_relaxed);
    }

    // Moves bytes of direction |index| through its pipe until one socket is not ready.
    void pump(int index)
    {
        if (closed_)
            return;
        base::sys::SocketSplice& pipe = *directions_[index].pipe;
        asio::ip::tcp::socket& from = sockets_[index];
        asio::ip::tcp::socket& to = sockets_[1 - index];

        for (int round = 0; round < kPumpRounds; ++round)
        {
            size_t moved = 0;
            if (pipe.pending() > 0)
            {
                switch (pipe.drain(to.native_handle(), &moved))
                {
                    case base::sys::SocketSplice::Result::MOVED:
                        continue;
                    case base::sys::SocketSplice::Result::WOULD_BLOCK:
                        waitAndPump(index, to, asio::socket_base::wait_write);
                        return;
                    case base::sys::SocketSplice::Result::END:
                    case base::sys::SocketSplice::Result::FAILED:
                        writeFailed(index, FROM_HERE,
                                    std::error_code(pipe.error(), std::system_category()));
                        return;
                }
            }

            // Only an empty pipe takes more.
            switch (pipe.fill(from.native_handle(), base::sys::SocketSplice::kPipeSize, &moved))
            {
                case base::sys::SocketSplice::Result::MOVED:
                    counted(moved);
                    directions_[index].moved_since_check = true;
                    continue;
                case base::sys::SocketSplice::Result::WOULD_BLOCK:
                    waitAndPump(index, from, asio::socket_base::wait_read);
                    return;
                case base::sys::SocketSplice::Result::END:
                    // Everything taken before has been given: the pipe is empty here.
                    sourceEnded(index, FROM_HERE, asio::error::eof);
                    return;
                case base::sys::SocketSplice::Result::FAILED:
                    sourceEnded(index, FROM_HERE,
                                std::error_code(pipe.error(), std::system_category()));
                    return;
            }
        }

        asio::post(from.get_executor(), [self = shared_from_this(), index] { self->pump(index); });
    }

    void waitAndPump(int index, asio::ip::tcp::socket& socket, asio::socket_base::wait_type type)
    {
        directions_[index].waiting_to_fill = type == asio::socket_base::wait_read;
        socket.async_wait(type, [self = shared_from_this(), index, type](
                                    const std::error_code& error_code) {
            if (error_code == asio::error::operation_aborted || self->closed_)
                return;
            if (error_code)
            {
                if (type == asio::socket_base::wait_read)
                    self->sourceEnded(index, FROM_HERE, error_code);
                else
                    self->writeFailed(index, FROM_HERE, error_code);
                return;
            }
            Direction& direction = self->directions_[index];
            direction.waiting_to_fill = false;
            if (!direction.pipe)
            {
                self->doRead(index);
                return;
            }
            self->pump(index);
        });
    }

    // Direction |index| read the end of its source: all it read has been written, so its
    // receiver may now read to the end of the stream.
    void sourceEnded(int index, const base::SourceLocation& location,
                     const std::error_code& error_code)
    {
        std::error_code ignored;
        sockets_[1 - index].shutdown(asio::socket_base::shutdown_send, ignored);
        directionEnded(index, true, location, error_code);
    }

    // Direction |index| can no longer write: its receiver is gone.
    void writeFailed(int index, const base::SourceLocation& location,
                     const std::error_code& error_code)
    {
        directionEnded(index, false, location, error_code);
    }

    // The first end is the pair's: from then on it is closed as soon as it may be.
    void directionEnded(int index, bool delivered, const base::SourceLocation& location,
                        const std::error_code& error_code)
    {
        Direction& direction = directions_[index];
        direction.ended = true;
        direction.delivered = delivered;
        if (direction.pipe_timer)
            direction.pipe_timer->cancel();
        dropPipe(direction);

        if (!ending_)
        {
            ending_ = true;
            end_location_ = location;
            end_error_ = error_code;
            last_progress_ = std::chrono::steady_clock::now();
            checkEndLater();
        }
        if (directions_[1 - index].ended)
            fail(end_location_, end_error_);
    }

    void checkEndLater()
    {
        ending_timer_.expires_after(kEndCheckInterval);
        ending_timer_.async_wait([self = shared_from_this()](const std::error_code& error_code) {
            if (error_code || self->closed_)
                return;
            self->checkEnd();
        });
    }

    void checkEnd()
    {
        bool delivered = false;
        long unacknowledged = 0;
        for (int index = 0; index < 2; ++index)
        {
            if (!directions_[index].delivered)
                continue;
            delivered = true;
            const long bytes = base::sys::unacknowledgedBytes(sockets_[1 - index].native_handle());
            unacknowledged += bytes < 0 ? 0 : bytes;
        }
        if (delivered && unacknowledged == 0)
        {
            fail(end_location_, end_error_);
            return;
        }

        // A receiver that takes bytes, or a direction still moving them, keeps the pair.
        const auto now = std::chrono::steady_clock::now();
        const uint64_t transferred = bytesTransferred();
        if (unacknowledged < last_unacknowledged_ || transferred != transferred_at_check_)
            last_progress_ = now;
        last_unacknowledged_ = unacknowledged;
        transferred_at_check_ = transferred;
        if (now - last_progress_ >= kEndingTime)
        {
            fail(end_location_, end_error_);
            return;
        }
        checkEndLater();
    }

    void fail(const base::SourceLocation& location, const std::error_code& error_code)
    {
        if (!failed_.exchange(true))
            on_failure_(location, error_code);
    }

    std::array<asio::ip::tcp::socket, 2> sockets_;
    // Touched on the pair's thread only.
    bool closed_ = false;
    std::array<Direction, 2> directions_;
    // Set by the first end of a direction, with its cause.
    bool ending_ = false;
    std::chrono::steady_clock::time_point last_progress_;
    long last_unacknowledged_ = 0;
    uint64_t transferred_at_check_ = 0;
    base::SourceLocation end_location_;
    std::error_code end_error_;
    asio::steady_timer ending_timer_;
    std::atomic<uint64_t> bytes_transferred_{ 0 };
    std::atomic<bool> active_{ false };
    std::atomic<bool> failed_{ false };
    const FailureHandler on_failure_;
};

Session::Session(std::pair<asio::ip::tcp::socket, asio::ip::tcp::socket>&& sockets,
                 const QByteArray& secret, ForwardingThreads* threads, QObject* parent)
    : QObject(parent),
      session_id_(++g_last_session_id),
      alive_(std::make_shared<int>(0))
{
    proto::relay::PeerToRelay::Secret message;
    if (message.ParseFromArray(secret.constData(), static_cast<int>(secret.size())))
    {
        client_address_ = QString::fromStdString(message.client_address());
        client_user_name_ = QString::fromStdString(message.client_user_name());
        host_address_ = QString::fromStdString(message.host_address());
        host_id_ = message.host_id();
    }

    // Failures come back to this thread, whose loop completed the sockets so far. Both
    // connections of the pair go to one forwarding thread.
    asio::any_io_executor home = sockets.first.get_executor();
    asio::io_context* context = threads ? &threads->next() : nullptr;
    link_ = std::make_shared<Link>(
        handToForwardingThread(std::move(sockets.first), context),
        handToForwardingThread(std::move(sockets.second), context),
        [home, this, alive = std::weak_ptr<int>(alive_)](const base::SourceLocation& location,
                                                         const std::error_code& error_code) {
            asio::post(home, [this, alive, location, error_code] {
                if (!alive.expired())
                    onLinkFailed(location, error_code);
            });
        });
}

Session::~Session()
{
    stop();
    alive_.reset();
}

void Session::start()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Starting peers session";
    start_time_ = Clock::now();
    link_->start();
}

void Session::stop()
{
    if (stopped_)
        return;
    stopped_ = true;

    LOG(INFO) << "Session stopped (duration:" << duration(Clock::now()).count()
              << "seconds, bytes transferred:" << bytesTransferred() << ")";
    disconnect();
}

void Session::disconnect()
{
    if (disconnected_)
        return;
    disconnected_ = true;

    link_->close();
    Q_EMIT sig_sessionFinished(this);
}

uint64_t Session::bytesTransferred() const
{
    return link_->bytesTransferred();
}

std::chrono::seconds Session::duration(TimePoint now) const
{
    return std::chrono::duration_cast<std::chrono::seconds>(now - start_time_);
}

std::chrono::seconds Session::idleTime(TimePoint now)
{
    if (link_->takeActivity())
        idle_mark_.reset();
    if (!idle_mark_)
    {
        idle_mark_ = now;
        return std::chrono::seconds(0);
    }
    return std::chrono::duration_cast<std::chrono::seconds>(now - *idle_mark_);
}

void Session::onLinkFailed(const base::SourceLocation& location,
                           const std::error_code& error_code)
{
    LOG(ERROR) << "Connection finished:" << error_code << "(" << location << ")";
    stop();
}

} // namespace relay
