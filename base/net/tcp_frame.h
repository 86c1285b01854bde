// The bytes two TCP channels exchange: the base-128 size field, the 8-byte service header of
// keep-alive pings and pongs, and the limits both directions obey. TcpChannel writes with these
// helpers and reads through TcpFrameReader; the relay and tests use them to speak the format
// from a raw socket.
//
// Invariant: a size field written here is always the shortest form of its value.

#ifndef BASE_NET_TCP_FRAME_H
#define BASE_NET_TCP_FRAME_H

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace base {

// The record after a 0x00 size field. Multi-byte fields are little-endian on the wire.
struct ServiceHeader
{
    uint8_t type = 0;
    uint8_t flags = 0;
    uint16_t reserved = 0;
    uint32_t length = 0;
};

class TcpFrame
{
public:
    // The largest payload a size field may announce, and the largest service payload.
    static constexpr uint32_t kMaxMessageSize = 0x700000;
    static constexpr size_t kMaxSizeFieldBytes = 4;
    static constexpr size_t kServiceHeaderSize = 8;
    // The channel id and a reserved byte in front of every message after authentication.
    static constexpr size_t kChannelHeaderSize = 2;
    static constexpr size_t kKeepAliveCounterSize = 4;

    enum ServiceType : uint8_t
    {
        SERVICE_TYPE_KEEP_ALIVE = 1
    };

    enum KeepAliveFlags : uint8_t
    {
        KEEP_ALIVE_PONG = 0,
        KEEP_ALIVE_PING = 1
    };

    // Writes the shortest size field of |size| (at most 2^29 - 1) into |out|, which holds
    // kMaxSizeFieldBytes bytes; returns the number of bytes written.
    static size_t writeSizeField(uint32_t size, uint8_t* out);

    // Appends the shortest size field of |size| to |out|.
    static void appendSizeField(uint32_t size, QByteArray* out);

    // The channel header of a message after authentication: |channel_id|, then a reserved byte
    // written as 0. Both stand in front of the sealed part, in clear. |out| holds
    // kChannelHeaderSize bytes.
    static void writeChannelHeader(uint8_t channel_id, uint8_t* out);
    // Takes the channel header off the message of |*size| bytes at |*data|: false when the
    // message is shorter than the header; otherwise |*channel_id| is set and |*data| and |*size|
    // describe what follows it. The reserved byte is not looked at.
    static bool readChannelHeader(const uint8_t** data, size_t* size, uint8_t* channel_id);

    static void writeServiceHeader(const ServiceHeader& header, uint8_t* out);
    static ServiceHeader readServiceHeader(const uint8_t* in);

    // A whole service frame: 0x00, the keep-alive header with |flags|, then |payload|.
    static QByteArray makeKeepAlive(uint8_t flags, const QByteArray& payload);

private:
    TcpFrame() = delete;
};

} // namespace base

#endif // BASE_NET_TCP_FRAME_H
