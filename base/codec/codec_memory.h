// Giving back the memory a video encoder leaves behind. An encoder of a large screen holds
// tens to hundreds of megabytes in many blocks; once it is destroyed the allocator keeps those
// pages on its free lists (one list per thread arena), so a service that served a client stays
// at that size long after the client has left. Called where an encoder's owner ends.

#ifndef BASE_CODEC_CODEC_MEMORY_H
#define BASE_CODEC_CODEC_MEMORY_H

namespace base {

// Returns the free pages of every heap arena to the system. Costs a walk over the free lists
// (milliseconds): call it when a session ends, never per frame. Any thread.
void releaseFreedMemory();

} // namespace base

#endif // BASE_CODEC_CODEC_MEMORY_H
