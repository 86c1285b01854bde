#include "base/ipc/ipc_channel.h"

#include "base/asio_event_dispatcher.h"
#include "base/logging.h"
#include "base/source_location.h"
#include "base/sys/ipc_socket.h"
#include "base/sys/sessions.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QtEndian>

#include <asio/read.hpp>
#include <asio/write.hpp>

namespace base {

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
        std::error_code error_code;
        socket_.connect(endpoint, error_code);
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
        enqueue(std::move(buffer));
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

void IpcChannel::enqueue(QByteArray&& buffer)
{
    if (!is_connected_)
        return;

    bool schedule_write;
    {
        std::scoped_lock lock(write_lock_);
        schedule_write = write_queue_.isEmpty();
        write_queue_.emplace_back(std::move(buffer));
    }

    if (schedule_write)
        doWriteSize();
}

void IpcChannel::doWriteSize()
{
    {
        std::scoped_lock lock(write_lock_);
        const qsizetype size = write_queue_.front().size();
        write_size_ = (size > 0 && size <= static_cast<qsizetype>(kMaxMessageSize))
            ? static_cast<uint32_t>(size) : 0;
    }

    if (write_size_ == 0)
    {
        onErrorOccurred(FROM_HERE, asio::error::message_size);
        return;
    }

    // The size field goes out little-endian.
    write_size_ = qToLittleEndian(write_size_);

    std::weak_ptr<bool> alive = alive_;
    asio::async_write(socket_, asio::buffer(&write_size_, sizeof(write_size_)),
        [this, alive](const std::error_code& error_code, size_t bytes_transferred)
    {
        if (alive.expired())
            return;
        onWriteSize(error_code, bytes_transferred);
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
        write_buffer_ = write_queue_.front();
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
    std::weak_ptr<bool> alive = alive_;
    asio::async_read(socket_, asio::buffer(&read_size_, sizeof(read_size_)),
        [this, alive](const std::error_code& error_code, size_t bytes_transferred)
    {
        if (alive.expired())
            return;
        onReadSize(error_code, bytes_transferred);
    });
}

void IpcChannel::onReadSize(const std::error_code& error_code, size_t /* bytes_transferred */)
{
    if (error_code == asio::error::operation_aborted)
        return;

    if (error_code)
    {
        LOG(ERROR) << "Read size error:" << error_code;
        onErrorOccurred(FROM_HERE, error_code);
        return;
    }

    read_size_ = qFromLittleEndian(read_size_);
    if (read_size_ == 0 || read_size_ > kMaxMessageSize)
    {
        LOG(ERROR) << "Invalid message size:" << read_size_;
        onErrorOccurred(FROM_HERE, asio::error::message_size);
        return;
    }

    if (read_buffer_.capacity() < static_cast<qsizetype>(read_size_))
    {
        read_buffer_.clear();
        read_buffer_.reserve(static_cast<qsizetype>(read_size_));
    }
    read_buffer_.resize(static_cast<qsizetype>(read_size_));

    doReadData();
}

void IpcChannel::doReadData()
{
    std::weak_ptr<bool> alive = alive_;
    asio::async_read(socket_, asio::buffer(read_buffer_.data(), read_buffer_.size()),
        [this, alive](const std::error_code& error_code, size_t bytes_transferred)
    {
        if (alive.expired())
            return;
        onReadData(error_code, bytes_transferred);
    });
}

void IpcChannel::onReadData(const std::error_code& error_code, size_t /* bytes_transferred */)
{
    if (error_code == asio::error::operation_aborted)
        return;

    if (error_code)
    {
        LOG(ERROR) << "Read data error:" << error_code;
        onErrorOccurred(FROM_HERE, error_code);
        return;
    }

    std::weak_ptr<bool> alive = alive_;
    Q_EMIT sig_messageReceived(read_buffer_);

    // A receiver may have destroyed or closed the channel.
    if (alive.expired() || !is_connected_)
        return;

    read_size_ = 0;
    doReadSize();
}

} // namespace base
