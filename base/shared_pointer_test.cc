#include "base/shared_pointer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace base {
namespace {

class Tracked
{
public:
    explicit Tracked(std::atomic_int* deletions) : deletions_(deletions) {}
    virtual ~Tracked() { deletions_->fetch_add(1); }

    int value = 42;

private:
    std::atomic_int* deletions_;
};

class Derived : public Tracked
{
public:
    using Tracked::Tracked;
};

TEST(SharedPointerTest, LastReleaseDeletesOnceWhateverTheWayOut)
{
    std::atomic_int deletions { 0 };
    {
        SharedPointer<Tracked> first(new Derived(&deletions));
        SharedPointer<Tracked> copy = first;
        SharedPointer<Tracked> assigned;
        assigned = copy;
        SharedPointer<Tracked> moved(std::move(copy));
        EXPECT_FALSE(copy);
        EXPECT_EQ(first.useCount(), 3);

        assigned = assigned;  // Self-assignment keeps the reference.
        first.reset();
        moved = SharedPointer<Tracked>();
        EXPECT_EQ(deletions.load(), 0);
        EXPECT_EQ(assigned.useCount(), 1);
        EXPECT_EQ(assigned->value, 42);
    }
    EXPECT_EQ(deletions.load(), 1);

    SharedPointer<Tracked> null_pointer(nullptr);
    EXPECT_EQ(null_pointer.useCount(), 0);
}

// Frames are released on the threads of the sessions that sent them: copies of one pointer are
// made and dropped on several threads at once, and the object goes exactly once, at the end.
TEST(SharedPointerTest, CopiesOnManyThreadsDeleteTheObjectExactlyOnce)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;

    for (int trial = 0; trial < 5; ++trial)
    {
        std::atomic_int deletions { 0 };
        std::atomic_bool go { false };
        SharedPointer<Tracked> shared(new Tracked(&deletions));

        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            SharedPointer<Tracked> own = shared;
            threads.emplace_back([own = std::move(own), &go, &deletions]() mutable
            {
                while (!go.load())
                    std::this_thread::yield();
                for (int i = 0; i < kRounds; ++i)
                {
                    SharedPointer<Tracked> copy = own;
                    SharedPointer<Tracked> second(copy);
                    ASSERT_EQ(second->value, 42);
                    copy.reset();
                }
                ASSERT_EQ(deletions.load(), 0);
                own.reset();
            });
        }

        go.store(true);
        for (std::thread& thread : threads)
            thread.join();

        EXPECT_EQ(deletions.load(), 0);
        EXPECT_EQ(shared.useCount(), 1);
        shared.reset();
        EXPECT_EQ(deletions.load(), 1);
    }
}

} // namespace
} // namespace base
