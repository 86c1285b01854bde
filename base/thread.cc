#include "base/thread.h"

#include "base/asio_event_dispatcher.h"
#include "base/sys/crash_handler.h"

namespace base {

Thread::Thread(EventDispatcher dispatcher, QObject* parent)
    : QThread(parent)
{
    // The thread takes ownership and destroys the dispatcher when it finishes.
    if (dispatcher == ASIO_DISPATCHER)
        setEventDispatcher(new AsioEventDispatcher());
}

Thread::~Thread()
{
    // A thread deletes its dispatcher when it finishes; one that never ran still holds it.
    if (!isRunning() && !isFinished())
        delete eventDispatcher();
}

void Thread::stop()
{
    quit();
    wait();
}

void Thread::run()
{
    sys::prepareThreadForCrashes();
    // No COM apartment to enter on this platform: the thread just runs its loop.
    exec();
}

} // namespace base
