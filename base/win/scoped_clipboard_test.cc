#include "base/win/scoped_clipboard.h"

#include <gtest/gtest.h>

#include <memory>

namespace base {
namespace {

class ScopedClipboardTest : public ::testing::Test
{
protected:
    void TearDown() override { ScopedClipboard::setRetryWaitForTesting(nullptr); }
};

TEST_F(ScopedClipboardTest, SecondGuardRetriesUntilTheFirstIsReleased)
{
    struct Case
    {
        const char* name;
        int release_at_wait;   // 0: the holder keeps the clipboard.
        bool expect_opened;
        int expect_waits;
    };
    const Case kCases[] = {
        { "held throughout: five attempts, four waits", 0, false, 4 },
        { "released during the first wait", 1, true, 1 },
        { "released during the last wait", 4, true, 4 },
    };

    for (const Case& test_case : kCases)
    {
        SCOPED_TRACE(test_case.name);

        auto holder = std::make_unique<ScopedClipboard>();
        ASSERT_TRUE(holder->init(1));

        int waits = 0;
        ScopedClipboard::setRetryWaitForTesting([&]()
        {
            ++waits;
            if (waits == test_case.release_at_wait)
                holder.reset();
        });

        ScopedClipboard waiter;
        EXPECT_EQ(waiter.init(2), test_case.expect_opened);
        EXPECT_EQ(waiter.isOpened(), test_case.expect_opened);
        EXPECT_EQ(waits, test_case.expect_waits);
    }
}

TEST_F(ScopedClipboardTest, FailedGuardDoesNotReleaseTheHolder)
{
    ScopedClipboard::setRetryWaitForTesting([]() {});
    ScopedClipboard holder;
    ASSERT_TRUE(holder.init(1));

    {
        ScopedClipboard failed;
        EXPECT_FALSE(failed.init(2));
    }

    ScopedClipboard third;
    EXPECT_FALSE(third.init(3));
}

TEST_F(ScopedClipboardTest, ReleasedOnDestructionAndFreeWithoutWaiting)
{
    int waits = 0;
    ScopedClipboard::setRetryWaitForTesting([&]() { ++waits; });

    {
        ScopedClipboard first;
        ASSERT_TRUE(first.init(1));
    }
    ScopedClipboard second;
    EXPECT_TRUE(second.init(1));
    EXPECT_EQ(waits, 0);
}

} // namespace
} // namespace base
