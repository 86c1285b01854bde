#include "relay/session.h"

#include "base/logging.h"
#include "proto/relay.pb.h"
#include "relay/forwarding_threads.h"

#include <asio/post.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <vector>

namespace relay {

namespace {

// Sessions are made on the sessions worker's thread only.
uint64_t g_last_session_id = 0;

// |socket| moved onto the next forwarding thread; a socket that cannot be moved comes back
// closed, so its first read fails and ends the session.
asio::ip::tcp::socket handToForwardingThread(asio::ip::tcp::socket&& socket, ForwardingThreads* threads)
{
    if (!threads || !socket.is_open())
        return std::move(socket);

    asio::ip::tcp::socket moved(threads->next());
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

// The two connections and the two directions between them. Direction d reads socket d and
// writes socket 1 - d. Its reading half (buffers, free flags, the next read size) is touched
// only on socket d's thread, its writing half (the queue) only on socket 1 - d's thread; a
// buffer changes hands through a post to the other thread, which orders its bytes too.
class Session::Link final : public std::enable_shared_from_this<Link>
{
public:
    using FailureHandler =
        std::function<void(const base::SourceLocation& location, const std::error_code& error)>;

    // |on_failure| runs once, on a forwarding thread, for the first failed read or write.
    Link(asio::ip::tcp::socket&& first, asio::ip::tcp::socket&& second, FailureHandler on_failure)
        : sockets_{ std::move(first), std::move(second) },
          on_failure_(std::move(on_failure))
    {
    }

    void start()
    {
        for (int index = 0; index < 2; ++index)
            asio::post(sockets_[index].get_executor(),
                       [self = shared_from_this(), index] { self->doRead(index); });
    }

    // Closes both connections on their own threads; the handlers still outstanding end with
    // operation_aborted and do nothing.
    void close()
    {
        for (int index = 0; index < 2; ++index)
        {
            asio::post(sockets_[index].get_executor(), [self = shared_from_this(), index] {
                self->closed_[index] = true;
                std::error_code ignored;
                self->sockets_[index].cancel(ignored);
                self->sockets_[index].close(ignored);
            });
        }
    }

    uint64_t bytesTransferred() const { return bytes_transferred_.load(std::memory_order_relaxed); }
    // True when anything was read since the last call.
    bool takeActivity() { return active_.exchange(false, std::memory_order_relaxed); }

private:
    static constexpr int kBuffers = kBulkBuffers;

    static std::array<bool, kBuffers> allFree()
    {
        std::array<bool, kBuffers> free;
        free.fill(true);
        return free;
    }

    struct Direction
    {
        // Reading half.
        std::array<std::vector<uint8_t>, kBuffers> buffers;
        std::array<bool, kBuffers> free = allFree();
        bool reading = false;
        // The size of the next read: kBufferSize at rest, more under a bulk stream.
        size_t read_size = kBufferSize;

        // Writing half: filled buffers in the order they were read, as (index, bytes).
        std::array<std::pair<int, size_t>, kBuffers> queue{};
        int queued = 0;
        bool writing = false;
    };

    void doRead(int index)
    {
        Direction& direction = directions_[index];
        if (closed_[index] || direction.reading)
            return;

        // At rest one buffer serves the direction; under a bulk stream the others let reads
        // run ahead while the chunks before them are written.
        const int limit = direction.read_size > kBufferSize ? kBuffers : 1;
        const int in_use = static_cast<int>(std::count(direction.free.begin(),
                                                       direction.free.end(), false));
        if (in_use >= limit)
            return;

        int slot = 0;
        while (!direction.free[slot])
            ++slot;
        for (int other = 0; other < kBuffers; ++other)
        {
            if (other != slot && direction.free[other] && limit == 1 &&
                direction.buffers[other].capacity() != 0)
            {
                direction.buffers[other] = std::vector<uint8_t>();
            }
        }

        std::vector<uint8_t>& buffer = direction.buffers[slot];
        if (buffer.size() != direction.read_size)
        {
            buffer.resize(direction.read_size);
            buffer.shrink_to_fit();
        }
        direction.free[slot] = false;
        direction.reading = true;
        sockets_[index].async_read_some(
            asio::buffer(buffer),
            [self = shared_from_this(), index, slot](const std::error_code& error_code,
                                                     size_t bytes_transferred) {
                self->onRead(index, slot, error_code, bytes_transferred);
            });
    }

    void onRead(int index, int slot, const std::error_code& error_code, size_t bytes_transferred)
    {
        Direction& direction = directions_[index];
        direction.reading = false;
        if (error_code == asio::error::operation_aborted || closed_[index])
            return;
        if (error_code)
        {
            fail(FROM_HERE, error_code);
            return;
        }

        bytes_transferred_.fetch_add(bytes_transferred, std::memory_order_relaxed);
        active_.store(true, std::memory_order_relaxed);

        // A read that fills its buffer means a bulk stream: the next ones take more, up to the
        // limit. One far below the size means the stream thinned out.
        const size_t size = direction.buffers[slot].size();
        if (bytes_transferred == size && size < kMaxBufferSize)
            direction.read_size = std::min(size * 2, kMaxBufferSize);
        else if (direction.read_size > kBufferSize && bytes_transferred < size / 8)
            direction.read_size = kBufferSize;

        const int target = 1 - index;
        asio::post(sockets_[target].get_executor(),
                   [self = shared_from_this(), index, slot, bytes_transferred] {
                       self->enqueue(index, slot, bytes_transferred);
                   });
        doRead(index);
    }

    // On the writing thread of direction |index|.
    void enqueue(int index, int slot, size_t bytes)
    {
        Direction& direction = directions_[index];
        direction.queue[static_cast<size_t>(direction.queued++)] = { slot, bytes };
        doWrite(index);
    }

    void doWrite(int index)
    {
        Direction& direction = directions_[index];
        const int target = 1 - index;
        if (closed_[target] || direction.writing || direction.queued == 0)
            return;

        direction.writing = true;
        const auto [slot, bytes] = direction.queue[0];
        asio::async_write(sockets_[target],
                          asio::buffer(direction.buffers[static_cast<size_t>(slot)].data(), bytes),
                          [self = shared_from_this(), index](const std::error_code& error_code,
                                                             size_t /* bytes_transferred */) {
                              self->onWritten(index, error_code);
                          });
    }

    void onWritten(int index, const std::error_code& error_code)
    {
        Direction& direction = directions_[index];
        direction.writing = false;
        if (error_code == asio::error::operation_aborted || closed_[1 - index])
            return;
        if (error_code)
        {
            fail(FROM_HERE, error_code);
            return;
        }

        const int slot = direction.queue[0].first;
        std::move(direction.queue.begin() + 1, direction.queue.end(), direction.queue.begin());
        --direction.queued;
        asio::post(sockets_[index].get_executor(), [self = shared_from_this(), index, slot] {
            self->release(index, slot);
        });
        doWrite(index);
    }

    // On the reading thread of direction |index|: buffer |slot| was written out.
    void release(int index, int slot)
    {
        directions_[index].free[static_cast<size_t>(slot)] = true;
        doRead(index);
    }

    void fail(const base::SourceLocation& location, const std::error_code& error_code)
    {
        if (!failed_.exchange(true))
            on_failure_(location, error_code);
    }

    std::array<asio::ip::tcp::socket, 2> sockets_;
    // closed_[i] is touched on socket i's thread only.
    std::array<bool, 2> closed_{ false, false };
    std::array<Direction, 2> directions_;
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

    // Failures come back to this thread, whose loop completed the sockets so far.
    asio::any_io_executor home = sockets.first.get_executor();
    link_ = std::make_shared<Link>(
        handToForwardingThread(std::move(sockets.first), threads),
        handToForwardingThread(std::move(sockets.second), threads),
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
