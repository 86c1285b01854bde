#include "base/net/tcp_message_reader.h"

#include "base/crypto/message_decryptor.h"
#include "base/net/tcp_frame.h"

#include <algorithm>
#include <cstring>

namespace base {

TcpMessageReader::TcpMessageReader() = default;
TcpMessageReader::~TcpMessageReader() = default;

std::array<asio::mutable_buffer, 2> TcpMessageReader::readBuffers(qsizetype read_ahead_size,
                                                                  size_t direct_size)
{
    read_ahead_begin_ = 0;
    read_ahead_end_ = 0;
    if (read_ahead_.size() < read_ahead_size)
        read_ahead_.resize(read_ahead_size);

    const size_t wanted = frames_.bytesWanted();
    direct_read_size_ = wanted >= direct_size ? wanted : 0;
    return { asio::buffer(frames_.writePointer(), direct_read_size_),
             asio::buffer(read_ahead_.data(), static_cast<size_t>(read_ahead_.size())) };
}

size_t TcpMessageReader::onRead(size_t bytes)
{
    const size_t direct = std::min(bytes, direct_read_size_);
    read_ahead_begin_ = 0;
    read_ahead_end_ = bytes - direct;
    direct_read_size_ = 0;
    return direct;
}

size_t TcpMessageReader::feedReadAhead()
{
    if (read_ahead_begin_ >= read_ahead_end_)
        return 0;
    const size_t count = std::min(frames_.bytesWanted(), read_ahead_end_ - read_ahead_begin_);
    memcpy(frames_.writePointer(), read_ahead_.constData() + read_ahead_begin_, count);
    read_ahead_begin_ += count;
    return count;
}

void TcpMessageReader::setDecryptor(std::unique_ptr<MessageDecryptor> decryptor)
{
    decryptor_ = std::move(decryptor);
}

TcpMessageReader::Result TcpMessageReader::open(bool with_channel_header)
{
    body_ = frames_.payload();
    body_size_ = frames_.payloadSize();
    channel_id_ = 0;

    if (with_channel_header && !TcpFrame::readChannelHeader(&body_, &body_size_, &channel_id_))
        return Result::INVALID;
    if (body_size_ == 0)
        return Result::INVALID;
    if (!decryptor_)
        return Result::NO_KEY;

    if (body_size_ < MessageDecryptor::kTagSize)
        return Result::CRYPTO_ERROR;
    TcpFrameReader::prepareBuffer(&message_, body_size_ - MessageDecryptor::kTagSize);
    if (!decryptor_->decrypt(body_, body_size_, message_.data()))
        return Result::CRYPTO_ERROR;
    return Result::OPENED;
}

QByteArray TcpMessageReader::clearMessage() const
{
    return QByteArray(reinterpret_cast<const char*>(body_), static_cast<qsizetype>(body_size_));
}

} // namespace base
