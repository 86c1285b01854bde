#include "base/net/tcp_frame_reader.h"

#include "base/logging.h"

#include <algorithm>

namespace base {

size_t TcpFrameReader::bytesWanted() const
{
    switch (state_)
    {
        case State::READ_SIZE:
            return 1;
        case State::READ_SERVICE_HEADER:
            return TcpFrame::kServiceHeaderSize - filled_;
        case State::READ_SERVICE_DATA:
        case State::READ_USER_DATA:
            // Only what the buffer holds so far; it grows when that is full.
            return std::min(payload_size_, static_cast<size_t>(buffer_.size())) - filled_;
        case State::FAILED:
            break;
    }
    return 0;
}

uint8_t* TcpFrameReader::writePointer()
{
    switch (state_)
    {
        case State::READ_SIZE:
            return size_bytes_ + size_count_;
        case State::READ_SERVICE_HEADER:
            return header_bytes_ + filled_;
        case State::READ_SERVICE_DATA:
        case State::READ_USER_DATA:
            return reinterpret_cast<uint8_t*>(buffer_.data()) + filled_;
        case State::FAILED:
            break;
    }
    return nullptr;
}

TcpFrameReader::Result TcpFrameReader::onBytesRead(size_t count)
{
    CHECK(count <= bytesWanted()) << "read past the field";
    if (count == 0)
        return state_ == State::FAILED ? Result::INVALID_SERVICE : Result::NEED_MORE;

    switch (state_)
    {
        case State::READ_SIZE:
        {
            ++size_count_;
            const uint8_t last = size_bytes_[size_count_ - 1];
            // The fourth byte ends the field whatever its bit 7.
            if (size_count_ < TcpFrame::kMaxSizeFieldBytes && (last & 0x80))
                return Result::NEED_MORE;

            uint32_t size = 0;
            for (size_t i = 0; i < size_count_; ++i)
            {
                const uint32_t bits = (i == 3) ? size_bytes_[i] : (size_bytes_[i] & 0x7Fu);
                size |= bits << (7 * i);
            }
            size_count_ = 0;
            last_size_ = size;

            if (size > max_message_size_)
                return fail(Result::TOO_BIG_MESSAGE);

            filled_ = 0;
            if (size == 0)
            {
                state_ = State::READ_SERVICE_HEADER;
                return Result::NEED_MORE;
            }
            startPayload(State::READ_USER_DATA, size);
            return Result::NEED_MORE;
        }

        case State::READ_SERVICE_HEADER:
        {
            filled_ += count;
            if (filled_ < TcpFrame::kServiceHeaderSize)
                return Result::NEED_MORE;

            service_header_ = TcpFrame::readServiceHeader(header_bytes_);
            last_size_ = service_header_.length;
            if (service_header_.length > max_message_size_)
                return fail(Result::TOO_BIG_SERVICE);
            if (service_header_.type != TcpFrame::SERVICE_TYPE_KEEP_ALIVE ||
                service_header_.length == 0)
            {
                return fail(Result::INVALID_SERVICE);
            }
            // A pong must echo our 4-byte counter; refuse any other length before reading it.
            if (!(service_header_.flags & TcpFrame::KEEP_ALIVE_PING) &&
                service_header_.length != TcpFrame::kKeepAliveCounterSize)
            {
                return fail(Result::INVALID_SERVICE);
            }
            startPayload(State::READ_SERVICE_DATA, service_header_.length);
            return Result::NEED_MORE;
        }

        case State::READ_SERVICE_DATA:
        case State::READ_USER_DATA:
        {
            filled_ += count;
            if (filled_ < payload_size_)
            {
                if (filled_ == static_cast<size_t>(buffer_.size()))
                {
                    // Resizing keeps the bytes already read.
                    buffer_.resize(static_cast<qsizetype>(std::min(payload_size_, filled_ * 2)));
                    reportCapacity();
                }
                return Result::NEED_MORE;
            }

            const bool user = state_ == State::READ_USER_DATA;
            state_ = State::READ_SIZE;
            filled_ = 0;
            if (user)
                return Result::USER_MESSAGE;
            return (service_header_.flags & TcpFrame::KEEP_ALIVE_PING) ? Result::PING
                                                                        : Result::PONG;
        }

        case State::FAILED:
            break;
    }
    return Result::INVALID_SERVICE;
}

// static
void TcpFrameReader::prepareBuffer(QByteArray* buffer, size_t size)
{
    const qsizetype needed = static_cast<qsizetype>(size);
    if (buffer->capacity() < needed)
    {
        buffer->clear();
        buffer->reserve(needed);
    }
    buffer->resize(needed);
}

TcpFrameReader::Result TcpFrameReader::fail(Result result)
{
    state_ = State::FAILED;
    return result;
}

void TcpFrameReader::startPayload(State state, uint32_t size)
{
    state_ = state;
    payload_size_ = size;
    filled_ = 0;
    prepareBuffer(&buffer_, std::min(static_cast<size_t>(size), std::max<size_t>(growth_start_, 1)));
    reportCapacity();
}

void TcpFrameReader::reportCapacity()
{
    const size_t capacity = bufferCapacity();
    if (capacity == reported_capacity_)
        return;
    reported_capacity_ = capacity;
    if (capacity_handler_)
    {
        // A copy: the handler may replace itself.
        const std::function<void(size_t)> handler = capacity_handler_;
        handler(capacity);
    }
}

} // namespace base
