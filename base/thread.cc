#include "base/thread.h"

#include "base/asio_event_dispatcher.h"
#include "base/sys/crash_handler.h"

#include <openssl/crypto.h>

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
    // The crypto library keeps random generators and error state per thread and would free
    // them only in a thread-exit handler; free them while the owner still waits for us.
    OPENSSL_thread_stop();
}

} // namespace base
