// A smoothed rate of something counted (decoded frames, bytes): at each query
//   rate = int(1000 / elapsed_ms × count × 0.1 + rate × 0.9)
// with elapsed_ms the whole milliseconds since the previous query and count what was added
// since then; the query then restarts the interval. A query less than one millisecond after
// the previous one keeps the rate, the count and the interval's start (there is nothing to
// divide by yet). Not synchronised: one thread.

#ifndef CLIENT_RATE_METER_H
#define CLIENT_RATE_METER_H

#include <chrono>
#include <cstdint>
#include <optional>

namespace client {

class RateMeter
{
public:
    using Clock = std::chrono::steady_clock;

    // |start|: the beginning of the first interval; none means the first query only starts
    // the interval and reports 0.
    explicit RateMeter(std::optional<Clock::time_point> start = std::nullopt)
        : previous_(start)
    {
        // Nothing else.
    }

    void add(uint64_t count) { count_ += count; }
    uint64_t pending() const { return count_; }

    int32_t rate(Clock::time_point now)
    {
        if (!previous_)
        {
            previous_ = now;
            count_ = 0;
            rate_ = 0;
            return rate_;
        }

        const int64_t elapsed_ms =
            std::chrono::duration_cast<std::chrono::nanoseconds>(now - *previous_).count() /
            1000000;
        if (elapsed_ms <= 0)
            return rate_;

        const double value = 1000.0 / static_cast<double>(elapsed_ms) *
                                 static_cast<double>(count_) * 0.1 +
                             static_cast<double>(rate_) * 0.9;
        // Beyond int32 only with absurd counts; saturate rather than convert out of range.
        rate_ = value >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(value);
        previous_ = now;
        count_ = 0;
        return rate_;
    }

private:
    std::optional<Clock::time_point> previous_;
    uint64_t count_ = 0;
    int32_t rate_ = 0;
};

} // namespace client

#endif // CLIENT_RATE_METER_H
