#include "base/ipc/ipc_channel.h"

#include "base/asio_event_dispatcher.h"
#include "base/ipc/shared_memory_handles.h"
#include "base/logging.h"
#include "base/source_location.h"
#include "base/sys/ipc_socket.h"
#include "base/sys/sessions.h"
#include "base/sys/shared_memory.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QtEndian>

#include <asio/post.hpp>
#include <asio/write.hpp>

#include <cerrno>
#include <sys/socket.h>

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
    readPeerCredentials();
}

IpcChannel::~IpcChannel()
{
    LOG(INFO) << "Dtor";
    disconnectFrom();
    // Blocks that arrived here and that nobody opened go with the channel.
    shared_memory_handles::dropReceived(this);
}

bool IpcChannel::connectTo(const QString& channel_id)
{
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

    const asio::local::stream_protocol::endpoint endpoint(QFile::encodeName(channel_name_).toStdString());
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
            LOG(ERROR) << "WaitNamedPipeW failed (channel_name=" << channel_name_ << ")";
            return false;
        }

        LOG(ERROR) << "Failed to connect to the named pipe:" << error_code
                   << "(channel_name=" << channel_name_ << ")";
        return false;
    }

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
    if (!is_connected_ || !is_paused_)
        return;

    LOG(INFO) << "resume channel (channel_name=" << channel_name_ << ")";
    is_paused_ = false;
    doReadSize();
}

void IpcChannel::send(QByteArray buffer)
{
    QMetaObject::invokeMethod(this, [this, buffer = std::move(buffer)]() mutable
    {
        enqueue(Outgoing{std::move(buffer), nullptr});
    }, Qt::QueuedConnection);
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

    QMetaObject::invokeMethod(this,
        [this, buffer = std::move(buffer), descriptor = std::move(descriptor)]() mutable
    {
        enqueue(Outgoing{std::move(buffer), std::move(descriptor)});
    }, Qt::QueuedConnection);
}

void IpcChannel::readPeerCredentials()
{
    sys::PeerCredentials credentials;
    if (!sys::peerCredentials(socket_.native_handle(), &credentials))
    {
        LOG(ERROR) << "GetNamedPipeClientSessionId failed";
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
    disconnectFrom();
    Q_EMIT sig_disconnected();
}

void IpcChannel::enqueue(Outgoing&& message)
{
    if (!is_connected_)
        return;

    bool schedule_write;
    {
        std::scoped_lock lock(write_lock_);
        schedule_write = write_queue_.isEmpty();
        write_queue_.emplace_back(std::move(message));
    }

    if (schedule_write)
        doWriteSize();
}

void IpcChannel::doWriteSize()
{
    bool with_descriptor;
    {
        std::scoped_lock lock(write_lock_);
        const qsizetype size = write_queue_.front().data.size();
        write_size_ = (size > 0 && size <= static_cast<qsizetype>(kMaxMessageSize))
            ? static_cast<uint32_t>(size) : 0;
        with_descriptor = write_queue_.front().descriptor != nullptr;
    }

    if (write_size_ == 0)
    {
        onErrorOccurred(FROM_HERE, asio::error::message_size);
        return;
    }

    // The size field goes out little-endian.
    write_size_ = qToLittleEndian(write_size_);

    if (with_descriptor)
    {
        doWriteSizeWithDescriptor();
        return;
    }

    std::weak_ptr<bool> alive = alive_;
    asio::async_write(socket_, asio::buffer(&write_size_, sizeof(write_size_)),
        [this, alive](const std::error_code& error_code, size_t bytes_transferred)
    {
        if (alive.expired())
            return;
        onWriteSize(error_code, bytes_transferred);
    });
}

void IpcChannel::doWriteSizeWithDescriptor()
{
    int fd;
    {
        std::scoped_lock lock(write_lock_);
        fd = write_queue_.front().descriptor->get();
    }

    int errno_value = 0;
    const ssize_t sent = sys::sendWithDescriptor(socket_.native_handle(), &write_size_,
                                                 sizeof(write_size_), fd, &errno_value);
    if (sent > 0)
    {
        // The descriptor left with the first byte; the rest of the message is plain data.
        {
            std::scoped_lock lock(write_lock_);
            write_queue_.front().descriptor.reset();
        }

        const size_t done = static_cast<size_t>(sent);
        if (done == sizeof(write_size_))
        {
            doWriteData();
            return;
        }

        std::weak_ptr<bool> alive = alive_;
        asio::async_write(socket_,
            asio::buffer(reinterpret_cast<const uint8_t*>(&write_size_) + done, sizeof(write_size_) - done),
            [this, alive](const std::error_code& error_code, size_t bytes_transferred)
        {
            if (alive.expired())
                return;
            onWriteSize(error_code, bytes_transferred);
        });
        return;
    }

    if (errno_value != EAGAIN && errno_value != EWOULDBLOCK)
    {
        onErrorOccurred(FROM_HERE, std::error_code(errno_value, std::system_category()));
        return;
    }

    // The socket's buffer is full: try again once it has room.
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
        doWriteSizeWithDescriptor();
    });
}

void IpcChannel::onWriteSize(const std::error_code& error_code, size_t /* bytes_transferred */)
{
    if (error_code == asio::error::operation_aborted)
        return;

    if (error_code)
    {
        onErrorOccurred(FROM_HERE, error_code);
        return;
    }

    doWriteData();
}

void IpcChannel::doWriteData()
{
    {
        std::scoped_lock lock(write_lock_);
        write_buffer_ = write_queue_.front().data;
    }

    std::weak_ptr<bool> alive = alive_;
    asio::async_write(socket_, asio::buffer(write_buffer_.constData(), write_buffer_.size()),
        [this, alive](const std::error_code& error_code, size_t bytes_transferred)
    {
        if (alive.expired())
            return;
        onWriteData(error_code, bytes_transferred);
    });
}

void IpcChannel::onWriteData(const std::error_code& error_code, size_t /* bytes_transferred */)
{
    if (error_code == asio::error::operation_aborted)
        return;

    if (error_code)
    {
        onErrorOccurred(FROM_HERE, error_code);
        return;
    }

    bool schedule_write;
    {
        std::scoped_lock lock(write_lock_);
        write_buffer_.clear();
        write_queue_.pop_front();
        schedule_write = !write_queue_.isEmpty();
    }

    if (schedule_write)
        doWriteSize();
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

    if (read_buffer_.capacity() < static_cast<qsizetype>(read_size_))
    {
        read_buffer_.clear();
        read_buffer_.reserve(static_cast<qsizetype>(read_size_));
    }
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
