#include "client/tools/client_port_forwarding.h"

#include "base/asio_event_dispatcher.h"
#include "base/logging.h"
#include "base/sys/detached_process.h"

#include <QThread>
#include <QTimer>

#include <asio/post.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <vector>

namespace client {

namespace {

constexpr int kStatisticsIntervalMs = 1000;

} // namespace

template <class Handler>
auto ClientPortForwarding::bindCompletion(Handler handler)
{
    // |io| keeps the sockets and buffers alive for as long as the operation may use them.
    return [liveness = liveness_, io = io_, handler = std::move(handler)](const std::error_code& error_code,
                                                                          size_t bytes_transferred = 0) {
        // Only the session thread clears the pointer, so there it is read without the lock.
        if (QThread::currentThread() == liveness->thread)
        {
            if (liveness->client)
                handler(liveness->client, error_code, bytes_transferred);
            return;
        }
        std::lock_guard lock(liveness->mutex);
        if (!liveness->client)
            return;
        // An event posted to the object is dropped if the object goes before it is delivered.
        QMetaObject::invokeMethod(
            liveness->client,
            [liveness, handler, error_code, bytes_transferred]() {
                if (liveness->client)
                    handler(liveness->client, error_code, bytes_transferred);
            },
            Qt::QueuedConnection);
    };
}

ClientPortForwarding::ClientPortForwarding(QObject* parent)
    : Client(parent),
      liveness_(std::make_shared<Liveness>()),
      statistics_timer_(new QTimer(this)),
      local_close_timer_(new QTimer(this))
{
    liveness_->client = this;
    liveness_->thread = thread();
    qRegisterMetaType<client::ClientPortForwarding::Statistics>();
    connect(statistics_timer_, &QTimer::timeout, this, [this]() { Q_EMIT sig_statistics(statistics_); });
    local_close_timer_->setSingleShot(true);
    local_close_timer_->setInterval(kLocalCloseTimeout);
    connect(local_close_timer_, &QTimer::timeout, this, [this]() {
        LOG(ERROR) << "The local program did not close its side within" << kLocalCloseTimeout.count() << "ms";
        finish(QStringLiteral("Local connection closed after the host's end"), false);
    });
    // Without the host the local connection has nowhere to go: it gets what came and then the
    // end, so the local program sees the end as well. The window shows why.
    status_connection_ = connect(this, &Client::sig_statusChanged, this, [this](Client::Status status) {
        if (status == Status::HOST_DISCONNECTED)
            onHostEnded();
        else if (status == Status::STOPPED)
            finish(QStringLiteral("Host connection ended"), false);
    });
    LOG(INFO) << "Ctor";
}

ClientPortForwarding::~ClientPortForwarding()
{
    LOG(INFO) << "Dtor";
    // The base reports STOPPED while it goes away, when this part is gone already.
    disconnect(status_connection_);
    {
        std::lock_guard lock(liveness_->mutex);
        liveness_->client = nullptr;
    }
    closeSockets();
}

void ClientPortForwarding::closeAcceptor()
{
    if (!io_)
        return;
    asio::post(io_->acceptor.get_executor(), [io = io_]() {
        std::error_code ignored;
        io->acceptor.close(ignored);
    });
}

void ClientPortForwarding::closeSockets()
{
    if (!io_)
        return;
    asio::post(io_->socket.get_executor(), [io = io_]() {
        std::error_code ignored;
        io->acceptor.close(ignored);
        io->socket.close(ignored);
    });
}

void ClientPortForwarding::setConfig(const proto::port_forwarding::Config& config)
{
    remote_host_ = QString::fromStdString(config.remote_host());
    remote_port_ = config.remote_port();
    local_port_ = config.local_port();
    command_line_ = QString::fromStdString(config.command_line());
}

uint16_t ClientPortForwarding::listeningPort() const
{
    if (!io_ || state_ != State::LISTENING || finished_)
        return 0;
    std::error_code error_code;
    const asio::ip::tcp::endpoint endpoint = io_->acceptor.local_endpoint(error_code);
    return error_code ? 0 : endpoint.port();
}

void ClientPortForwarding::onSessionStarted()
{
    LOG(INFO) << "Port forwarding session started";
    // A new channel delivers until told otherwise and has nothing queued.
    channel_paused_ = false;
    pending_messages_ = 0;

    if (!isValidPort(remote_port_) || !isValidPort(local_port_))
    {
        LOG(ERROR) << "Port value is invalid (remote port:" << remote_port_ << "local port:" << local_port_ << ")";
        finish(QStringLiteral("Port value is invalid"));
        return;
    }

    statistics_timer_->start(kStatisticsIntervalMs);

    LOG(INFO) << "Sending port forwarding request for" << remote_host_ << ":" << remote_port_;
    outgoing_message_.Clear();
    proto::port_forwarding::Request* request = outgoing_message_.mutable_request();
    request->set_remote_host(remote_host_.toStdString());
    request->set_remote_port(remote_port_);
    sendToHost();
}

void ClientPortForwarding::onSessionMessageReceived(const QByteArray& buffer)
{
    if (finished_)
        return;

    if (!incoming_message_.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        LOG(ERROR) << "Unable to parse message";
        return;
    }

    if (incoming_message_.has_data())
    {
        if (!started_)
        {
            LOG(ERROR) << "Data received without forwarding result";
            return;
        }
        if (state_ != State::CONNECTED)
        {
            LOG(ERROR) << "Data received without connected socket";
            return;
        }

        std::string* data = incoming_message_.mutable_data()->mutable_data();
        if (data->size() > kMaxDataSize)
        {
            // No piece of the stream is larger: the host does not keep to the protocol.
            LOG(ERROR) << "Data message of" << data->size() << "bytes, more than" << kMaxDataSize;
            fail(QStringLiteral("Data message over the limit"),
                 tr("The host sent a piece of the stream of %1 bytes, more than the %2 bytes the "
                    "protocol allows. The forwarding has ended.")
                     .arg(data->size())
                     .arg(kMaxDataSize));
            return;
        }
        if (queued_bytes_ + data->size() > kMaxQueuedBytes)
        {
            LOG(ERROR) << "Local connection does not take the data (queued:" << queued_bytes_ << "bytes)";
            fail(QStringLiteral("Write queue overflow"),
                 tr("The local program did not take the data the host sent. The forwarding has ended."));
            return;
        }

        queued_bytes_ += data->size();
        write_queue_.emplace_back(std::move(*data));
        doWrite();
        if (queued_bytes_ >= kPauseQueuedBytes && !channel_paused_ && !local_ended_)
        {
            // The local program takes less than the host sends: the host waits, in TCP.
            setChannelPaused(true);
        }
        return;
    }

    if (incoming_message_.has_result())
    {
        const proto::port_forwarding::Result::ErrorCode code = incoming_message_.result().error_code();
        if (result_received_)
        {
            // The host answers the one request once; a repeated answer must neither start
            // the program again nor cut the connection that is in use.
            LOG(ERROR) << "Repeated port forwarding result ignored:"
                       << proto::port_forwarding::Result::ErrorCode_Name(code);
            return;
        }
        result_received_ = true;
        if (code == proto::port_forwarding::Result::SUCCESS)
        {
            LOG(INFO) << "Port forwarding result is received";
            startListening();
        }
        else
        {
            LOG(ERROR) << "Error when connecting on remote side:"
                       << proto::port_forwarding::Result::ErrorCode_Name(code);
        }
        return;
    }

    LOG(ERROR) << "Unhandled message";
}

void ClientPortForwarding::onSessionMessageWritten(size_t pending)
{
    pending_messages_ = pending;
    if (finished_ || local_ended_ || host_ended_ || !local_reading_paused_ ||
        pending >= kMaxPendingMessages || state_ != State::CONNECTED)
    {
        return;
    }
    local_reading_paused_ = false;
    doRead();
}

void ClientPortForwarding::startListening()
{
    std::error_code error_code;
    io_ = std::make_shared<Io>(base::AsioEventDispatcher::currentIoContext());
    asio::ip::tcp::acceptor* acceptor = &io_->acceptor;

    // The loopback interface only: the tunnel leads into the host's network, so it must not
    // be open to other computers.
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<uint16_t>(local_port_));

