#include "base/ipc/shared_memory.h"

#include "base/ipc/shared_memory_handles.h"
#include "base/logging.h"
#include "base/sys/shared_memory.h"

#include <QRandomGenerator>

#include <atomic>
#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace base {

namespace {

// The enums go into Qt's type registry at program start under their qualified names, so that
// queued signals and lookups by name find them before any object of the class exists.
void registerSharedMemoryMetaTypes()
{
    qRegisterMetaType<SharedMemory::Mode>();
}
Q_CONSTRUCTOR_FUNCTION(registerSharedMemoryMetaTypes)

} // namespace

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

struct ReceivedBlock
{
    int fd = -1;
    const void* channel = nullptr;
    uint64_t serial = 0;
};

struct Handles
{
    std::mutex lock;
    std::map<int, int> created;
    std::map<int, ReceivedBlock> received;
    uint64_t next_serial = 0;
};

Handles& handles()
{
    static Handles instance;
    return instance;
}

} // namespace

namespace shared_memory_handles {

void addCreated(int id, int fd)
{
    Handles& all = handles();
    std::scoped_lock lock(all.lock);
    all.created[id] = fd;
}

void removeCreated(int id)
{
    Handles& all = handles();
    std::scoped_lock lock(all.lock);
    all.created.erase(id);
}

bool isCreated(int id)
{
    Handles& all = handles();
    std::scoped_lock lock(all.lock);
    return all.created.count(id) != 0;
}

int readOnlyCopyOfCreated(int id)
{
    Handles& all = handles();
    std::scoped_lock lock(all.lock);
    auto it = all.created.find(id);
    if (it == all.created.end())
        return -1;
    return sys::readOnlyDescriptor(it->second);
}

bool addReceived(int fd, const void* channel, int* id)
{
    const std::optional<sys::SealedMemoryInfo> info = sys::inspectSealedMemory(fd);
    if (!info.has_value())
    {
        LOG(ERROR) << "Received descriptor is not a sealed shared-memory block";
        sys::closeSharedMemoryObject(fd);
        return false;
    }
    if (id)
        *id = info->id;

    int dropped = -1;
    {
        Handles& all = handles();
        std::scoped_lock lock(all.lock);

        auto existing = all.received.find(info->id);
        if (existing != all.received.end() && existing->second.channel != channel)
        {
            LOG(ERROR) << "Shared memory" << info->id << "already received over another channel";
            sys::closeSharedMemoryObject(fd);
            return false;
        }
        if (existing != all.received.end())
        {
            dropped = existing->second.fd;
            all.received.erase(existing);
        }
        else
        {
            size_t count = 0;
            auto oldest = all.received.end();
            for (auto it = all.received.begin(); it != all.received.end(); ++it)
            {
                if (it->second.channel != channel)
                    continue;
                ++count;
                if (oldest == all.received.end() || it->second.serial < oldest->second.serial)
                    oldest = it;
            }
            if (count >= kMaxReceivedPerChannel)
            {
                LOG(ERROR) << "Too many shared-memory blocks waiting; dropping" << oldest->first;
                dropped = oldest->second.fd;
                all.received.erase(oldest);
            }
        }

        all.received[info->id] = ReceivedBlock{fd, channel, all.next_serial++};
    }

    sys::closeSharedMemoryObject(dropped);
    return true;
}

int takeReceived(int id)
{
    Handles& all = handles();
    std::scoped_lock lock(all.lock);
    auto it = all.received.find(id);
    if (it == all.received.end())
        return -1;
    const int fd = it->second.fd;
    all.received.erase(it);
    return fd;
}

void dropReceived(const void* channel)
{
    std::vector<int> closing;
    {
        Handles& all = handles();
        std::scoped_lock lock(all.lock);
        for (auto it = all.received.begin(); it != all.received.end();)
        {
            if (it->second.channel == channel)
            {
                closing.push_back(it->second.fd);
                it = all.received.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
    for (int fd : closing)
        sys::closeSharedMemoryObject(fd);
}

} // namespace shared_memory_handles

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

    if (writable_)
        shared_memory_handles::removeCreated(id_);
    sys::unmapSharedMemory(data_, size_);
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

        // Numbers are unique within the process; after a wrap-around a live block keeps its own.
        if (shared_memory_handles::isCreated(id))
        {
            LOG(ERROR) << "Already exists shared memory:" << sys::sharedMemoryName(id);
            continue;
        }

        int errno_value = 0;
        fd = sys::createSealedMemory(id, size, &errno_value);
        if (fd != -1)
            break;

        LOG(ERROR) << "CreateFileMappingW failed:" << "memfd_create:" << errnoString(errno_value);
    }

    if (fd == -1)
        return nullptr;

    int errno_value;
    void* data = sys::mapSharedMemory(fd, size, true, &errno_value);
    if (!data)
    {
        LOG(ERROR) << "MapViewOfFile failed:" << "mmap:" << errnoString(errno_value);
        sys::closeSharedMemoryObject(fd);
        return nullptr;
    }

    shared_memory_handles::addCreated(id, fd);
    return std::unique_ptr<SharedMemory>(new SharedMemory(fd, data, size, id, true));
}

// static
std::unique_ptr<SharedMemory> SharedMemory::open(Mode /* mode */, int id)
{
    int fd = shared_memory_handles::takeReceived(id);
    if (fd == -1)
        fd = shared_memory_handles::readOnlyCopyOfCreated(id);
    if (fd == -1)
    {
        LOG(ERROR) << "OpenFileMappingW failed:" << "no memory with id" << id << "was received or created here";
        return nullptr;
    }

    // The size comes from the memory itself; it is sealed and cannot change under the mapping.
    const std::optional<sys::SealedMemoryInfo> info = sys::inspectSealedMemory(fd);
    if (!info.has_value() || info->id != id)
    {
        LOG(ERROR) << "OpenFileMappingW failed:" << "the memory received as id" << id << "is not sealed memory of that id";
        sys::closeSharedMemoryObject(fd);
        return nullptr;
    }

    int errno_value;
    void* data = sys::mapSharedMemory(fd, info->size, false, &errno_value);
    if (!data)
    {
        LOG(ERROR) << "MapViewOfFile failed:" << "mmap:" << errnoString(errno_value);
        sys::closeSharedMemoryObject(fd);
        return nullptr;
    }

    return std::unique_ptr<SharedMemory>(new SharedMemory(fd, data, info->size, id, false));
}

// static
void SharedMemory::setNextIdForTesting(int id)
{
    std::call_once(g_first_id_once, []() {});
    g_next_id.store(static_cast<uint32_t>(id));
}

} // namespace base
