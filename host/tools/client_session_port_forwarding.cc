#include "host/tools/client_session_port_forwarding.h"

#include "base/asio_event_dispatcher.h"
#include "base/logging.h"
#include "base/net/own_sockets.h"
#include "base/sequence_checker.h"

#include <QTimer>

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
    releaseForwardingPort();
}

void ClientSessionPortForwarding::onStarted()
{
    DCHECK_ON_OWN_THREAD(this);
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
    DCHECK_ON_OWN_THREAD(this);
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
    endpoints_.clear();
    next_endpoint_ = 0;
    for (const auto& entry : endpoints)
    {
        list.append(QString::fromStdString(entry.endpoint().address().to_string()) + ':' +
                    QString::number(entry.endpoint().port()));
        endpoints_.push_back(entry.endpoint());
    }
    LOG(INFO) << "Resolved endpoints:" << list;

    // Whatever name the client gave, the service's own ports are not its to reach.
    for (const asio::ip::tcp::endpoint& endpoint : endpoints_)
    {
        if (isRefusedTarget(endpoint))
        {
            onErrorOccurred(base::SourceLocation::current());
            return;
        }
    }

    state_ = ForwardingState::CONNECTING;
    connectNext();
}

bool ClientSessionPortForwarding::isRefusedTarget(const asio::ip::tcp::endpoint& endpoint)
{
    if (!base::own_sockets::isOwnListener(endpoint))
        return false;
    LOG(ERROR) << "Refused target" << endpoint.address().to_string() << ":" << endpoint.port()
               << ": it is one of this service's own ports";
    return true;
}

void ClientSessionPortForwarding::releaseForwardingPort()
{
    base::own_sockets::removeForwarding(forwarding_port_);
    forwarding_port_ = 0;
}

void ClientSessionPortForwarding::connectNext()
{
    while (next_endpoint_ < endpoints_.size())
    {
        const asio::ip::tcp::endpoint target = endpoints_[next_endpoint_++];
        // A listener may have started since the name was resolved.
        if (isRefusedTarget(target))
        {
            onErrorOccurred(base::SourceLocation::current());
            return;
        }

        std::error_code error_code;
        socket_->close(error_code);
        releaseForwardingPort();

        // Bound before it connects, so that the servers of this process know the socket by its
        // port from its first packet on.
        const asio::ip::address any = target.address().is_v4()
            ? asio::ip::address(asio::ip::address_v4::any())
            : asio::ip::address(asio::ip::address_v6::any());
        socket_->open(target.protocol(), error_code);
        if (!error_code)
            socket_->bind(asio::ip::tcp::endpoint(any, 0), error_code);
        asio::ip::tcp::endpoint local;
        if (!error_code)
            local = socket_->local_endpoint(error_code);
        if (error_code)
        {
            last_connect_error_ = error_code;
            continue;
        }
        forwarding_port_ = local.port();
        base::own_sockets::addForwarding(forwarding_port_);

        socket_->async_connect(target, [handle = handle_, target](const std::error_code& error_code) {
            if (*handle)
                (*handle)->onConnected(error_code, target);
        });
        return;
    }

    LOG(ERROR) << "Unable to connect:" << last_connect_error_;
    onErrorOccurred(base::SourceLocation::current());
}

void ClientSessionPortForwarding::onConnected(const std::error_code& error_code,
                                              const asio::ip::tcp::endpoint& endpoint)
{
    if (error_code)
    {
        // The next address of the name, if there is one.
        last_connect_error_ = error_code;
        connectNext();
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
    if (client_ended_)
    {
        // Nothing can reach the client any more: the target's close is all that is waited for.
        if (error_code)
        {
            finishAfterTarget();
            return;
        }
        if (stall_timer_->isActive())
            stall_timer_->start();
        doRead();
        return;
    }

    if (error_code)
    {
        if (error_code == asio::error::eof)
            LOG(INFO) << "The target ended its stream; what it sent goes to the client first";
        else
            LOG(ERROR) << "Unable to read:" << error_code << "; what came before goes to the client first";
        endAfterTarget();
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
    if (ended_ || client_ended_ || !target_reading_paused_ || pending >= kMaxPendingMessages)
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
    {
        doWrite();
    }
    else if (client_ended_)
    {
        shutdownTarget();
        return;
    }
    // After the next write has started: resuming may deliver a message at once.
    if (channel_paused_ && queued_bytes_ < kPauseQueuedBytes)
        setChannelPaused(false);
}

void ClientSessionPortForwarding::endAfterTarget()
{
    target_ended_ = true;
    stall_timer_->stop();
    base::TcpChannel* session_channel = channel();
    if (!session_channel || !session_channel->isConnected())
    {
        onErrorOccurred(base::SourceLocation::current());
        return;
    }
    // The channel's end then comes back through onChannelEnded().
    session_channel->closeAfterWrites();
}

void ClientSessionPortForwarding::onChannelEnded(base::TcpChannel::ErrorCode error_code)
{
    if (ended_ || target_ended_ || client_ended_ || state_ != ForwardingState::CONNECTED ||
        !forwarding_started_)
    {
        ClientSession::onChannelEnded(error_code);
        return;
    }

    client_ended_ = true;
    LOG(INFO) << "The client's stream ended:" << queued_bytes_ << "bytes still go to the target";
    channel_paused_ = false;
    // The target has kMaxTargetStall without progress to take the rest and close.
    stall_timer_->start();
    if (write_queue_.empty() && chunks_in_flight_ == 0)
        shutdownTarget();
}

void ClientSessionPortForwarding::shutdownTarget()
{
    if (target_shut_)
        return;
    target_shut_ = true;
    std::error_code error_code;
    socket_->shutdown(asio::ip::tcp::socket::shutdown_send, error_code);
    if (error_code)
    {
        LOG(ERROR) << "Unable to end the target's stream:" << error_code;
        finishAfterTarget();
        return;
    }
    LOG(INFO) << "Everything the client sent is with the target; waiting for it to close";
    // A read that was held back for the client is no longer held: the close comes through it.
    if (target_reading_paused_)
    {
        target_reading_paused_ = false;
        doRead();
    }
}

void ClientSessionPortForwarding::finishAfterTarget()
{
    LOG(INFO) << "The target has closed after the client's end";
    ended_ = true;
    state_ = ForwardingState::DISCONNECTED;
    *handle_ = nullptr;
    stall_timer_->stop();
    std::error_code ignored;
    socket_->close(ignored);
    releaseForwardingPort();
    finishAfterChannel();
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
    if (ended_)
        return;
    if (client_ended_)
    {
        LOG(ERROR) << "The target neither took the client's last" << queued_bytes_
                   << "bytes nor closed within" << stall_timer_->interval() << "ms";
        finishAfterTarget();
        return;
    }
    if (!channel_paused_)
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
    releaseForwardingPort();

    // Not from inside the channel's own signal: stopping deletes the channel.
    QMetaObject::invokeMethod(this, &ClientSession::stop, Qt::QueuedConnection);
}

void ClientSessionPortForwarding::sendToClient()
{
    sendMessage(serializer_.serialize(outgoing_message_));
}

} // namespace host