    acceptor->open(endpoint.protocol(), error_code);
    if (error_code)
    {
        LOG(ERROR) << "acceptor_->open failed:" << error_code;
        finish(QStringLiteral("Unable to listen"));
        return;
    }
    acceptor->set_option(asio::ip::tcp::acceptor::reuse_address(true), error_code);
    if (error_code)
    {
        LOG(ERROR) << "acceptor_->set_option failed:" << error_code;
        finish(QStringLiteral("Unable to listen"));
        return;
    }
    acceptor->bind(endpoint, error_code);
    if (error_code)
    {
        LOG(ERROR) << "acceptor_->bind failed:" << error_code;
        finish(QStringLiteral("Unable to listen"));
        return;
    }
    acceptor->listen(asio::socket_base::max_listen_connections, error_code);
    if (error_code)
    {
        LOG(ERROR) << "acceptor_->listen failed:" << error_code;
        finish(QStringLiteral("Unable to listen"));
        return;
    }

    LOG(INFO) << "Waiting for incomming connection on port" << local_port_;
    state_ = State::LISTENING;
    Q_EMIT sig_listening(listeningPort());

    acceptor->async_accept(io_->socket, bindCompletion([](ClientPortForwarding* self, const std::error_code& error_code, size_t) {
        self->onAccepted(error_code);
    }));

