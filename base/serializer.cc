#include "base/serializer.h"

#include "base/logging.h"

#include <google/protobuf/message_lite.h>

namespace base {

namespace {

// Buffers up to this size stay as they are, whatever the next message's size.
constexpr qsizetype kKeptCapacity = 256 * 1024;

} // namespace

const QByteArray& Serializer::serialize(const google::protobuf::MessageLite& message)
{
    static const QByteArray kEmpty;

    const size_t size = message.ByteSizeLong();
    if (size == 0)
        return kEmpty;

    // Protobuf refuses messages of 2 GiB and more, so the size always fits a QByteArray.
    CHECK(size <= static_cast<size_t>(INT32_MAX)) << "message too large:" << size;

    QByteArray& buffer = buffers_[static_cast<size_t>(index_)];
    index_ = (index_ + 1) % kBufferCount;

    const qsizetype length = static_cast<qsizetype>(size);
    if (buffer.capacity() < length)
    {
        buffer.reserve(length);
    }
    else if (buffer.capacity() > kKeptCapacity && buffer.capacity() / 4 > length)
    {
        // One large message (a key frame of a big screen) must not hold its size in every
        // buffer of the ring for the rest of the connection.
        buffer = QByteArray();
        buffer.reserve(length);
    }
    buffer.resize(length);

    // data() detaches the buffer when a copy handed out earlier still shares it.
    message.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(buffer.data()));
    return buffer;
}

} // namespace base
