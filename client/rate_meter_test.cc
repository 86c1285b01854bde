#include "client/rate_meter.h"

#include <gtest/gtest.h>

namespace client {
namespace {

using std::chrono::milliseconds;

TEST(RateMeterTest, SmoothedRates)
{
    const RateMeter::Clock::time_point t0{ std::chrono::seconds(1000) };

    // Frame rate: the first query only starts the interval.
    RateMeter fps;
    fps.add(12);
    EXPECT_EQ(fps.rate(t0), 0);
    EXPECT_EQ(fps.pending(), 0u);

    struct Step
    {
        milliseconds at;
        uint64_t count;
        int32_t expected;
    } const steps[] = {
        // int(1000 / 1000 × 30 × 0.1 + 0 × 0.9) = 3
        { milliseconds(1000), 30, 3 },
        // int(1000 / 500 × 30 × 0.1 + 3 × 0.9) = int(6 + 2.7) = 8
        { milliseconds(1500), 30, 8 },
        // Nothing counted: the rate decays. int(0 + 8 × 0.9) = 7
        { milliseconds(2500), 0, 7 },
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.at.count());
        fps.add(step.count);
        EXPECT_EQ(fps.rate(t0 + step.at), step.expected);
        EXPECT_EQ(fps.pending(), 0u);
    }
}

TEST(RateMeterTest, QueryWithinTheSameMillisecondKeepsEverything)
{
    const RateMeter::Clock::time_point t0{ std::chrono::seconds(1000) };
    RateMeter meter(t0);

    meter.add(100);
    EXPECT_EQ(meter.rate(t0 + milliseconds(1000)), 10);

    // Less than a millisecond later: no division by zero, the rate and the count stay.
    meter.add(50);
    EXPECT_EQ(meter.rate(t0 + milliseconds(1000) + std::chrono::microseconds(900)), 10);
    EXPECT_EQ(meter.pending(), 50u);

    // The interval still starts at the last real computation.
    EXPECT_EQ(meter.rate(t0 + milliseconds(2000)), int32_t(5 + 9));
}

TEST(RateMeterTest, SpeedStartsAtTheClocksZeroPoint)
{
    RateMeter speed{ RateMeter::Clock::time_point() };
    speed.add(1000000);
    // A huge first interval gives a rate near 0, never a division by zero.
    EXPECT_GE(speed.rate(RateMeter::Clock::now()), 0);
}

} // namespace
} // namespace client
