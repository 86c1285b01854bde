#include "base/gui/gui_application.h"

#include "base/asio_event_dispatcher.h"
#include "base/testing/test_support.h"

#include <QProxyStyle>
#include <QStyle>
#include <QThread>
#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <atomic>
#include <optional>

namespace base {
namespace {

GuiApplication* application()
{
    return qobject_cast<GuiApplication*>(QCoreApplication::instance());
}

TEST(GuiApplicationTest, IoContextOfGuiThreadRunsOnIoThread)
{
    ASSERT_NE(application(), nullptr);
    QThread* io_thread = GuiApplication::ioThread();
    ASSERT_NE(io_thread, nullptr);
    EXPECT_TRUE(io_thread->isRunning());
    EXPECT_NE(io_thread, QThread::currentThread());

    EXPECT_EQ(AsioEventDispatcher::currentIoContextThread(), io_thread);

    std::atomic<QThread*> ran_on { nullptr };
    asio::post(AsioEventDispatcher::currentIoContext(),
               [&ran_on]() { ran_on.store(QThread::currentThread()); });
    ASSERT_TRUE(testing::waitUntil([&ran_on]() { return ran_on.load() != nullptr; }));
    EXPECT_EQ(ran_on.load(), io_thread);
}

class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const std::optional<QByteArray>& value)
        : name_(name),
          saved_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        set(value);
    }
    ~ScopedEnvironment() { set(saved_); }

private:
    void set(const std::optional<QByteArray>& value)
    {
        if (value)
            qputenv(name_, *value);
        else
            qunsetenv(name_);
    }

    const char* name_;
    const std::optional<QByteArray> saved_;
};

TEST(GuiApplicationTest, SmallIconSizeFromEnvironment)
{
    struct Case
    {
        std::optional<QByteArray> value;
        int32_t expected;
    } const cases[] = {
        { std::nullopt, 20 },
        { "8", 16 },
        { "64", 48 },
        { "32", 32 },
        { "16", 16 },
        { "48", 48 },
        { "-5", 16 },
        { "big", 16 },
        { "", 16 },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value ? c.value->toStdString() : "(unset)");
        ScopedEnvironment environment("KELTO_SMALL_ICON_SIZE", c.value);
        EXPECT_EQ(GuiApplication::smallIconSizeFromEnvironment(), c.expected);
    }
}

TEST(GuiApplicationTest, StyleAnswersSmallIconSizeOnly)
{
    QStyle* style = QApplication::style();
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->pixelMetric(QStyle::PM_SmallIconSize),
              GuiApplication::smallIconSizeFromEnvironment());

    QProxyStyle plain;
    EXPECT_EQ(style->pixelMetric(QStyle::PM_LargeIconSize),
              plain.pixelMetric(QStyle::PM_LargeIconSize));
}

TEST(GuiApplicationTest, ThemeChangedOncePerPaletteChange)
{
    int emitted = 0;
    const QMetaObject::Connection connection = QObject::connect(
        application(), &GuiApplication::sig_themeChanged, [&emitted]() { ++emitted; });

    QEvent palette_change(QEvent::ApplicationPaletteChange);
    QCoreApplication::sendEvent(application(), &palette_change);
    EXPECT_EQ(emitted, 1);
    QCoreApplication::sendEvent(application(), &palette_change);
    EXPECT_EQ(emitted, 2);

    QEvent other(QEvent::FontChange);
    QCoreApplication::sendEvent(application(), &other);
    EXPECT_EQ(emitted, 2);

    QObject::disconnect(connection);
}

} // namespace
} // namespace base
