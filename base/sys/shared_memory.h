// Memory shared between two processes as an anonymous memory file whose size is sealed: once
// made, neither the creator nor anybody else can shrink or grow it, so a mapping of it can
// never fault, whatever the other process does. The memory has no name in the file system; a
// process that should map it receives a descriptor over a local socket (SCM_RIGHTS), and the
// file's own name ("kelto_<n>") tells the receiver which block it is.
// Functions only; callers own the descriptors and mappings they receive.

#ifndef BASE_SYS_SHARED_MEMORY_H
#define BASE_SYS_SHARED_MEMORY_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <optional>
#include <sys/types.h>

namespace base::sys {

// The name block |id| carries ("kelto_12").
QString sharedMemoryName(int id);

// A new block of |size| zero bytes named after |id|, its size sealed. Returns the descriptor
// (read-write) or -1 with |errno_value| set.
int createSealedMemory(int id, size_t size, int* errno_value);

// A read-only descriptor of the memory behind |fd| (what a reader is given); -1 on failure.
int readOnlyDescriptor(int fd);

struct SealedMemoryInfo
{
    int id = 0;
    size_t size = 0;
};

// What |fd| holds when it is a block made by createSealedMemory() (a memory file whose size
// nobody can change any more, named after its number); nullopt for anything else.
std::optional<SealedMemoryInfo> inspectSealedMemory(int fd);

// Maps |size| bytes of |fd| shared, writable or read-only. Returns null on failure.
void* mapSharedMemory(int fd, size_t size, bool writable, int* errno_value);

void unmapSharedMemory(void* data, size_t size);
void closeSharedMemoryObject(int fd);

// Descriptor passing over a connected local stream socket, never blocking.
// Sends |size| bytes of |data| with |fd| attached to the first of them. Returns the bytes
// sent (the descriptor went with them when that is above 0) or -1 with |errno_value|.
ssize_t sendWithDescriptor(int socket, const void* data, size_t size, int fd, int* errno_value);

// Receives up to |size| bytes into |data|. Descriptors that came with them are appended to
// |fds| (the caller owns them; close-on-exec). Returns the bytes received, 0 at the end of the
// stream, or -1 with |errno_value| (EAGAIN: nothing to read now).
ssize_t receiveWithDescriptors(int socket, void* data, size_t size, QList<int>* fds, int* errno_value);

} // namespace base::sys

#endif // BASE_SYS_SHARED_MEMORY_H
