// Small helpers shared by unit tests.

#ifndef BASE_TESTING_TEST_SUPPORT_H
#define BASE_TESTING_TEST_SUPPORT_H

#include "base/testing/free_ports.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdint>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace base::testing {

// Runs the calling thread's event loop until |done| returns true or |timeout| passes.
// Returns the last value of |done|.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs the calling thread's event loop for |window| and records a non-fatal test failure (at the
// caller's file and line) as soon as |happened| returns true. Returns whether it stayed false.
// For asserting that something did not happen where no reply can serve as a barrier; where the
// channel is ordered, wait for the answer to a later request instead. The window is never a pass
// condition, so a slow machine cannot fail the test: it can only make it miss a late fault.
inline bool expectNothingWithin(const std::function<bool()>& happened,
                                std::chrono::milliseconds window = std::chrono::milliseconds(500),
                                const char* file = __builtin_FILE(), int line = __builtin_LINE())
{
    const QDeadlineTimer deadline(window);
    for (;;)
    {
        if (happened())
        {
            ADD_FAILURE_AT(file, line) << "it happened within " << window.count()
                                       << " ms although it should not have";
            return false;
        }
        if (deadline.hasExpired())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

// Keeps a test that would otherwise block for ever bounded: unless disarmed (or destroyed)
// within |timeout|, runs |rescue| on its own thread every 100 ms until disarmed, and records
// that it had to. A test asserts fired() == false: the rescue only lets a faulty run end.
class Watchdog
{
public:
    Watchdog(std::chrono::milliseconds timeout, std::function<void()> rescue);
    ~Watchdog();

    // Stops the watchdog; returns whether the rescue ran.
    bool disarm();
    bool fired() const { return fired_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable disarmed_changed_;
    bool disarmed_ = false;
    std::atomic_bool fired_ { false };
    std::thread thread_;
};

} // namespace base::testing

#endif // BASE_TESTING_TEST_SUPPORT_H