    runCommandLine();
}

void ClientPortForwarding::onAccepted(const std::error_code& error_code)
{
    if (error_code)
    {
        LOG(ERROR) << "Error while accepting connection:" << error_code;
        return;
    }

    LOG(INFO) << "Connection accepted on local port" << local_port_;
    state_ = State::CONNECTED;

    // One connection per session: nobody else may come in.
    closeAcceptor();

    LOG(INFO) << "Sending port forwarding start for" << remote_host_ << ":" << remote_port_;
    outgoing_message_.Clear();
    outgoing_message_.mutable_start()->set_dummy(1);
    sendToHost();
    started_ = true;

    doRead();
    if (!write_queue_.empty())
        doWrite();
}

void ClientPortForwarding::doRead()
{
    io_->socket.async_read_some(asio::buffer(io_->read_buffer),
        bindCompletion([](ClientPortForwarding* self, const std::error_code& error_code, size_t bytes_transferred) {
            self->onRead(error_code, bytes_transferred);
        }));
}

void ClientPortForwarding::onRead(const std::error_code& error_code, size_t bytes_transferred)
{
    // A completion that was on its way when the forwarding finished.
    if (finished_)
        return;
    if (host_ended_)
    {
        // Nothing can reach the host any more: the program's close is all that is waited for.
        if (error_code)
        {
            finish(QStringLiteral("Local connection closed after the host's end"), false);
            return;
        }
        if (local_close_timer_->isActive())
            local_close_timer_->start();
        doRead();
        return;
    }
    if (error_code)
    {
        if (error_code == asio::error::eof)
            LOG(INFO) << "The local program ended its stream; what it sent goes to the host first";
        else
            LOG(ERROR) << "Unable to read:" << error_code << "; what came before goes to the host first";
        endAfterLocal();
        return;
    }

    statistics_.bytes_sent += bytes_transferred;
    for (size_t offset = 0; offset < bytes_transferred; offset += kMaxDataSize)
    {
        outgoing_message_.Clear();
        outgoing_message_.mutable_data()->set_data(io_->read_buffer.data() + offset,
                                                   std::min(kMaxDataSize, bytes_transferred - offset));
        sendToHost();
    }

    if (pending_messages_ >= kMaxPendingMessages)
    {
        // The host takes less than the local program sends: it waits until the host catches up.
        local_reading_paused_ = true;
        return;
    }
    doRead();
}

void ClientPortForwarding::doWrite()
{
    if (!io_ || !io_->writing.empty() || state_ != State::CONNECTED)
        return;

    // What has queued up leaves in one system call, in order. Empty pieces carry nothing.
    std::vector<asio::const_buffer> buffers;
    while (!write_queue_.empty() && io_->writing.size() < kMaxGatherChunks)
    {
        if (!write_queue_.front().empty())
            io_->writing.push_back(std::move(write_queue_.front()));
        write_queue_.pop_front();
    }
    if (io_->writing.empty())
        return;
    buffers.reserve(io_->writing.size());
    for (const std::string& piece : io_->writing)
        buffers.push_back(asio::buffer(piece));

    asio::async_write(io_->socket, buffers,
        bindCompletion([](ClientPortForwarding* self, const std::error_code& error_code, size_t bytes_transferred) {
            self->onWrite(error_code, bytes_transferred);
        }));
}

