// Splits the incoming byte stream of a TCP channel into frames without touching a socket: the
// owner asks how many bytes come next (bytesWanted), reads them into writePointer() and reports
// them with onBytesRead(), which says what was completed. TcpChannel drives it with exact-size
// asynchronous reads; the fuzzer and the tests drive it from memory.
//
// The stream is untrusted: every size and service header is checked here, before the payload
// buffer grows. After an error result the reader must not be used again (the stream cannot be
// re-entered). The payload of the last completed frame stays in payload() until the next
// payload read starts, so a paused channel can hold it.

#ifndef BASE_NET_TCP_FRAME_READER_H
#define BASE_NET_TCP_FRAME_READER_H

#include "base/net/tcp_frame.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>

namespace base {

class TcpFrameReader
{
public:
    enum class State
    {
        READ_SIZE,
        READ_SERVICE_HEADER,
        READ_SERVICE_DATA,
        READ_USER_DATA,
        FAILED
    };

    enum class Result
    {
        NEED_MORE,            // Keep reading.
        USER_MESSAGE,         // payload() holds one user message payload (1 byte or more).
        PING,                 // payload() holds a ping's payload, to be echoed.
        PONG,                 // payload() holds a 4-byte pong payload.
        TOO_BIG_MESSAGE,      // The size field announced more than the limit; see lastSize().
        TOO_BIG_SERVICE,      // A service header announced more than the limit; see lastSize().
        INVALID_SERVICE       // Unknown service type, empty keep-alive or pong of wrong length.
    };

    TcpFrameReader() = default;

    State state() const { return state_; }

    // The largest user message or service payload accepted (TcpFrame::kMaxMessageSize by
    // default); it applies from the next size field on. A peer that has not authenticated gets
    // a handshake-sized limit.
    void setMaxMessageSize(uint32_t size) { max_message_size_ = size; }
    // Payloads larger than |size| get a buffer that starts at |size| bytes and doubles as their
    // bytes arrive, so an announced size costs nothing until it is sent. By default every payload
    // buffer is sized at once.
    void setGrowthStart(size_t size) { growth_start_ = size; }
    // Called with the payload buffer's new capacity in bytes each time it changes; may be empty.
    void setCapacityHandler(std::function<void(size_t)> handler)
    {
        capacity_handler_ = std::move(handler);
    }
    size_t bufferCapacity() const { return static_cast<size_t>(buffer_.capacity()); }

    // Bytes still missing from the current field (never 0 unless FAILED).
    size_t bytesWanted() const;
    uint8_t* writePointer();

    // |count| bytes (at most bytesWanted()) were stored at writePointer().
    Result onBytesRead(size_t count);

    const uint8_t* payload() const { return reinterpret_cast<const uint8_t*>(buffer_.constData()); }
    size_t payloadSize() const { return payload_size_; }
    // The size of the last size field or service header decoded.
    uint32_t lastSize() const { return last_size_; }

    // Grows |buffer| to hold |size| bytes; it never shrinks, so reused buffers stop allocating.
    static void prepareBuffer(QByteArray* buffer, size_t size);

private:
    Result fail(Result result);
    void startPayload(State state, uint32_t size);
    void reportCapacity();

    State state_ = State::READ_SIZE;
    uint8_t size_bytes_[TcpFrame::kMaxSizeFieldBytes] = {};
    size_t size_count_ = 0;
    uint8_t header_bytes_[TcpFrame::kServiceHeaderSize] = {};
    ServiceHeader service_header_;
    QByteArray buffer_;
    uint32_t max_message_size_ = TcpFrame::kMaxMessageSize;
    size_t growth_start_ = std::numeric_limits<size_t>::max();
    size_t payload_size_ = 0;
    size_t filled_ = 0;
    uint32_t last_size_ = 0;
    std::function<void(size_t)> capacity_handler_;
    size_t reported_capacity_ = 0;
};

} // namespace base

#endif // BASE_NET_TCP_FRAME_READER_H
