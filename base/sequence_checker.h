// Checks that an object bound to one thread is called only on that thread. A class whose comment
// says "only on the channel's thread" (or the like) holds a SequenceChecker and puts
// DCHECK_ON_SEQUENCE(checker_) at its entry points; a QObject that lives on the thread it was
// moved to uses DCHECK_ON_OWN_THREAD(this) instead. Calls documented as safe from any thread
// (a channel's send(), destructors) carry no check.
//
// A checker binds to the thread of its first checked call. detach() lets it bind again, for an
// object handed to another thread before its first use there.
//
// The checks are on in debug builds and in the test build (the KELTO_THREAD_CHECKS option), where
// a call from the wrong thread ends the process with a FATAL line naming the function. In release
// builds they compile to nothing and evaluate nothing.

#ifndef BASE_SEQUENCE_CHECKER_H
#define BASE_SEQUENCE_CHECKER_H

#include "base/logging.h"
#include "base/thread_checks_config.h"

#include <QThread>

#include <atomic>
#include <thread>

namespace base {

class SequenceChecker
{
public:
    SequenceChecker() = default;
    SequenceChecker(const SequenceChecker&) = delete;
    SequenceChecker& operator=(const SequenceChecker&) = delete;

    // True on the bound thread; binds to the calling thread when the checker is not bound yet.
    bool calledOnValidSequence() const
    {
        const std::thread::id self = std::this_thread::get_id();
        std::thread::id bound;
        if (bound_.compare_exchange_strong(bound, self))
            return true;
        return bound == self;
    }

    // Forgets the bound thread; the next checked call binds again.
    void detach() { bound_.store(std::thread::id()); }

private:
    mutable std::atomic<std::thread::id> bound_{};
};

} // namespace base

#if KELTO_THREAD_CHECKS
#define DCHECK_ON_SEQUENCE(checker) \
    CHECK((checker).calledOnValidSequence()) << "called on a thread other than its own"
#define DCHECK_ON_OWN_THREAD(object) \
    CHECK(QThread::currentThread() == (object)->thread()) << "called on a thread other than its own"
#else
// Not evaluated, but still compiled, so a check cannot rot in release builds.
#define DCHECK_ON_SEQUENCE(checker) \
    while (false) CHECK((checker).calledOnValidSequence())
#define DCHECK_ON_OWN_THREAD(object) \
    while (false) CHECK(QThread::currentThread() == (object)->thread())
#endif

#endif // BASE_SEQUENCE_CHECKER_H
