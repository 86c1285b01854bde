#include "base/ipc/ipc_channel.h"

#include "base/asio_event_dispatcher.h"
#include "base/ipc/shared_memory_handles.h"
#include "base/logging.h"
#include "base/sequence_checker.h"
#include "base/source_location.h"
#include "base/sys/ipc_socket.h"
#include "base/sys/sessions.h"
#include "base/sys/shared_memory.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QtEndian>

#include <asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>

namespace base {

// Owns one descriptor while it waits in the write queue.
class IpcChannel::Descriptor
{
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { sys::closeSharedMemoryObject(fd_); }
    int get() const { return fd_; }

private:
    const int fd_;
    Q_DISABLE_COPY_MOVE(Descriptor)
};

namespace {

// How long a client waits for a server whose backlog is full, as a busy pipe would.
constexpr int kBusyWaitMs = 5000;

// Send buffer of every channel socket. The default (about 200 KiB) takes a file packet of
// 256 KiB in several pieces, each waking the reader; this takes it, or several messages, whole.
// The system may give less (its maximum); the channel works with any size.
constexpr int kSendBufferSize = 1024 * 1024;

void enlargeSendBuffer(int fd)
{
    const int size = kSendBufferSize;
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0)
        LOG(WARNING) << "Unable to set the send buffer size:" << std::error_code(errno, std::system_category());
}

} // namespace

IpcChannel::IpcChannel(QObject* parent)
    : QObject(parent),
      socket_(AsioEventDispatcher::currentIoContext()),
      alive_(std::make_shared<bool>(true))
{
    LOG(INFO) << "Ctor";
}

IpcChannel::IpcChannel(const QString& channel_name, Socket&& socket)
    : channel_name_(channel_name),
      socket_(std::move(socket)),
      is_connected_(true),
      alive_(std::make_shared<bool>(true))
{
    LOG(INFO) << "Ctor:" << channel_name_;
    write_queue_.reserve(64);
    enlargeSendBuffer(socket_.native_handle());
    readPeerCredentials();
}

IpcChannel::~IpcChannel()
{
    LOG(INFO) << "Dtor";
    closeSocket();
    // Blocks that arrived here and that nobody opened go with the channel.
    shared_memory_handles::dropReceived(this);
}

bool IpcChannel::connectTo(const QString& channel_id)
{
    DCHECK_ON_OWN_THREAD(this);
    if (channel_id.isEmpty())
    {
        LOG(ERROR) << "Empty channel id";
        return false;
    }

    channel_name_ = sys::ipcPathForChannel(channel_id);

    if (socket_.is_open())
    {
        LOG(ERROR) << "Failed to assign handle:" << std::make_error_code(std::errc::already_connected);
        return false;
    }

    // Short whatever the depth of the folder; the folder's descriptor it may hold lives until
    // the connection is made.
    const sys::LocalSocketAddress address(channel_name_);
    if (!address.isValid())
    {
        LOG(ERROR) << "Failed to connect to the named pipe:" << address.errorString()
                   << "(channel_name=" << channel_name_ << ")";
        return false;
    }
    const asio::local::stream_protocol::endpoint endpoint(address.address().toStdString());
    QElapsedTimer busy_timer;

    while (true)
    {
        std::error_code error_code = connectOnce(endpoint);
        if (!error_code)
            break;

        std::error_code close_error;
        socket_.close(close_error);

        if (error_code == std::errc::resource_unavailable_try_again)
        {
            // The server's backlog is full: wait for a free slot as a client of a busy pipe would.
            if (!busy_timer.isValid())
                busy_timer.start();
            if (busy_timer.elapsed() < kBusyWaitMs)
            {
                QThread::msleep(10);
                continue;
            }
            LOG(ERROR) << "WaitNamedPipeW failed (channel_name=" << channel_name_ << ")"
                       << "the server's backlog stayed full for" << kBusyWaitMs << "ms";
            return false;
        }

        LOG(ERROR) << "Failed to connect to the named pipe:" << error_code
                   << "(channel_name=" << channel_name_ << ")";
        return false;
    }

    enlargeSendBuffer(socket_.native_handle());
    readPeerCredentials();
    is_connected_ = true;
    return true;
}

