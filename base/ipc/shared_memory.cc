#include "base/ipc/shared_memory.h"

#include "base/logging.h"
#include "base/sys/shared_memory.h"

#include <QRandomGenerator>

#include <atomic>
#include <climits>
#include <mutex>

namespace base {

namespace {

std::atomic<uint32_t> g_next_id{0};
std::once_flag g_first_id_once;

int nextId()
{
    std::call_once(g_first_id_once, []()
    {
        uint32_t expected = 0;
        const uint32_t first = QRandomGenerator::global()->bounded(INT_MAX);
        // A test may have set the number already; keep it then.
        g_next_id.compare_exchange_strong(expected, first);
    });

    // Unsigned arithmetic wraps from INT_MAX to INT_MIN without overflow.
    return static_cast<int>(g_next_id.fetch_add(1));
}

constexpr int kMaxAttempts = 10;

} // namespace

SharedMemory::SharedMemory(int handle, void* data, size_t size, int id, bool owner)
    : handle_(handle),
      data_(data),
      size_(size),
      id_(id),
      writable_(owner)
{
    // Nothing else.
}

SharedMemory::~SharedMemory()
{
    Q_EMIT sig_destroyed(id_);

    sys::unmapSharedMemory(data_, size_);
    if (writable_)
        sys::unlinkSharedMemoryObject(id_);
    sys::closeSharedMemoryObject(handle_);
}

// static
std::unique_ptr<SharedMemory> SharedMemory::create(Mode /* mode */, size_t size)
{
    int fd = -1;
    int id = 0;

    for (int attempt = 0; attempt < kMaxAttempts; ++attempt)
    {
        id = nextId();

        sys::SharedMemoryError error;
        int errno_value;
        fd = sys::createSharedMemoryObject(id, size, &error, &errno_value);
        if (fd != -1)
            break;

        if (error == sys::SHARED_MEMORY_ERROR_ALREADY_EXISTS)
        {
            LOG(ERROR) << "Already exists shared memory:" << sys::sharedMemoryName(id);
        }
        else
        {
            LOG(ERROR) << "shm_open failed:" << systemErrorString(errno_value);
            LOG(ERROR) << "CreateFileMappingW failed";
        }
    }

    if (fd == -1)
        return nullptr;

    int errno_value;
    void* data = sys::mapSharedMemory(fd, size, true, &errno_value);
    if (!data)
    {
        LOG(ERROR) << "MapViewOfFile failed";
        sys::closeSharedMemoryObject(fd);
        sys::unlinkSharedMemoryObject(id);
        return nullptr;
    }

    return std::unique_ptr<SharedMemory>(new SharedMemory(fd, data, size, id, true));
}

// static
std::unique_ptr<SharedMemory> SharedMemory::open(Mode /* mode */, int id)
{
    size_t size = 0;
    sys::SharedMemoryError error;
    int errno_value;

    int fd = sys::openSharedMemoryObject(id, &size, &error, &errno_value);
    if (fd == -1)
    {
        LOG(ERROR) << "OpenFileMappingW failed";
        return nullptr;
    }

    void* data = sys::mapSharedMemory(fd, size, false, &errno_value);
    if (!data)
    {
        LOG(ERROR) << "MapViewOfFile failed";
        sys::closeSharedMemoryObject(fd);
        return nullptr;
    }

    return std::unique_ptr<SharedMemory>(new SharedMemory(fd, data, size, id, false));
}

// static
void SharedMemory::setNextIdForTesting(int id)
{
    std::call_once(g_first_id_once, []() {});
    g_next_id.store(static_cast<uint32_t>(id));
}

} // namespace base
