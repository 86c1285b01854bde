#include "base/desktop/aligned_memory.h"

#include "base/logging.h"

#include <cstdlib>

namespace base {

void* alignedAlloc(size_t size, size_t alignment)
{
    void* ptr = nullptr;
    if (posix_memalign(&ptr, alignment, size ? size : 1) != 0)
        ptr = nullptr;
    CHECK(ptr);
    return ptr;
}

void alignedFree(void* ptr)
{
    std::free(ptr);
}

} // namespace base
