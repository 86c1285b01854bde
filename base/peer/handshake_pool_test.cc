#include "base/peer/handshake_pool.h"

#include "base/testing/test_support.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

namespace base {
namespace {

using testing::waitUntil;

// A job that keeps a pool thread busy until released.
class Gate
{
public:
    std::function<void()> work()
    {
        return [this]() {
            started_.store(true);
            released_.wait();
        };
    }
    bool started() const { return started_.load(); }
    void release() { promise_.set_value(); }

private:
    std::atomic<bool> started_{ false };
    std::promise<void> promise_;
    std::shared_future<void> released_ = promise_.get_future().share();
};

class HandshakePoolTest : public ::testing::Test
{
protected:
    std::shared_ptr<HandshakePool::Receiver> receiver_ =
        std::make_shared<HandshakePool::Receiver>(&context_);
    QObject context_;
};

TEST_F(HandshakePoolTest, WorkRunsOnThePoolAndItsCompletionOnTheReceiversThread)
{
    HandshakePool pool(2, 8, 8);
    QThread* work_thread = nullptr;
    QThread* done_thread = nullptr;
    ASSERT_TRUE(pool.post(
        "a", receiver_, [&]() { work_thread = QThread::currentThread(); },
        [&]() { done_thread = QThread::currentThread(); }));
    ASSERT_TRUE(waitUntil([&] { return done_thread != nullptr; }));
    EXPECT_NE(work_thread, QThread::currentThread());
    EXPECT_EQ(done_thread, QThread::currentThread());
    EXPECT_TRUE(waitUntil([&] { return pool.jobCount() == 0; }));
}

// Sources take turns: a flood of jobs from one does not make the next source's job wait for
// all of them.
TEST_F(HandshakePoolTest, SourcesAreServedInTurn)
{
    HandshakePool pool(1, 16, 16);
    Gate gate;
    ASSERT_TRUE(pool.post("gate", receiver_, gate.work(), [] {}));
    ASSERT_TRUE(waitUntil([&] { return gate.started(); }));

    std::mutex mutex;
    QStringList order;
    auto job = [&](const QString& name) {
        return [&mutex, &order, name]() {
            std::lock_guard lock(mutex);
            order.append(name);
        };
    };
    for (const char* name : { "a1", "a2", "a3", "b1", "c1", "b2" })
    {
        const QString source = QString::fromLatin1(name).left(1);
        ASSERT_TRUE(pool.post(source, receiver_, job(QString::fromLatin1(name)), [] {}));
    }
    gate.release();

    ASSERT_TRUE(waitUntil([&] { return pool.jobCount() == 0; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, QStringList({ "a1", "b1", "c1", "a2", "b2", "a3" }));
}

TEST_F(HandshakePoolTest, JobsPastTheBoundsAreRefusedUntilTheQueueEmpties)
{
    // Four jobs in all, two per source; the gate is one of them.
    HandshakePool pool(1, 4, 2);
    Gate gate;
    ASSERT_TRUE(pool.post("gate", receiver_, gate.work(), [] {}));
    ASSERT_TRUE(waitUntil([&] { return gate.started(); }));

    std::atomic<int> runs{ 0 };
    auto work = [&runs]() { ++runs; };
    struct Case
    {
        const char* source;
        bool queued;
    } const cases[] = {
        { "a", true }, { "a", true }, { "a", false }, { "b", true }, { "c", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(pool.post(c.source, receiver_, work, [] {}), c.queued);
    }
    EXPECT_EQ(pool.jobCount(), 4);

    gate.release();
    ASSERT_TRUE(waitUntil([&] { return pool.jobCount() == 0; }));
    EXPECT_EQ(runs, 3);
    // The counts went back: the same sources are taken again.
    EXPECT_TRUE(pool.post("a", receiver_, work, [] {}));
    EXPECT_TRUE(pool.post("c", receiver_, work, [] {}));
    EXPECT_TRUE(waitUntil([&] { return runs == 5; }));
}

// The receiver of a dropped login is cleared: its queued work is skipped and nothing comes back.
TEST_F(HandshakePoolTest, ClearedReceiverGetsNothing)
{
    HandshakePool pool(1, 8, 8);
    Gate gate;
    ASSERT_TRUE(pool.post("gate", receiver_, gate.work(), [] {}));
    ASSERT_TRUE(waitUntil([&] { return gate.started(); }));

    QObject gone_context;
    auto gone = std::make_shared<HandshakePool::Receiver>(&gone_context);
    std::atomic<bool> worked{ false };
    bool done = false;
    ASSERT_TRUE(pool.post("a", gone, [&]() { worked = true; }, [&]() { done = true; }));
    gone->clear();

    bool other_done = false;
    ASSERT_TRUE(pool.post("a", receiver_, [] {}, [&]() { other_done = true; }));
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return other_done; }));
    EXPECT_FALSE(worked);
    EXPECT_FALSE(done);
    EXPECT_EQ(pool.jobCount(), 0);
}

} // namespace
} // namespace base
