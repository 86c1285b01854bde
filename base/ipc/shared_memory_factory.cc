#include "base/ipc/shared_memory_factory.h"

#include "base/ipc/shared_memory.h"
#include "base/sequence_checker.h"

namespace base {

SharedMemoryFactory::SharedMemoryFactory(QObject* parent)
    : QObject(parent)
{
    // Nothing.
}

SharedMemoryFactory::~SharedMemoryFactory() = default;

std::unique_ptr<SharedMemory> SharedMemoryFactory::create(size_t size)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    std::unique_ptr<SharedMemory> memory =
        SharedMemory::create(SharedMemory::Mode::READ_WRITE, size);
    if (!memory)
        return nullptr;

    connect(memory.get(), &SharedMemory::sig_destroyed,
            this, &SharedMemoryFactory::sig_memoryDestroyed, Qt::DirectConnection);
    Q_EMIT sig_memoryCreated(memory->id());
    return memory;
}

} // namespace base