std::error_code IpcChannel::connectOnce(const asio::local::stream_protocol::endpoint& endpoint)
{
    std::error_code error_code;
    socket_.open(endpoint.protocol(), error_code);
    if (error_code)
        return error_code;

    // A blocking connect to a server whose backlog is full sleeps until the server accepts,
    // which may be never. Without blocking it fails at once with EAGAIN, and the caller's
    // bounded wait applies. (asio's own connect would wait without bound here too.)
    socket_.non_blocking(true, error_code);
    if (error_code)
        return error_code;

    if (::connect(socket_.native_handle(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0)
        return std::error_code(errno, std::system_category());
    return std::error_code();
}

void IpcChannel::disconnectFrom()
{
    DCHECK_ON_OWN_THREAD(this);
    closeSocket();
}

void IpcChannel::closeSocket()
{
    if (!is_connected_)
    {
        LOG(INFO) << "Channel not in connected state";
        return;
    }

    LOG(INFO) << "disconnect channel (channel_name=" << channel_name_ << ")";
    is_connected_ = false;

    std::error_code ignored;
    socket_.cancel(ignored);
    socket_.close(ignored);
}

void IpcChannel::resume()
{
    DCHECK_ON_OWN_THREAD(this);
    if (!is_connected_ || !is_paused_)
        return;

    LOG(INFO) << "resume channel (channel_name=" << channel_name_ << ")";
    is_paused_ = false;
    doReadSize();
}

void IpcChannel::send(QByteArray buffer)
{
    post(Outgoing{std::move(buffer), nullptr});
}

void IpcChannel::sendWithSharedMemory(QByteArray buffer, int shared_memory_id)
{
    // Taken now: the block may be gone by the time the message is written, and the receiver
    // must still be able to open what the message announces.
    std::shared_ptr<Descriptor> descriptor;
    const int fd = shared_memory_handles::readOnlyCopyOfCreated(shared_memory_id);
    if (fd == -1)
        LOG(ERROR) << "Unknown shared memory:" << shared_memory_id;
    else
        descriptor = std::make_shared<Descriptor>(fd);

    post(Outgoing{std::move(buffer), std::move(descriptor)});
}

void IpcChannel::post(Outgoing&& message)
{
    // On the channel's own thread the message is queued (and written) at once: a reply then
    // leaves before the thread goes back to its event loop. Calls from other threads go through
    // that loop; per thread, the order of the calls is kept either way.
    if (QThread::currentThread() == thread())
    {
        enqueue(std::move(message));
        return;
    }

    QMetaObject::invokeMethod(this, [this, message = std::move(message)]() mutable
    {
        enqueue(std::move(message));
    }, Qt::QueuedConnection);
}

void IpcChannel::readPeerCredentials()
{
    sys::PeerCredentials credentials;
    errno = 0;
    if (!sys::peerCredentials(socket_.native_handle(), &credentials))
    {
        LOG(ERROR) << "GetNamedPipeClientSessionId failed:" << "SO_PEERCRED:" << lastSystemErrorString();
        return;
    }

    peer_pid_ = credentials.pid;
    peer_uid_ = credentials.uid;
    peer_session_id_ = sys::taggedSessionOfProcess(credentials.pid).value_or(sys::kInvalidSessionId);
}

void IpcChannel::onErrorOccurred(const SourceLocation& location, const std::error_code& error_code)
{
    // A second failure of the same connection (a read and a write both failing) or a write
    // attempted after the close must not report the disconnection again.
    if (!is_connected_)
        return;

    LOG(ERROR) << "Error in IPC channel" << channel_name_ << ":" << error_code
               << "(location=" << location << ")";
    closeSocket();
    Q_EMIT sig_disconnected();
}

void IpcChannel::enqueue(Outgoing&& message)
{
    if (!is_connected_)
        return;

    const qsizetype size = message.data.size();
    message.size_field = (size > 0 && size <= static_cast<qsizetype>(kMaxMessageSize))
        ? qToLittleEndian(static_cast<uint32_t>(size)) : 0;

    bool start_write;
    size_t queued;
    {
        std::scoped_lock lock(write_lock_);
        queued = queued_bytes_;
        start_write = write_queue_.isEmpty();
        if (queued + static_cast<size_t>(size) <= kMaxQueuedBytes)
        {
            queued_bytes_ += static_cast<size_t>(size);
            write_queue_.emplace_back(std::move(message));
        }
    }
    if (queued + static_cast<size_t>(size) > kMaxQueuedBytes)
    {
        // The other process stopped reading (it may be stopped on purpose): what it does not
        // take must not pile up here. The channel closes instead.
        if (!overflowed_)
        {
            overflowed_ = true;
            LOG(ERROR) << "The other process does not read:" << queued << "bytes wait on" << channel_name_
                       << "; the channel closes";
            onWriteFailed(std::make_error_code(std::errc::no_buffer_space));
        }
        return;
    }

    if (start_write && !write_blocked_)
        writeQueued();
}

void IpcChannel::writeQueued()
{
    // Bounds of one gathering write.
    constexpr size_t kMaxParts = 64;
    constexpr size_t kMaxGatherBytes = 1024 * 1024;

    while (is_connected_)
    {
        iovec parts[kMaxParts];
        size_t part_count = 0;
        size_t gathered = 0;
        int fd = -1;
        bool invalid_front = false;
        {
            std::scoped_lock lock(write_lock_);
            if (write_queue_.isEmpty())
                return;

            for (qsizetype i = 0; i < write_queue_.size(); ++i)
            {
                Outgoing& message = write_queue_[i];
                if (message.size_field == 0)
                {
                    // Everything before it goes out first; the channel fails when it is next.
                    invalid_front = (i == 0);
                    break;
                }
                // A descriptor travels with the first byte of its own message, so such a
                // message starts a write of its own.
                if (message.descriptor && i > 0)
                    break;
                if (part_count + 2 > kMaxParts || (i > 0 && gathered >= kMaxGatherBytes))
                    break;

                const size_t done = (i == 0) ? write_done_ : 0;
                if (message.descriptor && done == 0)
                    fd = message.descriptor->get();

                const size_t data_size = static_cast<size_t>(message.data.size());
                if (done < sizeof(message.size_field))
                {
                    parts[part_count].iov_base = reinterpret_cast<uint8_t*>(&message.size_field) + done;
                    parts[part_count].iov_len = sizeof(message.size_field) - done;
                    ++part_count;
                    parts[part_count].iov_base = const_cast<char*>(message.data.constData());
                    parts[part_count].iov_len = data_size;
                }
                else
                {
                    const size_t data_done = done - sizeof(message.size_field);
                    parts[part_count].iov_base = const_cast<char*>(message.data.constData()) + data_done;
                    parts[part_count].iov_len = data_size - data_done;
                }
                gathered += parts[part_count].iov_len;
                ++part_count;
            }
        }

        if (invalid_front)
        {
            onWriteFailed(asio::error::message_size);
            return;
        }

        msghdr header = {};
        header.msg_iov = parts;
        header.msg_iovlen = part_count;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        if (fd != -1)
        {
            std::memset(control, 0, sizeof(control));
            header.msg_control = control;
            header.msg_controllen = sizeof(control);
            cmsghdr* rights = CMSG_FIRSTHDR(&header);
            rights->cmsg_level = SOL_SOCKET;
            rights->cmsg_type = SCM_RIGHTS;
            rights->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(rights), &fd, sizeof(int));
        }

        ssize_t sent;
        do
        {
            sent = ::sendmsg(socket_.native_handle(), &header, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        while (sent == -1 && errno == EINTR);

        if (sent < 0)
        {
            const int errno_value = errno;
            if (errno_value != EAGAIN && errno_value != EWOULDBLOCK)
            {
                onWriteFailed(std::error_code(errno_value, std::system_category()));
                return;
            }

            // The socket's buffer is full: go on once it has room.
            write_blocked_ = true;
            std::weak_ptr<bool> alive = alive_;
            socket_.async_wait(Socket::wait_write, [this, alive](const std::error_code& error_code)
            {
                if (alive.expired() || error_code == asio::error::operation_aborted)
                    return;
                if (error_code)
                {
                    onErrorOccurred(FROM_HERE, error_code);
                    return;
                }
                write_blocked_ = false;
                writeQueued();
            });
            return;
        }

        std::scoped_lock lock(write_lock_);
        // The descriptor left with the first byte; the rest of its message is plain data.
        if (fd != -1)
            write_queue_.front().descriptor.reset();

        size_t left = static_cast<size_t>(sent);
        while (left > 0)
        {
            const Outgoing& front = write_queue_.front();
            const size_t total = sizeof(front.size_field) + static_cast<size_t>(front.data.size());
            const size_t step = std::min(left, total - write_done_);
            write_done_ += step;
            left -= step;
            if (write_done_ == total)
            {
                queued_bytes_ -= static_cast<size_t>(front.data.size());
                write_queue_.pop_front();
                write_done_ = 0;
            }
        }
    }
}

void IpcChannel::onWriteFailed(const std::error_code& error_code)
{
    // Nothing more is written; the failure is reported from the event loop, as send() may have
    // been called by a receiver that does not expect the channel to close under it.
    write_blocked_ = true;
    std::weak_ptr<bool> alive = alive_;
    asio::post(socket_.get_executor(), [this, alive, error_code]()
    {
        if (alive.expired())
            return;
        onErrorOccurred(FROM_HERE, error_code);
    });
}

void IpcChannel::doReadSize()
{
    read_stage_ = ReadStage::SIZE;
    read_done_ = 0;
    read_size_ = 0;
    continueRead();
}

void IpcChannel::continueRead()
{
    // Messages delivered in one go before the rest is posted behind other work.
    constexpr int kMaxMessagesPerTurn = 16;

    int delivered = 0;
    while (is_connected_)
    {
        uint8_t* target;
        size_t total;
        if (read_stage_ == ReadStage::SIZE)
        {
            target = reinterpret_cast<uint8_t*>(&read_size_);
            total = sizeof(read_size_);
        }
        else
        {
            target = reinterpret_cast<uint8_t*>(read_buffer_.data());
            total = static_cast<size_t>(read_buffer_.size());
        }

        while (read_done_ < total)
        {
            QList<int> fds;
            int errno_value = 0;
            const ssize_t received = sys::receiveWithDescriptors(
                socket_.native_handle(), target + read_done_, total - read_done_, &fds, &errno_value);
            if (!fds.isEmpty())
                keepReceivedDescriptors(fds);

            if (received > 0)
            {
                read_done_ += static_cast<size_t>(received);
                continue;
            }
            if (received == 0)
            {
                onReadError(asio::error::eof);
                return;
            }
            if (errno_value != EAGAIN && errno_value != EWOULDBLOCK)
            {
                onReadError(std::error_code(errno_value, std::system_category()));
                return;
            }

            // Drained: the next arrival wakes the wait.
            std::weak_ptr<bool> alive = alive_;
            socket_.async_wait(Socket::wait_read, [this, alive](const std::error_code& error_code)
            {
                if (alive.expired() || error_code == asio::error::operation_aborted)
                    return;
                if (error_code)
                {
                    onReadError(error_code);
                    return;
                }
                continueRead();
            });
            return;
        }

        if (read_stage_ == ReadStage::SIZE)
        {
            if (!onReadSize())
                return;
            continue;
        }

        std::weak_ptr<bool> alive = alive_;
        Q_EMIT sig_messageReceived(read_buffer_);

        // A receiver may have destroyed or closed the channel.
        if (alive.expired() || !is_connected_)
            return;

        read_stage_ = ReadStage::SIZE;
        read_done_ = 0;
        read_size_ = 0;

        if (++delivered >= kMaxMessagesPerTurn)
        {
            asio::post(socket_.get_executor(), [this, alive]()
            {
                if (alive.expired())
                    return;
                continueRead();
            });
            return;
        }
    }
}

bool IpcChannel::onReadSize()
{
    read_size_ = qFromLittleEndian(read_size_);
    if (read_size_ == 0 || read_size_ > kMaxMessageSize)
    {
        LOG(ERROR) << "Invalid message size:" << read_size_;
        onErrorOccurred(FROM_HERE, asio::error::message_size);
        return false;
    }

    // A receiver that kept the previous message (to forward it, say) still shares the buffer:
    // reading into it would first copy that message. A new buffer costs less.
    if (!read_buffer_.isDetached() || read_buffer_.capacity() < static_cast<qsizetype>(read_size_))
        read_buffer_ = QByteArray(static_cast<qsizetype>(read_size_), Qt::Uninitialized);
    else
        read_buffer_.resize(static_cast<qsizetype>(read_size_));

    read_stage_ = ReadStage::DATA;
    read_done_ = 0;
    return true;
}

void IpcChannel::onReadError(const std::error_code& error_code)
{
    if (read_stage_ == ReadStage::SIZE)
        LOG(ERROR) << "Read size error:" << error_code;
    else
        LOG(ERROR) << "Read data error:" << error_code;
    onErrorOccurred(FROM_HERE, error_code);
}

void IpcChannel::keepReceivedDescriptors(const QList<int>& fds)
{
    for (int fd : fds)
    {
        int id = 0;
        if (shared_memory_handles::addReceived(fd, this, &id))
            LOG(INFO) << "Shared memory received:" << id << "(channel_name=" << channel_name_ << ")";
    }
}

} // namespace base
