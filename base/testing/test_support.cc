#include "base/testing/test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace base::testing {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!done())
    {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

Watchdog::Watchdog(std::chrono::milliseconds timeout, std::function<void()> rescue)
{
    thread_ = std::thread([this, timeout, rescue = std::move(rescue)]()
    {
        std::unique_lock lock(mutex_);
        if (disarmed_changed_.wait_for(lock, timeout, [this] { return disarmed_; }))
            return;
        while (!disarmed_)
        {
            fired_.store(true);
            lock.unlock();
            rescue();
            lock.lock();
            disarmed_changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return disarmed_; });
        }
    });
}

Watchdog::~Watchdog()
{
    disarm();
}

bool Watchdog::disarm()
{
    {
        std::lock_guard lock(mutex_);
        disarmed_ = true;
    }
    disarmed_changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
    return fired_.load();
}

} // namespace base::testing
