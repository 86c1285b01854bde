// Hands out shared-memory blocks for captured frames and reports their creation and
// destruction by number, so the desktop agent can tell the service which blocks exist.
// Lives on the capture thread.

#ifndef BASE_IPC_SHARED_MEMORY_FACTORY_H
#define BASE_IPC_SHARED_MEMORY_FACTORY_H

#include "base/sequence_checker.h"

#include <QObject>

#include <memory>

namespace base {

class SharedMemory;

class SharedMemoryFactory final : public QObject
{
    Q_OBJECT

public:
    explicit SharedMemoryFactory(QObject* parent = nullptr);
    ~SharedMemoryFactory() final;

    // A new block of |size| bytes, or null. Emits sig_memoryCreated before returning; the
    // block's destruction is reported through sig_memoryDestroyed while this factory lives.
    std::unique_ptr<SharedMemory> create(size_t size);

Q_SIGNALS:
    void sig_memoryCreated(int id);
    void sig_memoryDestroyed(int id);

private:
    // Bound to the capture thread at the first create().
    SequenceChecker sequence_checker_;

    Q_DISABLE_COPY_MOVE(SharedMemoryFactory)
};

} // namespace base

#endif // BASE_IPC_SHARED_MEMORY_FACTORY_H
