#include "relay/session.h"

#include "base/logging.h"
#include "proto/relay.pb.h"

#include <QPointer>

#include <asio/write.hpp>

#include <algorithm>

namespace relay {

namespace {

// Sessions are made on the sessions worker's thread only.
uint64_t g_last_session_id = 0;

} // namespace

Session::Session(std::pair<asio::ip::tcp::socket, asio::ip::tcp::socket>&& sockets,
                 const QByteArray& secret, QObject* parent)
    : QObject(parent),
      session_id_(++g_last_session_id),
      sockets_{ std::move(sockets.first), std::move(sockets.second) }
{
    proto::relay::PeerToRelay::Secret message;
    if (message.ParseFromArray(secret.constData(), static_cast<int>(secret.size())))
    {
        client_address_ = QString::fromStdString(message.client_address());
        client_user_name_ = QString::fromStdString(message.client_user_name());
        host_address_ = QString::fromStdString(message.host_address());
        host_id_ = message.host_id();
    }

    for (auto& buffer : buffers_)
        buffer.assign(kBufferSize, 0);
}

Session::~Session()
{
    stop();
}

void Session::start()
{
    LOG(INFO) << "Starting peers session";
    start_time_ = Clock::now();
    doRead(0);
    doRead(1);
}

void Session::stop()
{
    if (stopped_)
        return;
    stopped_ = true;

    LOG(INFO) << "Session stopped (duration:" << duration(Clock::now()).count()
              << "seconds, bytes transferred:" << bytes_transferred_ << ")";
    disconnect();
}

void Session::disconnect()
{
    if (disconnected_)
        return;
    disconnected_ = true;

    for (auto& socket : sockets_)
    {
        std::error_code ignored;
        socket.cancel(ignored);
        socket.close(ignored);
    }

    Q_EMIT sig_sessionFinished(this);
}

std::chrono::seconds Session::duration(TimePoint now) const
{
    return std::chrono::duration_cast<std::chrono::seconds>(now - start_time_);
}

std::chrono::seconds Session::idleTime(TimePoint now)
{
    if (!idle_mark_)
    {
        idle_mark_ = now;
        return std::chrono::seconds(0);
    }
    return std::chrono::duration_cast<std::chrono::seconds>(now - *idle_mark_);
}

void Session::doRead(int index)
{
    sockets_[index].async_read_some(
        asio::buffer(buffers_[index]),
        [this, index, self = QPointer<Session>(this)](const std::error_code& error_code,
                                                      size_t bytes_transferred) {
            if (self)
                onRead(index, error_code, bytes_transferred);
        });
}

void Session::onRead(int index, const std::error_code& error_code, size_t bytes_transferred)
{
    if (error_code == asio::error::operation_aborted)
        return;
    if (error_code)
    {
        onErrorOccurred(FROM_HERE, error_code);
        return;
    }

    bytes_transferred_ += bytes_transferred;
    idle_mark_.reset();
    resizeBuffer(index, bytes_transferred);

    asio::async_write(sockets_[1 - index], asio::buffer(buffers_[index].data(), bytes_transferred),
                      [this, index, self = QPointer<Session>(this)](
                          const std::error_code& error_code, size_t /* bytes_transferred */) {
                          if (self)
                              onWritten(index, error_code);
                      });
}

void Session::resizeBuffer(int index, size_t bytes_read)
{
    std::vector<uint8_t>& buffer = buffers_[index];
    const size_t size = buffer.size();
    // The bytes just read stay at the front: growing keeps them, shrinking happens only when
    // they fit the smaller size.
    if (bytes_read == size && size < kMaxBufferSize)
    {
        buffer.resize(std::min(size * 2, kMaxBufferSize));
    }
    else if (size > kBufferSize && bytes_read < size / 8)
    {
        // bytes_read < kMaxBufferSize / 8 == kBufferSize: the read fits the rest size.
        buffer.resize(kBufferSize);
        buffer.shrink_to_fit();
    }
}

void Session::onWritten(int index, const std::error_code& error_code)
{
    if (error_code == asio::error::operation_aborted)
        return;
    if (error_code)
    {
        onErrorOccurred(FROM_HERE, error_code);
        return;
    }
    doRead(index);
}

void Session::onErrorOccurred(const base::SourceLocation& location,
                              const std::error_code& error_code)
{
    LOG(ERROR) << "Connection finished:" << error_code << "(" << location << ")";
    stop();
}

} // namespace relay
