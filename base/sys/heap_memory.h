// Keeping a long-running server's heap near its idle size. A desktop client costs the service
// tens to hundreds of megabytes in many blocks (encoders, pictures, queued messages), freed
// when the client leaves; the allocator keeps freed pages on its free lists, one heap per thread
// arena, so without these a service that served a client stays at that size long after.

#ifndef BASE_SYS_HEAP_MEMORY_H
#define BASE_SYS_HEAP_MEMORY_H

namespace base {

// Returns the free pages of every heap arena to the system. Costs a walk over the free lists
// (milliseconds): call it when a session ends, never per frame. Any thread.
void releaseFreedMemory();

// Sets the heap up for a process that serves clients one after another for days: large blocks
// are mapped on their own and unmapped when freed, and the free end of every arena goes back
// to the system once it passes a megabyte. By default the allocator raises both limits after
// the first large block is freed, up to 32 and 64 MB; a thread arena then keeps the tens of
// megabytes a client's encoder freed at its free end, which releaseFreedMemory() does not reach
// (it gives back what lies on the free lists, and the free end of the main heap only). Call once
// at start, before the threads that serve clients run. False when the allocator of this build
// takes no such limits (another C library, or a sanitizer's allocator in front of it).
bool keepHeapReturnable();

} // namespace base

#endif // BASE_SYS_HEAP_MEMORY_H
