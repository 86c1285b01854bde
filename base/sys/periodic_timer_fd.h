// A periodic timer with 1 ms resolution on the monotonic clock, completed through an asio
// io_context. The event dispatcher serves its short precise timers with it. Expirations that
// the owner did not collect in time merge into one completion that carries their count, so a
// late owner gets one delivery instead of a burst.
//
// Threading: create, asyncWait, cancel and destruction happen on the thread that runs the
// io_context; the completion runs there too.

#ifndef BASE_SYS_PERIODIC_TIMER_FD_H
#define BASE_SYS_PERIODIC_TIMER_FD_H

// A standard header first: asio decides how it allocates handler memory from what the standard
// library has already declared, and every file must decide alike.
#include <cstdint>
#include <functional>
#include <memory>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>

namespace base::sys {

class PeriodicTimerFd
{
public:
    using Handler = std::function<void(uint64_t expirations)>;

    // Starts a timer that expires every |interval_ms| milliseconds (1 or more) from now. Returns
    // null, with one log line, when the system refuses a timer or |interval_ms| is not positive.
    static std::unique_ptr<PeriodicTimerFd> create(asio::io_context& io_context, int64_t interval_ms);

    ~PeriodicTimerFd();

    PeriodicTimerFd(const PeriodicTimerFd&) = delete;
    PeriodicTimerFd& operator=(const PeriodicTimerFd&) = delete;

    // Calls |handler| once, at the next expiry (or at once if expiries are pending), with the
    // number of periods that passed since the last collection (1 or more). The timer keeps its
    // own period whether or not a wait is pending. A new call replaces a pending wait. |handler|
    // may destroy this object.
    void asyncWait(Handler handler);

    // Drops a pending wait; its handler is never called. The timer keeps running.
    void cancel();

    int64_t intervalMs() const { return interval_ms_; }

private:
    struct WaitState;

    PeriodicTimerFd(asio::io_context& io_context, int64_t interval_ms);
    static void startWait(asio::posix::stream_descriptor& descriptor,
                          const std::shared_ptr<WaitState>& state);

    asio::posix::stream_descriptor descriptor_;
    const int64_t interval_ms_;
    // Shared with the pending completion so that it can tell whether it still belongs to a live
    // wait after the object was cancelled, re-armed or destroyed.
    std::shared_ptr<WaitState> wait_;
};

} // namespace base::sys

#endif // BASE_SYS_PERIODIC_TIMER_FD_H
