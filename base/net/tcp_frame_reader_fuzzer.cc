// Arbitrary bytes from a socket through the incoming-frame reader, in the chunk sizes the
// channel would read.
#include "base/net/tcp_frame_reader.h"

#include <algorithm>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the limits of a channel before or after authentication.
    if (size == 0)
        return 0;
    const bool pre_auth = data[0] & 1;
    const uint32_t limit = pre_auth ? 64 * 1024 : base::TcpFrame::kMaxMessageSize;
    base::TcpFrameReader reader;
    if (pre_auth)
    {
        reader.setMaxMessageSize(limit);
        reader.setGrowthStart(4096);
    }
    size_t offset = 1;
    while (offset < size)
    {
        const size_t count = std::min(reader.bytesWanted(), size - offset);
        if (count == 0)
            break;
        memcpy(reader.writePointer(), data + offset, count);
        offset += count;
        const base::TcpFrameReader::Result result = reader.onBytesRead(count);
        switch (result)
        {
            case base::TcpFrameReader::Result::NEED_MORE:
                break;
            case base::TcpFrameReader::Result::USER_MESSAGE:
            case base::TcpFrameReader::Result::PING:
            case base::TcpFrameReader::Result::PONG:
                if (reader.payloadSize() > limit)
                    __builtin_trap();
                break;
            default:
                return 0;
        }
    }
    return 0;
}
