// How a QObject that runs asio operations (TcpChannel, RelayPeer) has their completions, and
// calls it posts to itself, run on its own thread and only while it exists: it shares a
// Liveness with every one of them and clears it in its destructor.

#ifndef BASE_NET_BOUND_COMPLETION_H
#define BASE_NET_BOUND_COMPLETION_H

#include <QMetaObject>
#include <QThread>

#include <memory>
#include <mutex>
#include <system_error>

namespace base {

// The owner while it exists, null after its destructor has begun. A completion on another
// thread holds the mutex while it posts to the owner or works on the owner's socket, so the
// destructor, which takes it to clear |owner|, cannot run in between.
template <class Owner>
struct Liveness
{
    std::mutex mutex;
    Owner* owner = nullptr;
};

// Queues |call(owner)| to |owner|'s thread; it is dropped when the owner is gone by then.
template <class Owner, class Call>
void postToOwner(Owner* owner, const std::shared_ptr<Liveness<Owner>>& liveness, Call call)
{
    QMetaObject::invokeMethod(
        owner,
        [liveness, call]() {
            if (Owner* owner = liveness->owner)
                call(owner);
        },
        Qt::QueuedConnection);
}

// The member completion |handler| of the owner as an asio handler: run at once on the owner's
// thread, re-posted there from any other, not at all once the owner is gone. |keep| (objects a
// composed operation uses until its completion has run, also after a cancel) lives as long as
// the handler.
template <class Owner, class Handler, class... Keep>
auto bindCompletion(std::shared_ptr<Liveness<Owner>> liveness, Handler handler, Keep... keep)
{
    return [liveness = std::move(liveness), handler, ... keep = std::move(keep)](
               const std::error_code& error_code, auto&&... args) {
        std::unique_lock lock(liveness->mutex);
        Owner* owner = liveness->owner;
        if (!owner)
            return;
        if (QThread::currentThread() == owner->thread())
        {
            // Only this thread destroys the owner; the handler may emit signals whose receivers
            // delete it (taking the mutex), so it runs without the lock.
            lock.unlock();
            (owner->*handler)(error_code, args...);
            return;
        }
        // Posted under the lock: deleting the owner afterwards drops the event.
        postToOwner(owner, liveness,
                    [handler, error_code, args...](Owner* owner) { (owner->*handler)(error_code, args...); });
    };
}

} // namespace base

#endif // BASE_NET_BOUND_COMPLETION_H
