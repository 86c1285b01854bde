// Connect, the hand-off to the authenticator, the read loop and the moves between threads all
// work on the one socket under one completion lock, and are read best side by side. Queueing,
// framing, opening messages, keep-alive and the socket's settings live in their own files.

#include "base/net/tcp_channel.h"

#include "base/asio_event_dispatcher.h"
#include "base/crypto/message_ciphers.h"
#include "base/logging.h"
#include "base/net/tcp_socket.h"
#include "base/peer/authenticator.h"
#include "base/sequence_checker.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <asio/connect.hpp>

#include <csignal>
#include <limits>
#include <mutex>
#include <string>

namespace base {

namespace {

// The enums go into Qt's type registry at program start under their qualified names, so that
// queued signals and lookups by name find them before any object of the class exists.
void registerChannelMetaTypes()
{
    qRegisterMetaType<TcpChannel::ErrorCode>();
}
Q_CONSTRUCTOR_FUNCTION(registerChannelMetaTypes)

void ignoreSigPipeOnce()
{
    // A write to a reset peer must end in an error code, not kill the process.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

} // namespace

TcpChannel::TcpChannel(Authenticator* authenticator, QObject* parent)
    : QObject(parent),
      io_context_(&AsioEventDispatcher::currentIoContext()),
      io_thread_(AsioEventDispatcher::currentIoContextThread()),
      socket_(std::make_shared<asio::ip::tcp::socket>(*io_context_)),
      resolver_(std::make_unique<asio::ip::tcp::resolver>(*io_context_)),
      quiet_(authenticator && authenticator->isQuiet())
{
    LOG_UNLESS(quiet_, INFO) << "Ctor";
    init(authenticator);
}

TcpChannel::TcpChannel(asio::ip::tcp::socket&& socket, Authenticator* authenticator)
    : io_context_(&AsioEventDispatcher::currentIoContext()),
      io_thread_(AsioEventDispatcher::currentIoContextThread()),
      socket_(std::make_shared<asio::ip::tcp::socket>(std::move(socket))),
      quiet_(authenticator && authenticator->isQuiet())
{
    LOG_UNLESS(quiet_, INFO) << "Ctor";
    init(authenticator);
    onConnected();
}

TcpChannel::~TcpChannel()
{
    LOG_UNLESS(quiet_, INFO) << "Dtor (start)";
    {
        std::lock_guard lock(liveness_->mutex);
        liveness_->owner = nullptr;
    }
    // The destructor cannot wait for a post to another thread: close here, which cancels the
    // outstanding operations; their completions see the expired token.
    connected_ = false;
    if (resolver_)
        resolver_->cancel();
    std::error_code ignored;
    socket_->cancel(ignored);
    socket_->close(ignored);
    LOG_UNLESS(quiet_, INFO) << "Dtor (end)";
}

void TcpChannel::init(Authenticator* authenticator)
{
    ignoreSigPipeOnce();
    qRegisterMetaType<base::TcpChannel::ErrorCode>();

    liveness_ = std::make_shared<Liveness<TcpChannel>>();
    liveness_->owner = this;
    // Until the peer has authenticated, a frame is handshake-sized and costs only what has come.
    reader_.frames().setMaxMessageSize(kMaxPreAuthMessageSize);
    reader_.frames().setGrowthStart(kPreAuthReadAheadSize);

    keep_alive_.setInterval(std::chrono::milliseconds(default_keep_alive_interval_ms_.load()));
    keep_alive_.attachTimer(this, [this]() { onKeepAliveTimer(); });

    if (!authenticator)
        return;

    authenticator_ = authenticator;
    authenticator->setParent(this);
    connect(authenticator, &Authenticator::sig_outgoingMessage, this,
            &TcpChannel::onAuthenticatorMessage);
    connect(authenticator, &Authenticator::sig_keyChanged, this, &TcpChannel::onKeyChanged,
            Qt::DirectConnection);
    connect(authenticator, &Authenticator::sig_finished, this,
            [this](Authenticator::ErrorCode code) { onAuthenticatorFinished(static_cast<int>(code)); });
    connect(authenticator, &Authenticator::sig_incomingMessageProcessed, this,
            &TcpChannel::onIncomingMessageProcessed, Qt::QueuedConnection);
}

void TcpChannel::connectTo(const QString& address, uint16_t port)
{
    DCHECK_ON_OWN_THREAD(this);
    if (connected_ || !resolver_)
        return;

    LOG_UNLESS(quiet_, INFO) << "Start resolving for" << address << ":" << port;
    resolver_->async_resolve(address.toLocal8Bit().toStdString(), std::to_string(port),
                             bindCompletion(liveness_, &TcpChannel::onResolved));
}

void TcpChannel::onResolved(const std::error_code& error_code,
                            asio::ip::tcp::resolver::results_type endpoints)
{
    if (completionFailed(FROM_HERE, error_code))
        return;

    LOG_UNLESS(quiet_, INFO) << "Resolved endpoints:" << endpointsToStringList(endpoints);
    // The handler holds the socket: a destroyed channel's cancelled connect still reads it.
    asio::async_connect(*socket_, endpoints,
                        bindCompletion(liveness_, &TcpChannel::onConnectCompleted, socket_));
}

void TcpChannel::onConnectCompleted(const std::error_code& error_code,
                                    asio::ip::tcp::endpoint endpoint)
{
    if (completionFailed(FROM_HERE, error_code))
        return;

    LOG_UNLESS(quiet_, INFO) << "Connected to endpoint:"
              << QString::fromStdString(endpoint.address().to_string()) << ":" << endpoint.port();

    QPointer<TcpChannel> self(this);
    onConnected();
    Q_EMIT sig_connected();
    if (self)
        doAuthentication();
}

void TcpChannel::onConnected()
{
    connected_ = true;

    std::error_code error_code;
    socket_->set_option(asio::ip::tcp::no_delay(true), error_code);
    if (error_code)
        LOG_UNLESS(quiet_, ERROR) << "Failed to disable Nagle's algorithm:" << error_code;

    keep_alive_.start(TcpKeepAlive::nowNs());
    keep_alive_.startTimer();
}

void TcpChannel::doAuthentication()
{
    DCHECK_ON_OWN_THREAD(this);
    if (!authenticator_)
    {
        onErrorOccurred(FROM_HERE, ErrorCode::UNKNOWN);
        return;
    }

    LOG_UNLESS(quiet_, INFO) << "Start authentication";
    QMetaObject::invokeMethod(authenticator_, "start", Qt::QueuedConnection);
    resume();
}

void TcpChannel::resume()
{
    DCHECK_ON_OWN_THREAD(this);
    if (!connected_ || !paused_)
        return;

    paused_ = false;
    if (held_back_)
    {
        // The time the owner held the channel back was no silence of the peer.
        held_back_ = false;
        keep_alive_.onRead(TcpKeepAlive::nowNs());
    }
    adoptSocketOnOwnThread();
    // With a write in flight the socket changes hands once it has completed; reading starts then.
    if (!adopt_pending_)
        continueReading();
}

void TcpChannel::pause()
{
    DCHECK_ON_OWN_THREAD(this);
    // A closing channel reads on to the peer's end.
    if (!connected_ || !authenticated_ || closing_)
        return;
    paused_ = true;
    if (held_back_)
        return;
    held_back_ = true;
    keep_alive_.holdBack();
}

void TcpChannel::continueReading()
{
    switch (read_state_)
    {
        case ReadState::READ_SIZE:
        case ReadState::READ_SERVICE_HEADER:
        case ReadState::READ_SERVICE_DATA:
        case ReadState::READ_USER_DATA:
            // The outstanding read goes on.
            break;

        case ReadState::PENDING:
            read_state_ = ReadState::IDLE;
            if (!onMessageReceived())
                return;
            if (!paused_ && !waiting_for_authenticator_ && read_state_ == ReadState::IDLE)
                doRead();
            break;

        case ReadState::IDLE:
            if (!waiting_for_authenticator_)
                doRead();
            break;
    }
}

void TcpChannel::adoptSocketOnOwnThread()
{
    adopt_pending_ = false;
    if (io_thread_ == thread() || !authenticated_ || !connected_ || resolver_ ||
        !socket_->is_open())
    {
        return;
    }
    if (read_state_ != ReadState::IDLE && read_state_ != ReadState::PENDING)
        return;
    if (writer_.writeInProgress())
    {
        adopt_pending_ = true;
        return;
    }

    auto* dispatcher = qobject_cast<AsioEventDispatcher*>(thread()->eventDispatcher());
    if (!dispatcher || QThread::currentThread() != thread())
        return;

    // Nothing is outstanding on the socket, so no completion can run on the old thread while
    // the descriptor changes hands.
    std::error_code error_code;
    auto socket = moveToIoContext(*socket_, dispatcher->ioContext(), quiet_, &error_code);
    if (!socket)
        return;
    if (error_code)
    {
        socket_ = std::move(socket);
        onErrorOccurred(FROM_HERE, error_code);
        return;
    }

    std::lock_guard lock(liveness_->mutex);
    socket_ = std::move(socket);
    io_context_ = &dispatcher->ioContext();
    io_thread_ = thread();
}

void TcpChannel::send(uint8_t channel_id, const QByteArray& buffer)
{
    if (QThread::currentThread() != thread())
    {
        postToOwner(this, liveness_,
                    [channel_id, buffer](TcpChannel* channel) { channel->send(channel_id, buffer); });
        return;
    }

    addWriteTask(WriteTask::Type::USER_DATA, channel_id, buffer);
}

void TcpChannel::closeAfterWrites()
{
    DCHECK_ON_OWN_THREAD(this);
    if (!connected_ || !authenticated_ || error_reported_ || closing_)
        return;
    LOG(INFO) << "Closing after" << pendingMessages() << "queued messages";
    closing_ = true;
    // No ping may follow the end of the stream; the close timer watches the peer instead.
    keep_alive_.stopTimer();
    close_timer_ = new QTimer(this);
    close_timer_->setSingleShot(true);
    close_timer_->setInterval(keep_alive_.interval() * 2);
    connect(close_timer_, &QTimer::timeout, this, [this]() {
        LOG(ERROR) << "The peer did not close the connection after its end";
        onErrorOccurred(FROM_HERE, ErrorCode::SOCKET_TIMEOUT);
    });
    close_timer_->start();

    QPointer<TcpChannel> self(this);
    shutdownWhenWritten();
    if (!self || error_reported_)
        return;
    // The peer's end comes behind whatever it still sends: reading goes on, dropping it.
    resume();
}

void TcpChannel::shutdownWhenWritten()
{
    if (!closing_ || send_shut_ || !connected_ || writer_.writeInProgress() || pendingMessages() > 0)
        return;
    send_shut_ = true;
    LOG(INFO) << "Everything is written: shutting the sending side";
    std::error_code error_code;
    socket_->shutdown(asio::socket_base::shutdown_send, error_code);
    if (error_code)
        onErrorOccurred(FROM_HERE, error_code);
}

QString TcpChannel::peerAddress() const
{
    DCHECK_ON_OWN_THREAD(this);
    if (!connected_ || !socket_->is_open())
        return QString();
    return base::peerAddress(*socket_, quiet_);
}

bool TcpChannel::endpoints(asio::ip::tcp::endpoint* local, asio::ip::tcp::endpoint* peer) const
{
    DCHECK_ON_OWN_THREAD(this);
    if (!connected_ || !socket_->is_open())
        return false;
    return base::endpoints(*socket_, local, peer);
}

bool TcpChannel::setReadBufferSize()
{
    DCHECK_ON_OWN_THREAD(this);
    return base::setReadBufferSize(*socket_, quiet_);
}

bool TcpChannel::setWriteBufferSize()
{
    DCHECK_ON_OWN_THREAD(this);
    return base::setWriteBufferSize(*socket_, quiet_);
}

// static
TcpChannel::ErrorCode TcpChannel::errorCodeFromAsio(const std::error_code& error_code)
{
    return base::errorCodeFromAsio(error_code);
}

// static
void TcpChannel::setDefaultKeepAliveIntervalForTesting(std::chrono::milliseconds interval)
{
    default_keep_alive_interval_ms_ = interval.count();
}

void TcpChannel::setKeepAliveIntervalForTesting(std::chrono::milliseconds interval)
{
    DCHECK_ON_OWN_THREAD(this);
    keep_alive_.setInterval(interval);
}

bool TcpChannel::completionFailed(const SourceLocation& location,
                                  const std::error_code& error_code)
{
    // A cancelled operation is the channel's own doing: closing or destroying it.
    if (error_code && error_code != asio::error::operation_aborted)
        onErrorOccurred(location, error_code);
    return static_cast<bool>(error_code);
}

void TcpChannel::onErrorOccurred(const SourceLocation& location,
                                 const std::error_code& error_code)
{
    LOG_UNLESS(quiet_, ERROR) << "Asio error:" << error_code;
    onErrorOccurred(location, errorCodeFromAsio(error_code));
}

void TcpChannel::onErrorOccurred(const SourceLocation& location, ErrorCode error_code)
{
    if (QThread::currentThread() != thread())
    {
        std::lock_guard lock(liveness_->mutex);
        postToOwner(this, liveness_, [location, error_code](TcpChannel* channel) {
            channel->onErrorOccurred(location, error_code);
        });
        return;
    }

    // One report per channel: a closed channel's later failures are consequences of the first.
    if (error_reported_)
        return;
    error_reported_ = true;

    LOG_UNLESS(quiet_, ERROR) << "Connection finished with error" << error_code << "from" << location;

    if (authenticator_ && error_code == ErrorCode::CRYPTO_ERROR)
    {
        // During the handshake a message that does not open means a wrong password.
        LOG_UNLESS(quiet_, ERROR) << "Invalid key or username/password";
        error_code = ErrorCode::ACCESS_DENIED;
    }

    disconnectFrom();
    Q_EMIT sig_errorOccurred(error_code);
}

void TcpChannel::disconnectFrom()
{
    if (QThread::currentThread() != io_thread_)
    {
        QMetaObject::invokeMethod(
            io_thread_->eventDispatcher(),
            [liveness = liveness_]() {
                // Closing the socket on its own thread; the lock keeps the channel from being
                // destroyed meanwhile, and nothing here takes it again or emits.
                std::lock_guard lock(liveness->mutex);
                if (TcpChannel* channel = liveness->owner)
                    channel->disconnectFrom();
            },
            Qt::QueuedConnection);
        // The flags belong to the channel's thread; set them here so nothing more is started.
        connected_ = false;
        keep_alive_.stopTimer();
        return;
    }

    LOG_UNLESS(quiet_, INFO) << "Disconnect";
    connected_ = false;
    if (QThread::currentThread() == thread() && keep_alive_.isTimerActive())
        keep_alive_.stopTimer();

    if (resolver_)
    {
        LOG_UNLESS(quiet_, INFO) << "Destroy resolver";
        resolver_->cancel();
        resolver_.reset();
    }

    if (!socket_->is_open())
    {
        LOG_UNLESS(quiet_, INFO) << "Socket already closed";
        return;
    }

    std::error_code ignored;
    LOG_UNLESS(quiet_, INFO) << "Cancel async operations";
    socket_->cancel(ignored);
    LOG_UNLESS(quiet_, INFO) << "Close socket";
    socket_->close(ignored);
}

void TcpChannel::onAuthenticatorMessage(const QByteArray& data)
{
    send(0, data);
}

void TcpChannel::onKeyChanged()
{
    LOG_UNLESS(quiet_, INFO) << "[TcpChannel::onKeyChanged] === KEY CHANGED SIGNAL RECEIVED ===";
    if (!authenticator_)
    {
        LOG_UNLESS(quiet_, ERROR) << "[TcpChannel::onKeyChanged] No authenticator!";
        onErrorOccurred(FROM_HERE, ErrorCode::UNKNOWN);
        return;
    }

    const proto::key_exchange::Encryption encryption = authenticator_->encryption();
    LOG_UNLESS(quiet_, INFO) << "[TcpChannel::onKeyChanged] Encryption type: " << Authenticator::encryptionName(encryption);

    // Whatever is not AES is ChaCha20-Poly1305, the cipher every peer has.
    const MessageEncryptor::Type type = encryption == proto::key_exchange::ENCRYPTION_AES256_GCM
                                            ? MessageEncryptor::Type::AES256_GCM
                                            : MessageEncryptor::Type::CHACHA20_POLY1305;
    MessageCiphers ciphers =
        makeMessageCiphers(type, authenticator_->sessionKey(), authenticator_->encryptIv(),
                           authenticator_->decryptIv());
    writer_.setEncryptor(std::move(ciphers.encryptor));
    reader_.setDecryptor(std::move(ciphers.decryptor));

    if (writer_.hasEncryptor() && reader_.hasDecryptor())
    {
        LOG_UNLESS(quiet_, INFO) << "[TcpChannel::onKeyChanged] Encryptor and decryptor successfully initialized";
        return;
    }

    LOG_UNLESS(quiet_, ERROR) << "[TcpChannel::onKeyChanged] Failed to create encryptor/decryptor!";
    writer_.setEncryptor(nullptr);
    reader_.setDecryptor(nullptr);
    onErrorOccurred(FROM_HERE, ErrorCode::INVALID_PROTOCOL);
}

void TcpChannel::onAuthenticatorFinished(int error_code)
{
    LOG_UNLESS(quiet_, INFO) << "[TcpChannel::onAuthenticatorFinished] === AUTHENTICATOR FINISHED ===";
    LOG_UNLESS(quiet_, INFO) << "[TcpChannel::onAuthenticatorFinished] Error code:"
              << static_cast<Authenticator::ErrorCode>(error_code);
    paused_ = true;

    if (!authenticator_)
    {
        LOG_UNLESS(quiet_, ERROR) << "[TcpChannel::onAuthenticatorFinished] ERROR: authenticator_ is NULL!";
        onErrorOccurred(FROM_HERE, ErrorCode::INVALID_PROTOCOL);
        return;
    }

    switch (static_cast<Authenticator::ErrorCode>(error_code))
    {
        case Authenticator::ErrorCode::SUCCESS:
            break;
        case Authenticator::ErrorCode::PROTOCOL_ERROR:
            LOG_UNLESS(quiet_, ERROR) << "[TcpChannel::onAuthenticatorFinished] ERROR: PROTOCOL_ERROR";
            onErrorOccurred(FROM_HERE, ErrorCode::INVALID_PROTOCOL);
            return;
        case Authenticator::ErrorCode::VERSION_ERROR:
            LOG_UNLESS(quiet_, ERROR) << "[TcpChannel::onAuthenticatorFinished] ERROR: VERSION_ERROR";
            onErrorOccurred(FROM_HERE, ErrorCode::VERSION_ERROR);
            return;
        case Authenticator::ErrorCode::ACCESS_DENIED:
            LOG_UNLESS(quiet_, ERROR) << "[TcpChannel::onAuthenticatorFinished] ERROR: ACCESS_DENIED";
            onErrorOccurred(FROM_HERE, ErrorCode::ACCESS_DENIED);
            return;
        case Authenticator::ErrorCode::SESSION_DENIED:
            LOG_UNLESS(quiet_, ERROR) << "[TcpChannel::onAuthenticatorFinished] ERROR: SESSION_DENIED";
            onErrorOccurred(FROM_HERE, ErrorCode::SESSION_DENIED);
            return;
        default:
            LOG_UNLESS(quiet_, ERROR) << "[TcpChannel::onAuthenticatorFinished] ERROR: UNKNOWN error code:"
                       << error_code;
            onErrorOccurred(FROM_HERE, ErrorCode::UNKNOWN);
            return;
    }

    // A success without keys would let every later message travel in clear.
    if (!writer_.hasEncryptor() || !reader_.hasDecryptor())
    {
        LOG_UNLESS(quiet_, ERROR) << "[TcpChannel::onAuthenticatorFinished] ERROR: SUCCESS without keys";
        onErrorOccurred(FROM_HERE, ErrorCode::INVALID_PROTOCOL);
        return;
    }

    // The peer has proved itself: from here the channel logs as any other.
    quiet_ = false;
    LOG(INFO) << "[TcpChannel::onAuthenticatorFinished] SUCCESS - Authentication completed "
                 "successfully";

    peer_version_ = authenticator_->peerVersion();
    peer_full_version_ = authenticator_->peerFullVersion();
    peer_os_name_ = authenticator_->peerOsName();
    peer_computer_name_ = authenticator_->peerComputerName();
    peer_display_name_ = authenticator_->peerDisplayName();
    peer_arch_ = authenticator_->peerArch();
    peer_nobody_logged_on_ = authenticator_->peerHasNobodyLoggedOn();
    peer_user_name_ = authenticator_->userName();
    peer_session_type_ = authenticator_->sessionType();

    // The authenticator is still in the call that reported its result. Unparented, it is deleted
    // by this thread after that call, even when a slot below moves or deletes the channel.
    authenticator_->disconnect(this);
    authenticator_->setParent(nullptr);
    authenticator_->deleteLater();
    authenticator_ = nullptr;
    authenticated_ = true;
    reader_.frames().setMaxMessageSize(TcpFrame::kMaxMessageSize);
    reader_.frames().setGrowthStart(std::numeric_limits<size_t>::max());
    reader_.frames().setCapacityHandler({});
    // The authenticator's "processed" notice for its last message no longer reaches us; resume()
    // starts the next read.
    waiting_for_authenticator_ = false;

    LOG_UNLESS(quiet_, INFO) << "[TcpChannel::onAuthenticatorFinished] Emitting sig_authenticated";
    Q_EMIT sig_authenticated();
}

void TcpChannel::onIncomingMessageProcessed()
{
    if (!waiting_for_authenticator_)
        return;
    waiting_for_authenticator_ = false;

    if (!paused_ && connected_ && read_state_ == ReadState::IDLE)
        doRead();
}

size_t TcpChannel::pendingMessages() const
{
    DCHECK_ON_OWN_THREAD(this);
    return writer_.pendingFrames() + write_queue_.size();
}

bool TcpChannel::addWriteTask(WriteTask::Type type, uint8_t channel_id, const QByteArray& data)
{
    // A closed channel sends nothing more and must not collect what its owner still sends.
    if (error_reported_)
        return false;
    // A closing one neither, but it goes on reading until the peer's end.
    if (closing_)
        return true;

    if (!write_queue_.push(WriteTask{ type, channel_id, data }, authenticated_))
    {
        onErrorOccurred(FROM_HERE, ErrorCode::INVALID_PROTOCOL);
        return false;
    }

    if (!writer_.writeInProgress())
    {
        QPointer<TcpChannel> self(this);
        doWrite();
        return self && !error_reported_;
    }

    // A write is in flight: frame and seal now what may be, so the next write starts at once.
    if (writer_.pipelining())
        return fillBatch(writer_.nextBatch());
    return true;
}

bool TcpChannel::fillBatch(WriteBatch* batch)
{
    // Nothing is framed on a closed connection.
    if (!connected_)
        return true;

    switch (writer_.fillBatch(batch, &write_queue_, authenticated_))
    {
        case TcpFrameWriter::Result::OK:
            return true;
        case TcpFrameWriter::Result::INVALID_PROTOCOL:
            onErrorOccurred(FROM_HERE, ErrorCode::INVALID_PROTOCOL);
            return false;
        case TcpFrameWriter::Result::CRYPTO_ERROR:
            onErrorOccurred(FROM_HERE, ErrorCode::CRYPTO_ERROR);
            return false;
    }
    return false;
}

void TcpChannel::doWrite()
{
    if (writer_.writeInProgress() || !connected_)
        return;

    if (writer_.activeBatch()->isEmpty())
    {
        writer_.activeBatch()->clear();
        if (!writer_.nextBatch()->isEmpty())
        {
            writer_.swapBatches();
        }
        else
        {
            if (!fillBatch(writer_.activeBatch()))
                return;
            if (writer_.activeBatch()->isEmpty())
                return;
        }
    }

    active_written_ = 0;
    startBatchWrite();

    // Seal ahead while the write is in flight.
    if (writer_.pipelining())
        fillBatch(writer_.nextBatch());
}

void TcpChannel::startBatchWrite()
{
    writer_.setWriteInProgress(true);
    const WriteBatch* batch = writer_.activeBatch();
    const char* data = batch->buffer.constData() + active_written_;
    socket_->async_write_some(asio::buffer(data, batch->size - active_written_),
                             bindCompletion(liveness_, &TcpChannel::onWriteCompleted));
}

void TcpChannel::onWriteCompleted(const std::error_code& error_code, size_t bytes_transferred)
{
    if (error_code)
        writer_.setWriteInProgress(false);
    if (completionFailed(FROM_HERE, error_code))
        return;

    WriteBatch* batch = writer_.activeBatch();
    active_written_ += bytes_transferred;

    // Every frame whose last byte reached the socket is written, even if the rest of the batch
    // is still on its way. The write-in-flight flag stays set meanwhile, so what the slots send
    // queues up behind.
    while (batch->next_frame < batch->frames.size() &&
           batch->frames[batch->next_frame].end <= active_written_)
    {
        const WriteBatch::Frame frame = batch->frames[batch->next_frame++];
        write_queue_.release(frame.held_bytes, frame.pong);

        if (frame.type == WriteTask::Type::USER_DATA && !onMessageWritten(frame.channel_id))
            return;
        if (!connected_)
            return;
    }

    if (active_written_ < batch->size)
    {
        startBatchWrite();
        return;
    }

    writer_.setWriteInProgress(false);
    batch->clear();
    QPointer<TcpChannel> self(this);
    if (adopt_pending_)
    {
        adoptSocketOnOwnThread();
        if (!adopt_pending_ && !paused_ && connected_)
        {
            continueReading();
            if (!self)
                return;
        }
    }
    doWrite();
    if (self)
        shutdownWhenWritten();
}

bool TcpChannel::onMessageWritten(uint8_t channel_id)
{
    if (authenticated_)
    {
        QPointer<TcpChannel> self(this);
        Q_EMIT sig_messageWritten(channel_id, pendingMessages());
        return !self.isNull();
    }

    if (!authenticator_)
    {
        onErrorOccurred(FROM_HERE, ErrorCode::UNKNOWN);
        return true;
    }

    // Told synchronously: a key switch that follows this write must be in place before any
    // later completion of this thread opens a frame.
    QPointer<TcpChannel> self(this);
    authenticator_->onMessageWritten();
    return !self.isNull();
}

void TcpChannel::doRead()
{
    // Bytes already read ahead are handed over in a loop, as completions would be, so a burst of
    // small frames costs neither a system call each nor stack depth.
    while (connected_)
    {
        switch (reader_.frames().state())
        {
            case TcpFrameReader::State::READ_SIZE:
                read_state_ = ReadState::READ_SIZE;
                break;
            case TcpFrameReader::State::READ_SERVICE_HEADER:
                read_state_ = ReadState::READ_SERVICE_HEADER;
                break;
            case TcpFrameReader::State::READ_SERVICE_DATA:
                read_state_ = ReadState::READ_SERVICE_DATA;
                break;
            case TcpFrameReader::State::READ_USER_DATA:
                read_state_ = ReadState::READ_USER_DATA;
                break;
            case TcpFrameReader::State::FAILED:
                read_state_ = ReadState::IDLE;
                return;
        }

        if (const size_t count = reader_.feedReadAhead())
        {
            if (!onBytesRead(count))
                return;
            continue;
        }

        // A large payload is read straight into place; what follows it lands in the read-ahead
        // buffer in the same system call.
        const qsizetype read_ahead_size = authenticated_ ? kReadAheadSize : kPreAuthReadAheadSize;
        socket_->async_read_some(reader_.readBuffers(read_ahead_size, kDirectReadSize),
                                 bindCompletion(liveness_, &TcpChannel::onReadCompleted));
        return;
    }
}

void TcpChannel::onReadCompleted(const std::error_code& error_code, size_t bytes_transferred)
{
    if (error_code)
        read_state_ = ReadState::IDLE;
    if (completionFailed(FROM_HERE, error_code))
        return;

    if (bytes_transferred == 0)
    {
        doRead();
        return;
    }
    keep_alive_.onRead(TcpKeepAlive::nowNs());
    if (close_timer_)
        close_timer_->start();

    const size_t direct = reader_.onRead(bytes_transferred);
    if (direct > 0 && !onBytesRead(direct))
        return;
    doRead();
}

bool TcpChannel::onBytesRead(size_t count)
{
    const TcpFrameReader& frames = reader_.frames();
    switch (reader_.frames().onBytesRead(count))
    {
        case TcpFrameReader::Result::NEED_MORE:
            return true;

        case TcpFrameReader::Result::TOO_BIG_MESSAGE:
            read_state_ = ReadState::IDLE;
            LOG_UNLESS(quiet_, ERROR) << "Too big incoming message:" << frames.lastSize();
            onErrorOccurred(FROM_HERE, ErrorCode::INVALID_PROTOCOL);
            return false;

        case TcpFrameReader::Result::TOO_BIG_SERVICE:
            read_state_ = ReadState::IDLE;
            LOG_UNLESS(quiet_, INFO) << "Too big service message:" << frames.lastSize();
            onErrorOccurred(FROM_HERE, ErrorCode::INVALID_PROTOCOL);
            return false;

        case TcpFrameReader::Result::INVALID_SERVICE:
            read_state_ = ReadState::IDLE;
            onErrorOccurred(FROM_HERE, ErrorCode::INVALID_PROTOCOL);
            return false;

        case TcpFrameReader::Result::PING:
            if (!sendKeepAlive(TcpFrame::KEEP_ALIVE_PONG,
                               QByteArray(reinterpret_cast<const char*>(frames.payload()),
                                          static_cast<qsizetype>(frames.payloadSize()))))
            {
                read_state_ = ReadState::IDLE;
                return false;
            }
            return true;

        case TcpFrameReader::Result::PONG:
            keep_alive_.onPongFrame(frames.payload());
            return true;

        case TcpFrameReader::Result::USER_MESSAGE:
            break;
    }

    if (paused_)
    {
        read_state_ = ReadState::PENDING;
        return false;
    }

    read_state_ = ReadState::IDLE;
    if (!onMessageReceived())
        return false;

    return !paused_ && !waiting_for_authenticator_ && read_state_ == ReadState::IDLE;
}

bool TcpChannel::onMessageReceived()
{
    const TcpMessageReader::Result result = reader_.open(authenticated_);
    if (!authenticated_ && result != TcpMessageReader::Result::INVALID)
        ++handshake_messages_;

    switch (result)
    {
        case TcpMessageReader::Result::INVALID:
            onErrorOccurred(FROM_HERE, ErrorCode::INVALID_PROTOCOL);
            return false;

        case TcpMessageReader::Result::NO_KEY:
            // Only the first handshake messages travel in clear.
            if (authenticated_ || !authenticator_)
            {
                onErrorOccurred(FROM_HERE, ErrorCode::UNKNOWN);
                return false;
            }
            passToAuthenticator(reader_.clearMessage());
            return true;

        case TcpMessageReader::Result::CRYPTO_ERROR:
            onErrorOccurred(FROM_HERE, ErrorCode::CRYPTO_ERROR);
            return false;

        case TcpMessageReader::Result::OPENED:
            break;
    }

    if (authenticated_)
    {
        // After the owner's end nothing more is its to hear.
        if (closing_)
            return true;
        QPointer<TcpChannel> self(this);
        Q_EMIT sig_messageReceived(reader_.channelId(), reader_.message());
        return !self.isNull();
    }

    if (!authenticator_)
    {
        onErrorOccurred(FROM_HERE, ErrorCode::UNKNOWN);
        return false;
    }
    // A copy: the reader's buffer is reused for the next message.
    const QByteArray& message = reader_.message();
    passToAuthenticator(QByteArray(message.constData(), message.size()));
    return true;
}

void TcpChannel::passToAuthenticator(const QByteArray& message)
{
    waiting_for_authenticator_ = true;
    watchForPeerEnd();
    QMetaObject::invokeMethod(authenticator_, "onIncomingMessage", Qt::QueuedConnection,
                              Q_ARG(QByteArray, message));
}

void TcpChannel::watchForPeerEnd()
{
    if (watching_ || !connected_ || !socket_->is_open())
        return;
    watching_ = true;
    socket_->async_wait(asio::socket_base::wait_read, bindCompletion(liveness_, &TcpChannel::onPeerWatch));
}

void TcpChannel::onPeerWatch(const std::error_code& error_code)
{
    watching_ = false;
    if (completionFailed(FROM_HERE, error_code))
        return;
    // Reading has gone on meanwhile: it sees whatever came.
    if (!waiting_for_authenticator_ || !connected_ || !socket_->is_open())
        return;

    std::error_code peek_error;
    switch (peekPeerEnd(*socket_, &peek_error))
    {
        case PeerEnd::DATA:
            // The peer sent more: it is read once the authenticator is done.
            break;
        case PeerEnd::CLOSED:
            // The peer left while its message was being worked on.
            onErrorOccurred(FROM_HERE, ErrorCode::REMOTE_HOST_CLOSED);
            break;
        case PeerEnd::WAIT:
            watchForPeerEnd();
            break;
        case PeerEnd::FAILED:
            onErrorOccurred(FROM_HERE, peek_error);
            break;
    }
}

bool TcpChannel::sendKeepAlive(uint8_t flags, const QByteArray& payload)
{
    return addWriteTask(WriteTask::Type::SERVICE_DATA, 0, TcpFrame::makeKeepAlive(flags, payload));
}

void TcpChannel::onKeepAliveTimer()
{
    if (!connected_)
        return;
    if (!keep_alive_.onTimer(held_back_, quiet_))
    {
        onErrorOccurred(FROM_HERE, ErrorCode::SOCKET_TIMEOUT);
        return;
    }
    sendKeepAlive(TcpFrame::KEEP_ALIVE_PING, keep_alive_.counter());
    keep_alive_.onPingSent(held_back_);
}

} // namespace base
