#include "base/sys/periodic_timer_fd.h"

#include "base/logging.h"
#include "base/sys/process_info.h"

#include <cerrno>
#include <cstring>
#include <sys/timerfd.h>
#include <unistd.h>

namespace base::sys {

struct PeriodicTimerFd::WaitState
{
    Handler handler;
    // True while an asio wait is outstanding.
    bool pending = false;
};

// static
std::unique_ptr<PeriodicTimerFd> PeriodicTimerFd::create(asio::io_context& io_context,
                                                         int64_t interval_ms)
{
    if (interval_ms <= 0)
    {
        LOG(ERROR) << "Invalid periodic timer interval:" << interval_ms;
        return nullptr;
    }

    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd == -1)
    {
        // Taken before the log line begins: a log line starts with errno cleared.
        const int error = errno;
        LOG(ERROR) << "timerfd_create failed:" << errnoText(error, nullptr);
        return nullptr;
    }

    itimerspec spec {};
    spec.it_interval.tv_sec = interval_ms / 1000;
    spec.it_interval.tv_nsec = (interval_ms % 1000) * 1000000;
    spec.it_value = spec.it_interval;
    if (timerfd_settime(fd, 0, &spec, nullptr) == -1)
    {
        const int error = errno;
        LOG(ERROR) << "timerfd_settime failed:" << errnoText(error, nullptr);
        close(fd);
        return nullptr;
    }

    std::error_code error;
    auto timer = std::unique_ptr<PeriodicTimerFd>(new PeriodicTimerFd(io_context, interval_ms));
    timer->descriptor_.assign(fd, error);
    if (error)
    {
        LOG(ERROR) << "Unable to watch timer descriptor:" << QString::fromStdString(error.message());
        close(fd);
        return nullptr;
    }
    return timer;
}

PeriodicTimerFd::PeriodicTimerFd(asio::io_context& io_context, int64_t interval_ms)
    : descriptor_(io_context),
      interval_ms_(interval_ms),
      wait_(std::make_shared<WaitState>())
{
    // Nothing.
}

PeriodicTimerFd::~PeriodicTimerFd()
{
    // Pending completions hold only a weak reference; dropping the state makes them no-ops.
    wait_.reset();
    std::error_code ignored;
    descriptor_.close(ignored);
}

void PeriodicTimerFd::asyncWait(Handler handler)
{
    wait_->handler = std::move(handler);
    if (!wait_->pending)
        startWait(descriptor_, wait_);
}

void PeriodicTimerFd::cancel()
{
    wait_->handler = nullptr;
}

// static
void PeriodicTimerFd::startWait(asio::posix::stream_descriptor& descriptor,
                                const std::shared_ptr<WaitState>& state)
{
    // One asio wait at most is outstanding; asyncWait() and cancel() only change what its
    // completion does, so re-arming many times between two expiries queues nothing.
    state->pending = true;
    std::weak_ptr<WaitState> weak_state = state;
    descriptor.async_wait(
        asio::posix::descriptor_base::wait_read,
        [&descriptor, weak_state](const std::error_code& error_code)
    {
        std::shared_ptr<WaitState> state = weak_state.lock();
        if (!state)
            return;  // The timer is gone; |descriptor| must not be touched.

        state->pending = false;
        if (error_code)
        {
            if (error_code != asio::error::operation_aborted)
            {
                LOG(ERROR) << "Timer wait failed:"
                           << QString::fromStdString(error_code.message());
            }
            return;
        }

        uint64_t expirations = 0;
        ssize_t result = read(descriptor.native_handle(), &expirations, sizeof(expirations));
        if (result != static_cast<ssize_t>(sizeof(expirations)))
        {
            const int error = errno;
            if (result == -1 && error != EAGAIN && error != EINTR)
            {
                LOG(ERROR) << "read of timer descriptor failed:" << errnoText(error, nullptr);
                return;
            }
            // A readiness report without an expiry to collect: wait for the next one.
            if (state->handler)
                startWait(descriptor, state);
            return;
        }

        if (!state->handler)
            return;  // Cancelled; the expiries read here are dropped like a merged period.

        Handler handler = std::move(state->handler);
        state->handler = nullptr;
        // May destroy the timer; nothing below touches it.
        handler(expirations);
    });
}

} // namespace base::sys
