// A numbered block of memory mapped by two processes: the desktop agent creates blocks for
// captured frames and writes them; the service maps the same blocks by number, read-only.
// Only the number travels in the messages; the memory itself is handed over once, as a
// descriptor attached to a message on the local channel between the two
// (IpcChannel::sendWithSharedMemory). The receiving channel keeps it under its number until
// open() takes it. A block's size is sealed when it is made, so no process (its creator
// included) can shrink it under a reader's mapping. Not thread-safe (numbers and the lists of
// blocks are).

#ifndef BASE_IPC_SHARED_MEMORY_H
#define BASE_IPC_SHARED_MEMORY_H

#include <QObject>

#include <cstddef>
#include <memory>

namespace base {

class SharedMemory final : public QObject
{
    Q_OBJECT

public:
    enum class Mode
    {
        READ_ONLY = 0,
        READ_WRITE = 1
    };
    Q_ENUM(Mode)

    ~SharedMemory() final;

    // A new zero-filled block of |size| bytes mapped read-write (whatever |mode| says), or null.
    static std::unique_ptr<SharedMemory> create(Mode mode, size_t size);

    // Maps block |id| read-only (whatever |mode| says), or null: a block received over a
    // local channel (each received block can be opened once), or one created by this process
    // and still alive.
    static std::unique_ptr<SharedMemory> open(Mode mode, int id);

    void* data() const { return data_; }
    int id() const { return id_; }

    // The descriptor of the block; valid while this object lives.
    int handle() const { return handle_; }

    // Bytes mapped. Frames described by another process are checked against it.
    size_t size() const { return size_; }

    bool isWritable() const { return writable_; }

    // Sets the next number that create() tries (tests only).
    static void setNextIdForTesting(int id);

Q_SIGNALS:
    void sig_destroyed(int id);

private:
    SharedMemory(int handle, void* data, size_t size, int id, bool owner);

    int handle_ = -1;
    void* data_ = nullptr;
    size_t size_ = 0;
    int id_ = 0;
    bool writable_ = false;

    Q_DISABLE_COPY_MOVE(SharedMemory)
};

} // namespace base

Q_DECLARE_METATYPE(base::SharedMemory::Mode)

#endif // BASE_IPC_SHARED_MEMORY_H
