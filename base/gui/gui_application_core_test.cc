#include "base/asio_event_dispatcher.h"
#include "base/crypto/scoped_log_capture.h"
#include "base/gui/gui_application.h"
#include "base/gui/svg_pixmap.h"
#include "base/thread.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(GuiApplicationCoreTest, IoThreadNeedsGuiApplication)
{
    ScopedLogCapture log;
    EXPECT_EQ(GuiApplication::ioThread(), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("Invalid application instance")));
}

TEST(GuiApplicationCoreTest, SvgDataNeedsGuiApplication)
{
    ScopedLogCapture log;
    EXPECT_TRUE(svgData(QStringLiteral("/dev/null")).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Invalid application instance")));
}

TEST(GuiApplicationCoreTest, AsioThreadHasItsOwnIoContext)
{
    Thread thread(Thread::ASIO_DISPATCHER);
    thread.start();
    QObject context;
    context.moveToThread(&thread);

    QThread* found = nullptr;
    QMetaObject::invokeMethod(
        &context, [&found]() { found = AsioEventDispatcher::currentIoContextThread(); },
        Qt::BlockingQueuedConnection);
    EXPECT_EQ(found, &thread);

    // The thread has finished before |context| goes, so deleting it here is safe.
    thread.stop();
}

TEST(GuiApplicationCoreDeathTest, CurrentIoContextFailsWithoutDispatcher)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(AsioEventDispatcher::currentIoContext(), "Check failed");
}

} // namespace
} // namespace base
