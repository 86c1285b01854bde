// The process-wide lists behind the hand-over of shared-memory blocks: the blocks this process
// created (so a channel can attach one to a message, and open() works in the creating process
// too), and the blocks received over local channels that open() has not taken yet. Received
// blocks belong to the channel that received them and are closed with it; a channel holds at
// most kMaxReceivedPerChannel of them (the oldest goes first), so a peer cannot fill this
// process with descriptors. Thread-safe.

#ifndef BASE_IPC_SHARED_MEMORY_HANDLES_H
#define BASE_IPC_SHARED_MEMORY_HANDLES_H

#include <cstddef>

namespace base::shared_memory_handles {

constexpr size_t kMaxReceivedPerChannel = 32;

// Creator side. |fd| stays owned by the block.
void addCreated(int id, int fd);
void removeCreated(int id);
bool isCreated(int id);
// A new read-only descriptor of created block |id|, or -1 when there is no such block.
int readOnlyCopyOfCreated(int id);

// Receiver side. Takes |fd|; false (and |fd| closed) when it is not a sealed block of ours or
// its number is held by another channel. |id|, when not null, receives the block's number.
bool addReceived(int fd, const void* channel, int* id);
// The descriptor of received block |id| (the caller owns it now), or -1.
int takeReceived(int id);
// Closes every block |channel| received that nobody took.
void dropReceived(const void* channel);

} // namespace base::shared_memory_handles

#endif // BASE_IPC_SHARED_MEMORY_HANDLES_H
