#include "base/thread.h"

#include "base/asio_event_dispatcher.h"
#include "base/testing/test_support.h"

#include <QPointer>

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

INSTANTIATE_TEST_SUITE_P(Kinds, ThreadTest,
                         ::testing::Values(Thread::ASIO_DISPATCHER, Thread::QT_DISPATCHER),
                         [](const ::testing::TestParamInfo<Thread::EventDispatcher>& info)
                         {
                             return info.param == Thread::ASIO_DISPATCHER ? "Asio" : "Qt";
                         });

} // namespace
} // namespace base