void ClientPortForwarding::onWrite(const std::error_code& error_code, size_t bytes_transferred)
{
    size_t written = 0;
    for (const std::string& piece : io_->writing)
        written += piece.size();
    io_->writing.clear();

    if (error_code)
    {
        if (finished_)
            return;
        LOG(ERROR) << "Unable to write:" << error_code << "(" << error_code.value() << ")";
        if (host_ended_)
        {
            finish(QStringLiteral("Local connection failed after the host's end"), false);
            return;
        }
        // The program is gone: what it sent before still goes to the host.
        write_queue_.clear();
        queued_bytes_ = 0;
        if (!local_ended_)
            endAfterLocal();
        return;
    }

    // Bytes that reached the local program count even when the forwarding has finished since.
    statistics_.bytes_received += bytes_transferred;
    if (finished_)
    {
        Q_EMIT sig_statistics(statistics_);
        return;
    }
    queued_bytes_ -= written;
    doWrite();
    if (host_ended_)
    {
        closeLocalAfterWrites();
        return;
    }
    // After the next write has started: resuming may deliver a message at once.
    if (channel_paused_ && queued_bytes_ < kPauseQueuedBytes)
        setChannelPaused(false);
}

void ClientPortForwarding::endAfterLocal()
{
    local_ended_ = true;
    Q_EMIT sig_localEnded();
    if (!sessionChannel())
    {
        finish(QStringLiteral("Local connection closed"));
        return;
    }
    // The channel's end then comes back as HOST_DISCONNECTED.
    closeChannelAfterWrites();
}

void ClientPortForwarding::closeChannelAfterWrites()
{
    base::TcpChannel* channel = sessionChannel();
    if (!channel)
        return;
    // Told on the channel's thread, behind the messages sent before: they leave first.
    QMetaObject::invokeMethod(channel, [channel]() { channel->closeAfterWrites(); });
}

void ClientPortForwarding::onHostEnded()
{
    if (finished_ || host_ended_)
        return;
    host_ended_ = true;
    if (local_ended_ || state_ != State::CONNECTED || !io_)
    {
        // The local program ended first (its end has reached the host), or there is none.
        finish(QStringLiteral("Host connection ended"), local_ended_);
        return;
    }
    LOG(INFO) << "The host's connection ended:" << queued_bytes_ << "bytes still go to the local program";
    closeLocalAfterWrites();
}

void ClientPortForwarding::closeLocalAfterWrites()
{
    if (finished_ || local_shut_ || !io_->writing.empty() || !write_queue_.empty())
        return;
    local_shut_ = true;
    // On the io_context's thread, where the read in flight goes on; a failure there shows as
    // the end of that read.
    asio::post(io_->socket.get_executor(), [io = io_]() {
        std::error_code error_code;
        io->socket.shutdown(asio::ip::tcp::socket::shutdown_send, error_code);
        if (error_code)
            LOG(ERROR) << "Unable to end the local stream:" << error_code;
    });
    LOG(INFO) << "Everything the host sent is with the local program; waiting for it to close";
    local_close_timer_->start();
    // A read that was held back for the host is no longer held: the close comes through it.
    if (local_reading_paused_)
    {
        local_reading_paused_ = false;
        doRead();
    }
}

void ClientPortForwarding::setChannelPaused(bool paused)
{
    base::TcpChannel* channel = sessionChannel();
    if (!channel)
        return;
    channel_paused_ = paused;
    // The channel may live on the I/O thread; it is told there. Messages it delivered before
    // that still come and are queued like the others.
    QMetaObject::invokeMethod(channel, [channel, paused]() {
        if (paused)
            channel->pause();
        else
            channel->resume();
    });
}

void ClientPortForwarding::runCommandLine()
{
    LOG(INFO) << "Starting command line:" << command_line_;
    if (command_line_.isEmpty())
    {
        LOG(INFO) << "Empty command line";
        return;
    }

    QString error;
    if (!base::spawnDetached(command_line_, &error))
    {
        LOG(ERROR) << "CreateProcessW failed:" << error;
        return;
    }
    LOG(INFO) << "Command line is started";
}

void ClientPortForwarding::finish(const QString& reason, bool end_session)
{
    if (finished_)
        return;
    finished_ = true;

    closeSockets();
    write_queue_.clear();
    queued_bytes_ = 0;
    statistics_timer_->stop();
    local_close_timer_->stop();
    Q_EMIT sig_statistics(statistics_);

    LOG(INFO) << "Port forwarding finished:" << reason;
    if (end_session)
        Q_EMIT sig_forwardingFinished(reason);
}

void ClientPortForwarding::fail(const QString& reason, const QString& message)
{
    if (finished_)
        return;
    finish(reason, false);
    Q_EMIT sig_forwardingFailed(message);
    closeChannelAfterWrites();
}

void ClientPortForwarding::sendToHost()
{
    ++pending_messages_;
    sendMessage(serializer_.serialize(outgoing_message_));
}

} // namespace client
