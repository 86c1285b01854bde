// Named shared-memory objects, the stand-in for numbered file mappings. The real backend uses
// POSIX shared memory ("/kelto_<n>"); the emulated one keeps the objects as files under the sys
// root ("shm/kelto_<n>"), so tests leave nothing in /dev/shm. Both hand out a file descriptor
// that can be mapped here and passed to the X server for zero-copy capture.
// Functions only; callers own the descriptors and mappings they receive.

#ifndef BASE_SYS_SHARED_MEMORY_H
#define BASE_SYS_SHARED_MEMORY_H

#include <QString>

#include <cstddef>

namespace base::sys {

enum SharedMemoryError
{
    SHARED_MEMORY_ERROR_NONE = 0,
    SHARED_MEMORY_ERROR_ALREADY_EXISTS = 1,
    SHARED_MEMORY_ERROR_NOT_FOUND = 2,
    SHARED_MEMORY_ERROR_OTHER = 3,
};

// The name of object |id| as this backend prints it ("/kelto_12" or a path under the sys root).
QString sharedMemoryName(int id);

// Creates object |id| exclusively with mode 0600 and |size| zero bytes. Returns the descriptor
// (read-write) or -1 with |error| and |errno_value| set. An existing object is never reused.
int createSharedMemoryObject(int id, size_t size, SharedMemoryError* error, int* errno_value);

// Opens object |id| read-only. Returns the descriptor or -1; |size| receives its size.
int openSharedMemoryObject(int id, size_t* size, SharedMemoryError* error, int* errno_value);

// Removes the name of object |id|; existing descriptors and mappings stay valid.
void unlinkSharedMemoryObject(int id);

// Maps |size| bytes of |fd| shared, writable or read-only. Returns null on failure.
void* mapSharedMemory(int fd, size_t size, bool writable, int* errno_value);

void unmapSharedMemory(void* data, size_t size);
void closeSharedMemoryObject(int fd);

} // namespace base::sys

#endif // BASE_SYS_SHARED_MEMORY_H
