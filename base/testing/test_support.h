// Small helpers shared by unit tests.

#ifndef BASE_TESTING_TEST_SUPPORT_H
#define BASE_TESTING_TEST_SUPPORT_H

#include <QString>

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

// Finds |count| consecutive TCP ports that nothing listens on, for a server that another process
// will open later. They are taken below the ephemeral range, where the ports of outgoing
// connections and of servers asking for "any port" come from, so they are not handed out again
// while the other process starts; the start is random so parallel tests rarely pick the same.
// Returns 0 when none were found.
uint16_t freeListenPorts(int count = 1);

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
