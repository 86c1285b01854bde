#include "base/sys/cpu_info.h"

#include <gtest/gtest.h>

namespace base::sys {
namespace {

TEST(CpuInfoTest, OverrideReplacesTheAnswerUntilCleared)
{
    const bool real = cpuHasAesInstructions();

    for (bool forced : { true, false })
    {
        SCOPED_TRACE(forced);
        setCpuAesOverrideForTesting(forced);
        EXPECT_EQ(cpuHasAesInstructions(), forced);
    }

    setCpuAesOverrideForTesting(std::nullopt);
    EXPECT_EQ(cpuHasAesInstructions(), real);
}

} // namespace
} // namespace base::sys
