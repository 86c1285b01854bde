// Large blocks that a codec library clears when it is made and refills with every frame.
// libvpx's VP8 encoder keeps the coefficient tokens of a frame in one such block, sized for the
// worst frame the picture size allows (6 KB per 16 × 16 block: 50 MB at 1920 × 1080, 19 MB at
// 1024 × 768) and cleared on creation, so that every page of it is resident before the first
// frame, although a desktop's frames, mostly small changes, write a small part of it. Given
// back to the system, its pages read as zero again, as they did after the clearing, and only the
// pages a frame writes become resident.
//
// The block is found among the memory that appeared while the library made it: the one run
// of zero pages there whose length is that of the block (its first page holds the allocator's
// bookkeeping; the pages before and after the run belong to other blocks and are not zero).

#ifndef BASE_CODEC_CLEARED_BLOCK_H
#define BASE_CODEC_CLEARED_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace base {

struct MemoryRange
{
    uintptr_t begin = 0;
    uintptr_t end = 0;
    size_t size() const { return size_t(end - begin); }
    bool operator==(const MemoryRange& other) const = default;
};

// The private anonymous mappings of this process (/proc/self/maps), in address order; empty
// when they cannot be read.
std::vector<MemoryRange> anonymousMappings();

// The one run of whole zero pages, within the memory of |after| that was not in |before|, of
// more than |block_bytes| less a page and at most |block_bytes| and a page: the pages of a
// block of that size allocated and cleared between the two readings, but the first. Empty when
// there is none or more than one.
std::optional<MemoryRange> findClearedBlock(const std::vector<MemoryRange>& before,
                                            const std::vector<MemoryRange>& after, size_t block_bytes);

// Which whole pages of |range| are in memory now; empty when the kernel cannot tell.
std::vector<bool> residentPages(const MemoryRange& range);

// Gives the pages of |range| back to the system; they read as zero until they are written
// again. Only for memory whose contents no longer matter, while no thread uses it.
void releaseBlockPages(const MemoryRange& range);

} // namespace base

#endif // BASE_CODEC_CLEARED_BLOCK_H
