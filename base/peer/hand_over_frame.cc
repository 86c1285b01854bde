#include "base/peer/hand_over_frame.h"

namespace base {

// static
void HandOverFrame::writePrefix(uint32_t length, uint8_t out[kPrefixSize])
{
    out[0] = static_cast<uint8_t>(length >> 24);
    out[1] = static_cast<uint8_t>(length >> 16);
    out[2] = static_cast<uint8_t>(length >> 8);
    out[3] = static_cast<uint8_t>(length);
}

// static
std::optional<uint32_t> HandOverFrame::readPrefix(const uint8_t prefix[kPrefixSize])
{
    const uint32_t length = (static_cast<uint32_t>(prefix[0]) << 24) |
                            (static_cast<uint32_t>(prefix[1]) << 16) |
                            (static_cast<uint32_t>(prefix[2]) << 8) |
                            static_cast<uint32_t>(prefix[3]);
    if (length == 0 || length > kMaxMessageSize)
        return std::nullopt;
    return length;
}

} // namespace base
