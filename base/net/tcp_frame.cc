#include "base/net/tcp_frame.h"

#include "base/logging.h"

namespace base {

// static
size_t TcpFrame::writeSizeField(uint32_t size, uint8_t* out)
{
    if (size <= 0x7F)
    {
        out[0] = static_cast<uint8_t>(size);
        return 1;
    }
    out[0] = static_cast<uint8_t>((size & 0x7F) | 0x80);
    if (size <= 0x3FFF)
    {
        out[1] = static_cast<uint8_t>(size >> 7);
        return 2;
    }
    out[1] = static_cast<uint8_t>(((size >> 7) & 0x7F) | 0x80);
    if (size <= 0x1FFFFF)
    {
        out[2] = static_cast<uint8_t>(size >> 14);
        return 3;
    }
    out[2] = static_cast<uint8_t>(((size >> 14) & 0x7F) | 0x80);
    // The fourth byte carries eight value bits and no continuation flag.
    out[3] = static_cast<uint8_t>(size >> 21);
    return 4;
}

// static
void TcpFrame::appendSizeField(uint32_t size, QByteArray* out)
{
    uint8_t field[kMaxSizeFieldBytes];
    const size_t count = writeSizeField(size, field);
    out->append(reinterpret_cast<const char*>(field), static_cast<qsizetype>(count));
}

// static
void TcpFrame::writeChannelHeader(uint8_t channel_id, uint8_t* out)
{
    out[0] = channel_id;
    out[1] = 0;
}

// static
bool TcpFrame::readChannelHeader(const uint8_t** data, size_t* size, uint8_t* channel_id)
{
    if (*size < kChannelHeaderSize)
        return false;
    *channel_id = (*data)[0];
    *data += kChannelHeaderSize;
    *size -= kChannelHeaderSize;
    return true;
}

// static
void TcpFrame::writeServiceHeader(const ServiceHeader& header, uint8_t* out)
{
    out[0] = header.type;
    out[1] = header.flags;
    out[2] = static_cast<uint8_t>(header.reserved);
    out[3] = static_cast<uint8_t>(header.reserved >> 8);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<uint8_t>(header.length >> (8 * i));
}

// static
ServiceHeader TcpFrame::readServiceHeader(const uint8_t* in)
{
    ServiceHeader header;
    header.type = in[0];
    header.flags = in[1];
    header.reserved = static_cast<uint16_t>(in[2] | (in[3] << 8));
    header.length = static_cast<uint32_t>(in[4]) | (static_cast<uint32_t>(in[5]) << 8) |
                    (static_cast<uint32_t>(in[6]) << 16) | (static_cast<uint32_t>(in[7]) << 24);
    return header;
}

// static
QByteArray TcpFrame::makeKeepAlive(uint8_t flags, const QByteArray& payload)
{
    ServiceHeader header;
    header.type = SERVICE_TYPE_KEEP_ALIVE;
    header.flags = flags;
    header.length = static_cast<uint32_t>(payload.size());

    QByteArray frame(static_cast<qsizetype>(1 + kServiceHeaderSize), Qt::Uninitialized);
    frame[0] = 0;
    writeServiceHeader(header, reinterpret_cast<uint8_t*>(frame.data() + 1));
    frame.append(payload);
    return frame;
}

} // namespace base
