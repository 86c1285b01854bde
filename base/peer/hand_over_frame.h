// The hand-over a peer writes first on its connection to a relay: a 4-byte big-endian length L
// (1 to kMaxMessageSize; a real one is a few hundred bytes), then L bytes of PeerToRelay.
// RelayPeer writes it; the relay's PendingSession reads it.

#ifndef BASE_PEER_HAND_OVER_FRAME_H
#define BASE_PEER_HAND_OVER_FRAME_H

#include <cstddef>
#include <cstdint>
#include <optional>

namespace base {

class HandOverFrame
{
public:
    static constexpr size_t kPrefixSize = 4;
    static constexpr uint32_t kMaxMessageSize = 4 * 1024;

    // The prefix announcing |length| bytes.
    static void writePrefix(uint32_t length, uint8_t out[kPrefixSize]);
    // The length |prefix| announces; nothing when it is 0 or larger than kMaxMessageSize.
    static std::optional<uint32_t> readPrefix(const uint8_t prefix[kPrefixSize]);
};

} // namespace base

#endif // BASE_PEER_HAND_OVER_FRAME_H
