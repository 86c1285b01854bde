#include "base/sequence_checker.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>

#include <thread>

namespace base {
namespace {

bool checkedOnAnotherThread(const SequenceChecker& checker)
{
    bool valid = true;
    std::thread other([&] { valid = checker.calledOnValidSequence(); });
    other.join();
    return valid;
}

TEST(SequenceCheckerTest, BindsToTheFirstCallingThreadUntilDetached)
{
    SequenceChecker checker;
    EXPECT_TRUE(checker.calledOnValidSequence());
    EXPECT_TRUE(checker.calledOnValidSequence());
    EXPECT_FALSE(checkedOnAnotherThread(checker));

    // Detached, it binds to whichever thread calls first, and refuses this one afterwards.
    checker.detach();
    EXPECT_TRUE(checkedOnAnotherThread(checker));
    EXPECT_FALSE(checker.calledOnValidSequence());
}

TEST(SequenceCheckerTest, UnboundCheckerBindsToAnotherThread)
{
    SequenceChecker checker;
    EXPECT_TRUE(checkedOnAnotherThread(checker));
    EXPECT_FALSE(checker.calledOnValidSequence());
}

#if KELTO_THREAD_CHECKS
TEST(SequenceCheckerDeathTest, CallFromAnotherThreadEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SequenceChecker checker;
    DCHECK_ON_SEQUENCE(checker);
    EXPECT_DEATH(
        {
            std::thread other([&] { DCHECK_ON_SEQUENCE(checker); });
            other.join();
        },
        "called on a thread other than its own");

    QObject object;
    DCHECK_ON_OWN_THREAD(&object);
    EXPECT_DEATH(
        {
            std::thread other([&] { DCHECK_ON_OWN_THREAD(&object); });
            other.join();
        },
        "called on a thread other than its own");
}
#endif

} // namespace
} // namespace base
