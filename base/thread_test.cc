#include "base/thread.h"

#include "base/asio_event_dispatcher.h"
#include "base/testing/test_support.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

namespace base {
namespace {

class ThreadTest : public ::testing::TestWithParam<Thread::EventDispatcher>
{
protected:
    void TearDown() override
    {
        AsioEventDispatcher::setIoThreadLocator(nullptr);
    }
};

TEST_P(ThreadTest, StopOfANeverStartedThreadReturnsAtOnce)
{
    Thread thread(GetParam());
    thread.stop();
    EXPECT_FALSE(thread.isRunning());
}

TEST_P(ThreadTest, RunsItsLoopUntilStopped)
{
    Thread thread(GetParam());
    thread.start();

    QObject context;
    context.moveToThread(&thread);

    std::atomic<QThread*> ran_on { nullptr };
    QMetaObject::invokeMethod(&context, [&]() { ran_on.store(QThread::currentThread()); },
                              Qt::QueuedConnection);
    ASSERT_TRUE(testing::waitUntil([&] { return ran_on.load() != nullptr; }));
    EXPECT_EQ(ran_on.load(), &thread);

    // The chosen dispatcher runs the loop.
    bool is_asio = false;
    QMetaObject::invokeMethod(&context, [&]()
    {
        is_asio = qobject_cast<AsioEventDispatcher*>(QAbstractEventDispatcher::instance()) != nullptr;
    }, Qt::BlockingQueuedConnection);
    EXPECT_EQ(is_asio, GetParam() == Thread::ASIO_DISPATCHER);

    thread.stop();
    EXPECT_TRUE(thread.isFinished());
}

TEST_P(ThreadTest, CurrentIoContextIsTheThreadsOwnOrTheRegisteredIoThreads)
{
    // Stands in for the GUI application's I/O thread.
    static Thread* io_thread = nullptr;
    Thread fallback(Thread::ASIO_DISPATCHER);
    fallback.start();
    io_thread = &fallback;
    AsioEventDispatcher::setIoThreadLocator([]() -> QThread* { return io_thread; });

    Thread thread(GetParam());
    thread.start();
    QObject context;
    context.moveToThread(&thread);

    asio::io_context* io_context = nullptr;
    QThread* io_context_thread = nullptr;
    QMetaObject::invokeMethod(&context, [&]()
    {
        io_context = &AsioEventDispatcher::currentIoContext();
        io_context_thread = AsioEventDispatcher::currentIoContextThread();
    }, Qt::BlockingQueuedConnection);

    QThread* expected_thread = GetParam() == Thread::ASIO_DISPATCHER ? &thread : &fallback;
    auto* expected_dispatcher = qobject_cast<AsioEventDispatcher*>(expected_thread->eventDispatcher());
    ASSERT_NE(expected_dispatcher, nullptr);
    EXPECT_EQ(io_context, &expected_dispatcher->ioContext());
    EXPECT_EQ(io_context_thread, expected_thread);

    thread.stop();
    fallback.stop();
    io_thread = nullptr;
}

TEST_P(ThreadTest, ObjectsOfTheThreadAreDeletedLaterOnIt)
{
    Thread thread(GetParam());
    thread.start();

    QPointer<QObject> object = new QObject();
    std::atomic_bool destroyed { false };
    QObject::connect(object, &QObject::destroyed, [&]() { destroyed.store(true); });
    object->moveToThread(&thread);
    object->deleteLater();

    EXPECT_TRUE(testing::waitUntil([&] { return destroyed.load(); }));
    thread.stop();
}

// The loop keeps cycling through its quit check: every pass ends with an interrupt, as when
// nested loops end in it. stop() must still end it in every round, wherever the quit lands.
TEST_P(ThreadTest, StopEndsABusyLoopInEveryRound)
{
    constexpr int kRounds = 200;

    for (int round = 0; round < kRounds; ++round)
    {
        SCOPED_TRACE(round);
        Thread thread(GetParam());
        QTimer* timer = new QTimer();
        timer->setInterval(0);
        std::atomic_int ticks { 0 };
        QObject::connect(timer, &QTimer::timeout, [&]()
        {
            ++ticks;
            QAbstractEventDispatcher::instance()->interrupt();
        });
        timer->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, timer, qOverload<>(&QTimer::start));
        QObject::connect(&thread, &QThread::finished, timer, &QObject::deleteLater);
        thread.start();

        // Half the rounds stop while the loop starts, half once it runs.
        if (round % 2 == 1)
        {
            ASSERT_TRUE(testing::waitUntil([&] { return ticks.load() > round % 7; }));
        }

        testing::Watchdog watchdog(std::chrono::seconds(10), [&thread]() { thread.quit(); });
        thread.stop();
        ASSERT_FALSE(watchdog.disarm());
        EXPECT_TRUE(thread.isFinished());
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ThreadTest,
                         ::testing::Values(Thread::ASIO_DISPATCHER, Thread::QT_DISPATCHER),
                         [](const ::testing::TestParamInfo<Thread::EventDispatcher>& info)
                         {
                             return info.param == Thread::ASIO_DISPATCHER ? "Asio" : "Qt";
                         });

} // namespace
} // namespace base
