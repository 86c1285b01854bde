// Turns outgoing protocol messages into the byte arrays handed to a channel's send().
//
// Every sender (TCP channel users, IPC links, session clients) keeps one Serializer. It owns a
// ring of eight byte buffers that are reused, so steady traffic does not allocate; the buffer
// returned by serialize() stays valid until eight further non-empty messages have been
// serialised. QByteArray copies share their data until written, so a copy passed to send()
// is not disturbed when its buffer is reused later.
// Threading: not synchronised; one thread at a time.

#ifndef BASE_SERIALIZER_H
#define BASE_SERIALIZER_H

#include <QByteArray>

#include <array>

namespace google::protobuf {
class MessageLite;
} // namespace google::protobuf

namespace base {

class Serializer
{
public:
    Serializer() = default;
    Serializer(const Serializer&) = delete;
    Serializer& operator=(const Serializer&) = delete;

    // Serialises |message| into the next buffer and returns it. A message whose serialised
    // size is 0 gives one shared empty array and does not use up a buffer.
    const QByteArray& serialize(const google::protobuf::MessageLite& message);

private:
    static constexpr int kBufferCount = 8;

    std::array<QByteArray, kBufferCount> buffers_;
    int index_ = 0; // Buffer to use next.
};

} // namespace base

#endif // BASE_SERIALIZER_H
