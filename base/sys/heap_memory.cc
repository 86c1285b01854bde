#include "base/sys/heap_memory.h"

// Included whatever the C library: its headers are what define __GLIBC__, so without one before
// the checks below they would always be false and neither function would do anything.
#include <malloc.h>

#include <mutex>

namespace base {

namespace {

// Blocks from 256 KiB on (a 1080p picture is 8 MB, an encoder's tables are megabytes) are
// mapped apart; smaller ones stay in the arenas, where the free end is cut above 1 MiB.
constexpr int kMapThreshold = 256 * 1024;
constexpr int kTrimThreshold = 1024 * 1024;

} // namespace

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    // The C library sets its allocator up on the first call, without a lock. Where another
    // allocator serves malloc (the sanitizers), that first call can come from sessions ending
    // together on threads of their own: each would count as the only user of the main arena,
    // and the second to end fails the library's assertion and aborts.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    malloc_trim(0);
#endif
}

bool keepHeapReturnable()
{
#if defined(__GLIBC__)
    // Setting either limit also stops the allocator from raising them.
    const bool mapped = mallopt(M_MMAP_THRESHOLD, kMapThreshold) == 1;
    const bool trimmed = mallopt(M_TRIM_THRESHOLD, kTrimThreshold) == 1;
    return mapped && trimmed;
#else
    return false;
#endif
}

} // namespace base
