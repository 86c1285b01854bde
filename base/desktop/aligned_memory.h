// Aligned heap blocks for frame buffers and codec images (SIMD code reads them in 32-byte
// units). A failed allocation stops the program: there is no recovery from it.

#ifndef BASE_DESKTOP_ALIGNED_MEMORY_H
#define BASE_DESKTOP_ALIGNED_MEMORY_H

#include <cstddef>

namespace base {

// |alignment| is a power of two, at least sizeof(void*). Never returns null.
void* alignedAlloc(size_t size, size_t alignment);

// Frees a block from alignedAlloc(); null is allowed.
void alignedFree(void* ptr);

} // namespace base

#endif // BASE_DESKTOP_ALIGNED_MEMORY_H
