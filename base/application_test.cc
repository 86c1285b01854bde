#include "base/application.h"

#include "base/asio_event_dispatcher.h"
#include "base/logging.h"
#include "base/testing/test_support.h"

#include <QTimer>

#include <asio/post.hpp>
#include <gtest/gtest.h>

// The application object must exist before anything else of Qt, as in the service role, so
// this test program has its own entry point.
int main(int argc, char** argv)
{
    base::Application application(argc, argv);
    qInstallMessageHandler(base::messageHandler);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace base {
namespace {

TEST(ApplicationTest, MainThreadRunsOnTheAsioDispatcher)
{
    ASSERT_NE(qobject_cast<Application*>(QCoreApplication::instance()), nullptr);

    auto* dispatcher = qobject_cast<AsioEventDispatcher*>(QAbstractEventDispatcher::instance());
    ASSERT_NE(dispatcher, nullptr);
    EXPECT_EQ(&AsioEventDispatcher::currentIoContext(), &dispatcher->ioContext());
    EXPECT_EQ(AsioEventDispatcher::currentIoContextThread(), QCoreApplication::instance()->thread());
}

TEST(ApplicationTest, EventLoopServesQtAndAsioWork)
{
    bool timer_fired = false;
    bool posted_ran = false;
    bool handler_ran = false;

    QTimer::singleShot(5, [&]() { timer_fired = true; });
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&]() { posted_ran = true; },
                              Qt::QueuedConnection);
    asio::post(AsioEventDispatcher::currentIoContext(), [&]() { handler_ran = true; });

    EXPECT_TRUE(base::testing::waitUntil([&] { return timer_fired && posted_ran && handler_ran; }));
}

TEST(ApplicationTest, ExecReturnsOnQuit)
{
    QTimer::singleShot(0, []() { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), 7);
}

} // namespace
} // namespace base
