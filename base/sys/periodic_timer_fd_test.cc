#include "base/sys/periodic_timer_fd.h"

#include <asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace base::sys {
namespace {

// Runs |io_context| until |done| or until 5 s pass, so a broken timer fails instead of hanging.
template <typename Predicate>
bool runUntil(asio::io_context& io_context, Predicate done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        io_context.run_one_for(std::chrono::milliseconds(50));
    return done();
}

TEST(PeriodicTimerFdTest, RejectsIntervalsBelowOneMillisecond)
{
    asio::io_context io_context;
    // Keeps the context from stopping whenever it runs out of outstanding work.
    auto work = asio::make_work_guard(io_context);
    EXPECT_EQ(PeriodicTimerFd::create(io_context, 0), nullptr);
    EXPECT_EQ(PeriodicTimerFd::create(io_context, -5), nullptr);
}

TEST(PeriodicTimerFdTest, DeliversEveryPeriodWhileCollected)
{
    asio::io_context io_context;
    // Keeps the context from stopping whenever it runs out of outstanding work.
    auto work = asio::make_work_guard(io_context);
    std::unique_ptr<PeriodicTimerFd> timer = PeriodicTimerFd::create(io_context, 2);
    ASSERT_NE(timer, nullptr);

    int deliveries = 0;
    uint64_t expirations = 0;
    std::function<void(uint64_t)> handler = [&](uint64_t count)
    {
        EXPECT_GE(count, 1u);
        ++deliveries;
        expirations += count;
        if (deliveries < 5)
            timer->asyncWait(handler);
    };
    timer->asyncWait(handler);

    ASSERT_TRUE(runUntil(io_context, [&] { return deliveries == 5; }));
    EXPECT_GE(expirations, 5u);
}

TEST(PeriodicTimerFdTest, MergesPeriodsMissedByALateOwner)
{
    asio::io_context io_context;
    // Keeps the context from stopping whenever it runs out of outstanding work.
    auto work = asio::make_work_guard(io_context);
    std::unique_ptr<PeriodicTimerFd> timer = PeriodicTimerFd::create(io_context, 5);
    ASSERT_NE(timer, nullptr);

    // The owner is busy for twelve periods before it collects.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));

    int deliveries = 0;
    uint64_t expirations = 0;
    timer->asyncWait([&](uint64_t count)
    {
        ++deliveries;
        expirations = count;
    });

    ASSERT_TRUE(runUntil(io_context, [&] { return deliveries == 1; }));
    EXPECT_GE(expirations, 10u);
    io_context.poll();
    EXPECT_EQ(deliveries, 1);
}

TEST(PeriodicTimerFdTest, CancelledWaitNeverCallsAndTimerCanWaitAgain)
{
    asio::io_context io_context;
    // Keeps the context from stopping whenever it runs out of outstanding work.
    auto work = asio::make_work_guard(io_context);
    std::unique_ptr<PeriodicTimerFd> timer = PeriodicTimerFd::create(io_context, 1);
    ASSERT_NE(timer, nullptr);

    bool cancelled_called = false;
    timer->asyncWait([&](uint64_t) { cancelled_called = true; });
    timer->cancel();
    // Several periods pass and are collected while no handler is set.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    io_context.poll();
    EXPECT_FALSE(cancelled_called);

    bool called = false;
    timer->asyncWait([&](uint64_t) { called = true; });
    ASSERT_TRUE(runUntil(io_context, [&] { return called; }));
    EXPECT_FALSE(cancelled_called);
}

TEST(PeriodicTimerFdTest, HandlerMayDestroyTheTimer)
{
    asio::io_context io_context;
    // Keeps the context from stopping whenever it runs out of outstanding work.
    auto work = asio::make_work_guard(io_context);
    std::unique_ptr<PeriodicTimerFd> timer = PeriodicTimerFd::create(io_context, 1);
    ASSERT_NE(timer, nullptr);

    timer->asyncWait([&](uint64_t) { timer.reset(); });
    ASSERT_TRUE(runUntil(io_context, [&] { return timer == nullptr; }));
    io_context.poll();
}

TEST(PeriodicTimerFdTest, DestroyedWithPendingWaitNeverCalls)
{
    asio::io_context io_context;
    // Keeps the context from stopping whenever it runs out of outstanding work.
    auto work = asio::make_work_guard(io_context);
    bool called = false;
    {
        std::unique_ptr<PeriodicTimerFd> timer = PeriodicTimerFd::create(io_context, 1);
        ASSERT_NE(timer, nullptr);
        timer->asyncWait([&](uint64_t) { called = true; });
    }
    io_context.poll();
    EXPECT_FALSE(called);
}

} // namespace
} // namespace base::sys
