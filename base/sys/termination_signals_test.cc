#include "base/sys/termination_signals.h"

#include "base/testing/test_support.h"

#include <QList>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

namespace base::sys {
namespace {

using base::testing::waitUntil;

void* actionOf(int signal_number)
{
    struct sigaction current;
    ::sigaction(signal_number, nullptr, &current);
    return reinterpret_cast<void*>(current.sa_handler);
}

void setAction(int signal_number, void (*handler)(int))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

TEST(TerminationSignalsTest, EachSignalBecomesOneCallAndTheDefaultsComeBack)
{
    QList<int> received;
    {
        TerminationSignals signals([&received](int signal_number) { received.append(signal_number); });
        ASSERT_EQ(signals.takenCount(), 2);
        ::raise(SIGTERM);
        ::raise(SIGINT);
        ASSERT_TRUE(waitUntil([&]() { return received.size() == 2; }, std::chrono::seconds(20)));
        EXPECT_EQ(received, (QList<int>{ SIGTERM, SIGINT }));
    }
    EXPECT_EQ(actionOf(SIGTERM), reinterpret_cast<void*>(SIG_DFL));
    EXPECT_EQ(actionOf(SIGINT), reinterpret_cast<void*>(SIG_DFL));
}

// A background job's ignored SIGINT stays ignored.
TEST(TerminationSignalsTest, AnIgnoredSignalStaysIgnored)
{
    setAction(SIGINT, SIG_IGN);
    {
        TerminationSignals signals([](int) {});
        EXPECT_EQ(signals.takenCount(), 1);
        EXPECT_EQ(actionOf(SIGINT), reinterpret_cast<void*>(SIG_IGN));
    }
    EXPECT_EQ(actionOf(SIGINT), reinterpret_cast<void*>(SIG_IGN));
    EXPECT_EQ(actionOf(SIGTERM), reinterpret_cast<void*>(SIG_DFL));
    setAction(SIGINT, SIG_DFL);
}

} // namespace
} // namespace base::sys
