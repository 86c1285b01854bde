#include "relay/pending_session.h"

#include "base/logging.h"
#include "base/sequence_checker.h"

#include <QTimer>

#include <asio/read.hpp>

#include <algorithm>

namespace relay {

PendingSession::PendingSession(asio::ip::tcp::socket&& socket, QObject* parent)
    : QObject(parent),
      timer_(new QTimer(this)),
      socket_(std::move(socket)),
      alive_(std::make_shared<int>(0))
{
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this,
            [this]() { onErrorOccurred(FROM_HERE, std::error_code()); });

    std::error_code error_code;
    socket_.remote_endpoint(error_code);
    if (error_code)
        LOG(ERROR) << "Unable to get endpoint for pending session:" << error_code;
}

PendingSession::~PendingSession()
{
    alive_.reset();
    stop();
}

// static
std::optional<uint32_t> PendingSession::messageLength(const uint8_t prefix[4])
{
    return base::HandOverFrame::readPrefix(prefix);
}

void PendingSession::start()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Starting pending session";

    std::error_code error_code;
    socket_.set_option(asio::ip::tcp::no_delay(true), error_code);
    if (error_code)
        LOG(ERROR) << "Failed to disable Nagle's algorithm:" << error_code;

    timer_->start(timeout_);

    asio::async_read(socket_, asio::buffer(length_, sizeof(length_)),
                     [this, weak = std::weak_ptr<int>(alive_)](const std::error_code& error_code,
                                                               size_t bytes_transferred) {
                         if (!weak.expired())
                             onLength(error_code, bytes_transferred);
                     });
}

void PendingSession::stop()
{
    timer_->stop();
    std::error_code ignored;
    socket_.cancel(ignored);
    socket_.close(ignored);
}

void PendingSession::setIdentify(uint32_t key_id, const QByteArray& secret,
                                 const std::string& public_key)
{
    DCHECK_ON_OWN_THREAD(this);
    key_id_ = key_id;
    secret_ = secret;
    public_key_ = public_key;
}

asio::ip::tcp::socket PendingSession::takeSocket()
{
    DCHECK_ON_OWN_THREAD(this);
    return std::move(socket_);
}

void PendingSession::onLength(const std::error_code& error_code, size_t bytes_transferred)
{
    if (error_code == asio::error::operation_aborted)
        return;
    if (error_code)
    {
        onErrorOccurred(FROM_HERE, error_code);
        return;
    }
    if (bytes_transferred != sizeof(length_))
    {
        onErrorOccurred(FROM_HERE, std::error_code());
        return;
    }

    const std::optional<uint32_t> length = messageLength(length_);
    if (!length)
    {
        onErrorOccurred(FROM_HERE, std::error_code());
        return;
    }

    length_expected_ = *length;
    buffer_.clear();
    readBody();
}

void PendingSession::readBody()
{
    // Room for what has come and a small step more: an announced length costs nothing by itself.
    constexpr size_t kStep = 512;
    const size_t filled = static_cast<size_t>(buffer_.size());
    const size_t step = std::min(kStep, length_expected_ - filled);
    buffer_.resize(static_cast<qsizetype>(filled + step));
    socket_.async_read_some(
        asio::buffer(buffer_.data() + filled, step),
        [this, weak = std::weak_ptr<int>(alive_), filled](const std::error_code& error_code,
                                                          size_t bytes_transferred) {
            if (weak.expired())
                return;
            if (!error_code)
                buffer_.resize(static_cast<qsizetype>(filled + bytes_transferred));
            onBody(error_code, bytes_transferred);
        });
}

void PendingSession::onBody(const std::error_code& error_code, size_t bytes_transferred)
{
    if (error_code == asio::error::operation_aborted)
        return;
    if (error_code || bytes_transferred == 0)
    {
        onErrorOccurred(FROM_HERE, error_code);
        return;
    }
    if (static_cast<size_t>(buffer_.size()) < length_expected_)
    {
        readBody();
        return;
    }

    proto::relay::PeerToRelay message;
    const bool parsed = message.ParseFromArray(buffer_.constData(), static_cast<int>(buffer_.size()));
    // The body is not needed any more; a waiting session keeps only its secret.
    buffer_ = QByteArray();
    if (!parsed)
    {
        onErrorOccurred(FROM_HERE, std::error_code());
        return;
    }

    Q_EMIT sig_pendingSessionReady(this, message);
}

void PendingSession::onErrorOccurred(const base::SourceLocation& location,
                                     const std::error_code& error_code)
{
    if (failed_)
        return;
    failed_ = true;

    LOG(ERROR) << "Connection error:" << error_code << "(" << location << ")";
    Q_EMIT sig_pendingSessionFailed(this);
    stop();
}

} // namespace relay
