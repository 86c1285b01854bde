#include "base/codec/codec_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace base {

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace base
