// The flow control's decisions alone, without a session: the ladders, the verdict of each
// check of the queue and the quality one step down or up.

#include "host/desktop/desktop_flow_control.h"

#include <gtest/gtest.h>

#include <vector>

namespace host {
namespace {

using Verdict = DesktopFlowControl::Verdict;
using Quality = DesktopFlowControl::Quality;

TEST(ClientSessionDesktopRules, FpsLadderFrom30ToTheBottom)
{
    std::vector<int> steps;
    for (int fps = 30; fps > 1; fps = DesktopFlowControl::downgradedFps(fps))
        steps.push_back(DesktopFlowControl::downgradedFps(fps));
    const std::vector<int> expected = { 20, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1 };
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(DesktopFlowControl::downgradedFps(24), 15);
}

TEST(ClientSessionDesktopRules, BitrateLaddersStopAtTheirEnds)
{
    struct Case { int from, down, up; } cases[] = {
        { 98304, 65536, 98304 }, { 70000, 32768, 98304 }, { 65536, 32768, 98304 },
        { 32768, 24576, 65536 }, { 24576, 24576, 32768 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(DesktopFlowControl::downgradedBitrate(c.from), c.down);
        EXPECT_EQ(DesktopFlowControl::upgradedBitrate(c.from), c.up);
    }
}

// Each check of a queue sequence: its verdict and whether it steps down or up; the state after
// the last one.
TEST(DesktopFlowControlTest, ChecksOfTheQueueDecideTheSteps)
{
    struct Expected
    {
        Verdict verdict;
        bool down;
        bool up;
    };
    auto calm = [](int count) { return std::vector<size_t>(size_t(count), 0); };
    struct Case
    {
        const char* name;
        std::vector<size_t> queue;
        // The checks of interest, by index into |queue|; the others must neither step down
        // nor up unless named.
        std::vector<std::pair<size_t, Expected>> at;
        bool critical;
        int cap;
    } cases[] = {
        { "one or two waiting are calm", { 1, 2, 0 },
          { { 0, { Verdict::kCalm, false, false } }, { 2, { Verdict::kCalm, false, false } } },
          false, 30 },
        { "3 waiting is an overflow and steps down on first sight", { 3 },
          { { 0, { Verdict::kOverflow, true, false } } }, false, 30 },
        { "an overflow that does not grow waits", { 3, 3 },
          { { 1, { Verdict::kOverflow, false, false } } }, false, 30 },
        { "an overflow that grows steps down again", { 3, 4 },
          { { 1, { Verdict::kOverflow, true, false } } }, false, 30 },
        { "after ten overflows every check steps down", std::vector<size_t>(11, 5),
          { { 9, { Verdict::kOverflow, false, false } }, { 10, { Verdict::kOverflow, true, false } } },
          false, 30 },
        { "13 waiting is critical", { 13 }, { { 0, { Verdict::kCritical, true, false } } }, true,
          30 },
        { "a drained queue ends a critical overflow, a short one does not", { 13, 1, 0 },
          { { 1, { Verdict::kNone, false, false } }, { 2, { Verdict::kDrained, false, false } } },
          false, 30 },
        { "the tenth calm check steps up", calm(9),
          { { 7, { Verdict::kCalm, false, false } }, { 8, { Verdict::kCalm, false, true } } }, false,
          30 },
        { "after an overflow calm counts anew", [] {
              std::vector<size_t> q = { 3, 0 };
              q.resize(11, 0);
              return q;
          }(),
          { { 1, { Verdict::kDrained, false, false } }, { 9, { Verdict::kCalm, false, false } },
            { 10, { Verdict::kCalm, false, true } } },
          false, 30 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DesktopFlowControl flow;
        flow.setMaxFpsCap(30);
        std::vector<DesktopFlowControl::Step> steps;
        for (size_t pending : c.queue)
            steps.push_back(flow.check(pending, 30));
        for (const auto& [index, expected] : c.at)
        {
            SCOPED_TRACE(index);
            ASSERT_LT(index, steps.size());
            EXPECT_EQ(steps[index].verdict, expected.verdict);
            EXPECT_EQ(steps[index].downgrade, expected.down);
            EXPECT_EQ(steps[index].upgrade, expected.up);
        }
        EXPECT_EQ(flow.isCritical(), c.critical);
        EXPECT_EQ(flow.maxFpsCap(), c.cap);
    }
}

TEST(DesktopFlowControlTest, DrainedTellsWhetherFramesWereDropped)
{
    DesktopFlowControl critical;
    critical.check(13, 30);
    EXPECT_TRUE(critical.check(0, 30).was_critical);
    EXPECT_FALSE(critical.isCritical());

    DesktopFlowControl plain;
    plain.check(5, 30);
    EXPECT_FALSE(plain.check(0, 30).was_critical);
}

TEST(DesktopFlowControlTest, CapLoweredByACriticalOverflowClimbsEveryThirtyCalmChecks)
{
    DesktopFlowControl flow;
    flow.setMaxFpsCap(30);
    flow.check(13, 30);
    const Quality down = flow.downgraded({ 30, DesktopFlowControl::kBitrateHigh, QSize(-1, -1) }, 1,
                                         QSize(100, 50));
    EXPECT_EQ(down.fps, 20);
    EXPECT_EQ(flow.maxFpsCap(), 20);
    flow.check(0, 30);
    for (int i = 0; i < 28; ++i)
        flow.check(0, 30);
    EXPECT_EQ(flow.maxFpsCap(), 20);
    flow.check(0, 30);
    EXPECT_EQ(flow.maxFpsCap(), 21);
    // Never above the capture's own highest rate.
    for (int i = 0; i < 300; ++i)
        flow.check(0, 22);
    EXPECT_EQ(flow.maxFpsCap(), 22);
}

TEST(DesktopFlowControlTest, QualityStepsDownAndUp)
{
    const QSize source(200, 100);
    const QSize none(-1, -1);
    constexpr int kHigh = DesktopFlowControl::kBitrateHigh;
    constexpr int kMedium = DesktopFlowControl::kBitrateMedium;
    constexpr int kLow = DesktopFlowControl::kBitrateLow;
    struct Case
    {
        const char* name;
        bool up;
        Quality now;
        int min_fps;
        int cap;
        Quality next;
    } cases[] = {
        { "30 fps steps to 20, the bitrate one down, no forced size", false, { 30, kHigh, none },
          1, 30, { 20, kMedium, none } },
        { "20 fps steps to 15 and frames shrink to 90 %", false, { 20, kMedium, none }, 1, 30,
          { 15, kLow, QSize(180, 90) } },
        { "below 15 fps frames shrink to 80 %", false, { 15, kLow, QSize(180, 90) }, 1, 30,
          { 14, DesktopFlowControl::kBitrateLowest, QSize(160, 80) } },
        { "below 10 fps frames shrink to 70 %", false, { 10, kLow, none }, 1, 30,
          { 9, DesktopFlowControl::kBitrateLowest, QSize(140, 70) } },
        { "the minimum rate holds, the rest still steps", false, { 12, kHigh, none }, 12, 30,
          { 12, kMedium, QSize(160, 80) } },
        { "at the minimum rate from 25 fps up the bitrate stays", false, { 26, kHigh, none }, 26, 30,
          { 26, kHigh, none } },
        { "up one fps below the cap", true, { 14, kLow, QSize(160, 80) }, 1, 30,
          { 15, kLow, QSize(160, 80) } },
        { "at 20 fps the forced size grows to 90 %", true, { 19, kLow, QSize(160, 80) }, 1, 30,
          { 20, kLow, QSize(180, 90) } },
        { "at 25 fps the bitrate climbs and the forced size is lifted", true,
          { 24, kLow, QSize(180, 90) }, 1, 30, { 25, kMedium, QSize(0, 0) } },
        { "the cap stops the rate", true, { 20, kLow, none }, 1, 20, { 20, kLow, none } },
        { "no forced size stays none", true, { 16, kLow, none }, 1, 30, { 17, kLow, none } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DesktopFlowControl flow;
        flow.setMaxFpsCap(c.cap);
        const Quality next = c.up ? flow.upgraded(c.now, source)
                                  : flow.downgraded(c.now, c.min_fps, source);
        EXPECT_EQ(next.fps, c.next.fps);
        EXPECT_EQ(next.bitrate, c.next.bitrate);
        EXPECT_EQ(next.forced_size, c.next.forced_size);
        // Outside a critical overflow stepping down leaves the cap alone.
        EXPECT_EQ(flow.maxFpsCap(), c.cap);
    }
}

} // namespace
} // namespace host
