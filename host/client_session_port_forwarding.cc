#include "host/client_session_port_forwarding.h"

#include "base/asio_event_dispatcher.h"
#include "base/logging.h"

#include <QTimer>

#include <asio/connect.hpp>

#include <algorithm>
#include <vector>

namespace host {

ClientSessionPortForwarding::ClientSessionPortForwarding(base::TcpChannel* channel)
    : ClientSession(channel),
      handle_(std::make_shared<ClientSessionPortForwarding*>(this)),
      stall_timer_(new QTimer(this))
{
    LOG(INFO) << "Ctor";
    stall_timer_->setSingleShot(true);
    stall_timer_->setInterval(std::chrono::milliseconds(max_target_stall_ms_.load()));
    connect(stall_timer_, &QTimer::timeout, this, &ClientSessionPortForwarding::onStallTimer);
}

ClientSessionPortForwarding::~ClientSessionPortForwarding()
{
    LOG(INFO) << "Dtor";
    *handle_ = nullptr;
    write_queue_.clear();
    std::error_code ignored;
    if (resolver_)
        resolver_->cancel();
    if (socket_)
        socket_->close(ignored);
}

void ClientSessionPortForwarding::onStarted()
{
    LOG(INFO) << "Session started";
    ensureSocket();
    if (base::TcpChannel* session_channel = channel())
    {
        connect(session_channel, &base::TcpChannel::sig_messageWritten, this,
                [this](uint8_t /* channel_id */, size_t pending) { onMessageWritten(pending); });
    }
}

void ClientSessionPortForwarding::ensureSocket()
{
    if (socket_)
        return;
    // Built on the session's own thread: its dispatcher runs this io_context.
    asio::io_context& io_context = base::AsioEventDispatcher::currentIoContext();
    socket_.emplace(io_context);
    resolver_.emplace(io_context);
}

void ClientSessionPortForwarding::onReceived(const QByteArray& buffer)
{
    if (ended_)
        return;
    ensureSocket();

    if (!incoming_message_.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        LOG(ERROR) << "Unable to parse message";
        onErrorOccurred(base::SourceLocation::current());
        return;
    }

    if (incoming_message_.has_data())
    {
        if (!forwarding_started_)
        {
            LOG(ERROR) << "Data received, but port forwarding is not started";
            onErrorOccurred(base::SourceLocation::current());
            return;
        }
        if (state_ != ForwardingState::CONNECTED)
        {
            LOG(ERROR) << "Data received without connected socket";
            onErrorOccurred(base::SourceLocation::current());
            return;
        }
        const size_t size = incoming_message_.data().data().size();
        if (queued_bytes_ + size > kMaxQueuedBytes)
        {
            // A target that does not read must not make the service hold what the client sends.
            LOG(ERROR) << "The target does not read:" << queued_bytes_ << "bytes wait for it; the session ends";
            onErrorOccurred(base::SourceLocation::current());
            return;
        }
        queued_bytes_ += size;
        write_queue_.emplace_back(std::move(*incoming_message_.mutable_data()->mutable_data()));
        if (queued_bytes_ >= kPauseQueuedBytes && !channel_paused_)
        {
            // The target takes less than the client sends: the client waits, in TCP.
            if (!client_held_back_)
            {
                LOG(INFO) << "The target takes less than the client sends; the client waits"
                          << "(" << queued_bytes_ << "bytes queued)";
                client_held_back_ = true;
            }
            setChannelPaused(true);
        }
        if (chunks_in_flight_ == 0)
            doWrite();
    }
    else if (incoming_message_.has_request())
    {
        onRequest(incoming_message_.request());
    }
    else if (incoming_message_.has_start())
    {
        LOG(INFO) << "Port forwarding start received";
        if (!result_sent_)
        {
            LOG(ERROR) << "Start received but forwarding result not sended yet";
            onErrorOccurred(base::SourceLocation::current());
            return;
        }
        if (forwarding_started_)
        {
            // A second read in flight would share the read buffer with the first.
            LOG(ERROR) << "Port forwarding already started";
            return;
        }
        forwarding_started_ = true;
        doRead();
    }
    else
    {
        LOG(ERROR) << "Unhandled message";
    }
}

void ClientSessionPortForwarding::onRequest(const proto::port_forwarding::Request& request)
{
    LOG(INFO) << "Port forwarding request received (host:" << request.remote_host()
              << "port:" << request.remote_port() << ")";

    // One target per session: a further request would reuse the socket of the first.
    if (state_ != ForwardingState::DISCONNECTED || result_sent_)
    {
        LOG(ERROR) << "Port forwarding request already received. Connection will be closed";
        onErrorOccurred(base::SourceLocation::current());
        return;
    }

    if (request.remote_port() == 0 || request.remote_port() > 65535)
    {
        LOG(ERROR) << "Port value is invalid. Connection will be closed";
        onErrorOccurred(base::SourceLocation::current());
        return;
    }

    const std::string host = request.remote_host().empty() ? std::string("127.0.0.1") : request.remote_host();
    const std::string port = std::to_string(request.remote_port());

    LOG(INFO) << "Start resolving for" << host << ":" << port;
    state_ = ForwardingState::RESOLVING;
    resolver_->async_resolve(host, port,
        [handle = handle_](const std::error_code& error_code,
                           const asio::ip::tcp::resolver::results_type& endpoints) {
            if (*handle)
                (*handle)->onResolved(error_code, endpoints);
        });
}

void ClientSessionPortForwarding::onResolved(const std::error_code& error_code,
                                             const asio::ip::tcp::resolver::results_type& endpoints)
{
    if (error_code)
    {
        LOG(ERROR) << "Unable to resolve:" << error_code;
        onErrorOccurred(base::SourceLocation::current());
        return;
    }

    QStringList list;
    for (const auto& entry : endpoints)
    {
        list.append(QString::fromStdString(entry.endpoint().address().to_string()) + ':' +
                    QString::number(entry.endpoint().port()));
    }
    LOG(INFO) << "Resolved endpoints:" << list;

    state_ = ForwardingState::CONNECTING;
    asio::async_connect(*socket_, endpoints,
        [handle = handle_](const std::error_code& error_code, const asio::ip::tcp::endpoint& endpoint) {
            if (*handle)
                (*handle)->onConnected(error_code, endpoint);
        });
}

void ClientSessionPortForwarding::onConnected(const std::error_code& error_code,
                                              const asio::ip::tcp::endpoint& endpoint)
{
    if (error_code)
    {
        LOG(ERROR) << "Unable to connect:" << error_code;
        onErrorOccurred(base::SourceLocation::current());
        return;
    }

    LOG(INFO) << "Connected to endpoint:" << endpoint.address().to_string() << ":" << endpoint.port();
    state_ = ForwardingState::CONNECTED;
    result_sent_ = true;

    LOG(INFO) << "Sending port forwarding result:" << "SUCCESS";
    outgoing_message_.Clear();
    outgoing_message_.mutable_result()->set_error_code(proto::port_forwarding::Result::SUCCESS);
    sendToClient();
}

void ClientSessionPortForwarding::doRead()
{
    socket_->async_read_some(asio::buffer(read_buffer_),
        [handle = handle_](const std::error_code& error_code, size_t bytes_transferred) {
            if (*handle)
                (*handle)->onRead(error_code, bytes_transferred);
        });
}

void ClientSessionPortForwarding::onRead(const std::error_code& error_code, size_t bytes_transferred)
{
    if (error_code)
    {
        LOG(ERROR) << "Unable to read:" << error_code;
        onErrorOccurred(base::SourceLocation::current());
        return;
    }

    for (size_t offset = 0; offset < bytes_transferred; offset += kMaxDataSize)
    {
        outgoing_message_.Clear();
        outgoing_message_.mutable_data()->set_data(read_buffer_.data() + offset,
                                                   std::min(kMaxDataSize, bytes_transferred - offset));
        sendToClient();
    }

    base::TcpChannel* session_channel = channel();
    if (session_channel && session_channel->pendingMessages() >= kMaxPendingMessages)
    {
        // The client takes less than the target sends: the target waits until it catches up.
        target_reading_paused_ = true;
        return;
    }
    doRead();
}

void ClientSessionPortForwarding::onMessageWritten(size_t pending)
{
    if (ended_ || !target_reading_paused_ || pending >= kMaxPendingMessages)
        return;
    target_reading_paused_ = false;
    doRead();
}

void ClientSessionPortForwarding::doWrite()
{
    // What has queued up leaves in one system call, in order.
    chunks_in_flight_ = std::min(write_queue_.size(), kMaxGatherChunks);
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(chunks_in_flight_);
    for (size_t i = 0; i < chunks_in_flight_; ++i)
    {
        if (write_queue_[i].empty())
        {
            chunks_in_flight_ = 0;
            onErrorOccurred(base::SourceLocation::current());
            return;
        }
        buffers.push_back(asio::buffer(write_queue_[i]));
    }

    // As much as the target takes now; the rest goes with the next write.
    socket_->async_write_some(buffers,
        [handle = handle_](const std::error_code& error_code, size_t bytes_transferred) {
            if (*handle)
                (*handle)->onWrite(error_code, bytes_transferred);
        });
}

void ClientSessionPortForwarding::onWrite(const std::error_code& error_code, size_t bytes_transferred)
{
    if (error_code)
    {
        LOG(ERROR) << "Unable to write:" << error_code;
        onErrorOccurred(base::SourceLocation::current());
        return;
    }

    chunks_in_flight_ = 0;
    size_t written = std::min(bytes_transferred, queued_bytes_);
    queued_bytes_ -= written;
    while (written > 0)
    {
        std::string& front = write_queue_.front();
        if (written < front.size())
        {
            front.erase(0, written);
            break;
        }
        written -= front.size();
        write_queue_.pop_front();
    }
    // The target took something: it has another while before it counts as stalled.
    if (bytes_transferred > 0 && stall_timer_->isActive())
        stall_timer_->start();

    if (!write_queue_.empty())
        doWrite();
    // After the next write has started: resuming may deliver a message at once.
    if (channel_paused_ && queued_bytes_ < kPauseQueuedBytes)
        setChannelPaused(false);
}

void ClientSessionPortForwarding::setChannelPaused(bool paused)
{
    base::TcpChannel* session_channel = channel();
    if (!session_channel)
        return;
    channel_paused_ = paused;
    if (paused)
    {
        session_channel->pause();
        stall_timer_->start();
    }
    else
    {
        stall_timer_->stop();
        session_channel->resume();
    }
}

void ClientSessionPortForwarding::onStallTimer()
{
    if (ended_ || !channel_paused_)
        return;
    LOG(ERROR) << "The target does not read:" << queued_bytes_ << "bytes wait for it since"
               << stall_timer_->interval() << "ms; the session ends";
    onErrorOccurred(base::SourceLocation::current());
}

void ClientSessionPortForwarding::onErrorOccurred(const base::SourceLocation& location)
{
    LOG(ERROR) << "Error occurred (from" << location << ")";

    state_ = ForwardingState::DISCONNECTED;
    *handle_ = nullptr;
    ended_ = true;
    stall_timer_->stop();

    if (resolver_)
        resolver_->cancel();

    if (socket_ && socket_->is_open())
    {
        std::error_code ignored;
        LOG(INFO) << "Cancel async operations";
        socket_->cancel(ignored);
        LOG(INFO) << "Close socket";
        socket_->close(ignored);
    }
    else
    {
        LOG(INFO) << "Socket already closed";
    }

    // Not from inside the channel's own signal: stopping deletes the channel.
    QMetaObject::invokeMethod(this, &ClientSession::stop, Qt::QueuedConnection);
}

void ClientSessionPortForwarding::sendToClient()
{
    sendMessage(serializer_.serialize(outgoing_message_));
}

} // namespace host
