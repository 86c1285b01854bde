// The desktop window against the real host server in a second process on an X display of its
// own: the remote screen appears in the window, and text typed into the window is injected on
// the host's display, where a test X client receives it.

#include "base/desktop/xvfb_test_support.h"
#include "base/sys/x11_keyboard.h"
#include "client/config.h"
#include "client/desktop/desktop_session_window.h"
#include "client/desktop/desktop_widget.h"
#include "client/testing/desktop_host_process.h"
#include "client/testing/x11_test_environment.h"
#include "common/ui/status_dialog.h"

#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace client {
namespace {

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "Secret123";
constexpr int kWaitMs = 30000;

// A desktop window (zstd) that connects to the host on |port|; it deletes itself on close. Null
// when the connection could not be started.
DesktopSessionWindow* connectWindow(uint16_t port)
{
    proto::desktop::Config desktop_config = defaultDesktopManageConfig();
    desktop_config.set_video_encoding(proto::desktop::VIDEO_ENCODING_ZSTD);
    auto* window = new DesktopSessionWindow(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, desktop_config);
    window->setAttribute(Qt::WA_DeleteOnClose);

    Config config;
    config.address_or_id = QStringLiteral("127.0.0.1");
    config.port = port;
    config.username = kUser;
    config.password = kPassword;
    config.computer_name = QStringLiteral("e2e");
    if (!window->connectToHost(config))
    {
        delete window;
        return nullptr;
    }
    return window;
}

TEST(DesktopSessionWindowHostEndToEndTest, TypedTextReachesAnXClientOnTheHostDisplay)
{
    if (!testing::x11Available())
        GTEST_SKIP() << "No Xvfb with XTest";

    // The host gets a display of its own: keys injected there must not come back to the window.
    const QByteArray client_display = qgetenv("DISPLAY");
    std::optional<base::testing::XvfbDisplay> host_display;
    host_display.emplace(QStringLiteral("800x600"));
    if (!host_display->isRunning())
        GTEST_SKIP() << "No second Xvfb";
    std::optional<testing::DesktopHostProcess> host;
    host.emplace(QStringLiteral(KELTO_HOST_DESKTOP_PROCESS),
                 QStringList{ "--user", kUser, "--password", kPassword });
    qputenv("DISPLAY", client_display);
    ASSERT_NE(host->port(), 0) << "the host did not start";

    DesktopSessionWindow* window = connectWindow(host->port());
    ASSERT_TRUE(window);
    QPointer<DesktopSessionWindow> guard(window);

    // The host's screen appears at its size.
    ASSERT_TRUE(QTest::qWaitFor(
        [&]() { return window->isVisible() && window->desktopWidget()->currentFrame(); }, kWaitMs));
    EXPECT_EQ(window->remoteScreenSize(), QSize(800, 600));

    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, kWaitMs));
    window->desktopWidget()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&]() { return window->desktopWidget()->hasFocus(); }, kWaitMs));

    // X keycodes of a US layout: 38 a, 56 b, 54 c.
    for (int keycode : { 38, 56, 54 })
    {
        ASSERT_TRUE(base::sys::fakeX11KeyEventForTesting(keycode, true));
        ASSERT_TRUE(base::sys::fakeX11KeyEventForTesting(keycode, false));
    }
    int from = 0;
    const QByteArray typed = host->waitForLine(
        [](const QByteArray& line) { return line == "TYPED abc"; }, kWaitMs, &from);
    EXPECT_EQ(typed, QByteArray("TYPED abc")) << host->lines().join('\n').toStdString();

    window->close();
    EXPECT_TRUE(QTest::qWaitFor([&]() { return guard.isNull(); }, kWaitMs));
    host.reset();
}

// What the person at the host did reaches the window as its own text, in the one status dialog
// of the window: a declined connection, a session ended from the host's side, and a request
// that nobody at the host could answer.
TEST(DesktopSessionWindowHostEndToEndTest, HostEndingsSayWhatTheHostDid)
{
    if (!testing::x11Available())
        GTEST_SKIP() << "No Xvfb with XTest";

    struct Case
    {
        const char* name;
        QStringList options;
        const char* action; // Null: the host's time-out decides.
        const char* text;
    } const cases[] = {
        { "declined", { "--confirm" }, "DECLINE",
          "The host did not accept the connection: it was declined there or not confirmed in time." },
        { "ended by the host", {}, "DISCONNECT", "The host ended the session." },
        { "nobody logged on", { "--confirm", "--nobody", "--reject-after", "300" }, nullptr,
          "The host did not accept the connection: nobody is logged on at the host." },
    };
    const QByteArray client_display = qgetenv("DISPLAY");
    std::optional<base::testing::XvfbDisplay> host_display;
    host_display.emplace(QStringLiteral("640x480"));
    if (!host_display->isRunning())
        GTEST_SKIP() << "No second Xvfb";

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        qputenv("DISPLAY", host_display->name().toUtf8());
        const bool confirm = c.options.contains(QStringLiteral("--confirm"));
        QStringList arguments = QStringList{ "--user", kUser, "--password", kPassword } + c.options;
        std::optional<testing::DesktopHostProcess> host;
        host.emplace(QStringLiteral(KELTO_HOST_DESKTOP_PROCESS), arguments);
        qputenv("DISPLAY", client_display);
        ASSERT_NE(host->port(), 0) << "the host did not start";

        DesktopSessionWindow* window = connectWindow(host->port());
        ASSERT_TRUE(window);
        QPointer<DesktopSessionWindow> guard(window);

        const char* wanted = confirm ? "REQUEST " : "CONNECTED ";
        const QByteArray line = host->waitForLine(
            [wanted](const QByteArray& line) { return line.startsWith(wanted); }, kWaitMs);
        ASSERT_FALSE(line.isEmpty()) << host->lines().join('\n').toStdString();
        if (!confirm)
        {
            ASSERT_TRUE(QTest::qWaitFor(
                [&]() { return window->isVisible() && window->desktopWidget()->currentFrame(); }, kWaitMs));
        }
        if (c.action)
            host->send(QByteArray(c.action) + ' ' + line.split(' ').value(1));

        const QString text = QString::fromUtf8(c.text);
        EXPECT_TRUE(QTest::qWaitFor([&]() { return window->statusDialog()->text().contains(text); }, kWaitMs))
            << window->statusDialog()->text().toStdString();
        EXPECT_FALSE(window->statusDialog()->text().contains(QStringLiteral("Remote host closed")));
        EXPECT_TRUE(window->statusDialog()->isVisible());

        window->close();
        EXPECT_TRUE(QTest::qWaitFor([&]() { return guard.isNull(); }, kWaitMs));
        host.reset();
    }
}

} // namespace
} // namespace client
