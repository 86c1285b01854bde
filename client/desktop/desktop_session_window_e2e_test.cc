// The desktop window against a host in a second process on the same X display: the host
// captures the display with the X11 capturer and streams it; the window shows it, sends typed
// keys back, saves screenshots and records from the first frame when told to.

#include "base/sys/x11_keyboard.h"
#include "client/client_settings.h"
#include "client/config.h"
#include "client/desktop/desktop_session_window.h"
#include "client/desktop/desktop_toolbar.h"
#include "client/desktop/desktop_widget.h"
#include "client/testing/desktop_host_process.h"
#include "client/testing/x11_test_environment.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace client {
namespace {

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "Secret123";
constexpr QRgb kMarkerColor = 0xFFFF00FF;
constexpr int kWaitMs = 30000;

// A plain window of one colour, for the host to capture.
class Marker final : public QWidget
{
public:
    Marker()
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                       Qt::WindowDoesNotAcceptFocus);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setGeometry(40, 40, 120, 120);
    }

protected:
    void paintEvent(QPaintEvent*) final
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgb(kMarkerColor));
    }
};

TEST(DesktopSessionWindowEndToEndTest, RemoteDesktopInTheWindow)
{
    if (!testing::x11Available())
        GTEST_SKIP() << "No Xvfb with XTest";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString recordings = dir.filePath("recordings");
    {
        ClientSettings settings;
        settings.setRecordSessions(true);
        settings.setRecordingPath(recordings);
        settings.setScale(-1);
        settings.setSendKeyCombinations(true);
    }

    testing::DesktopHostProcess host(
        QStringLiteral(KELTO_SCRIPTED_DESKTOP_HOST),
        { "--user", kUser, "--password", kPassword, "--codec", "zstd", "--interval", "20" });
    ASSERT_NE(host.port(), 0) << "the host did not start";

    proto::desktop::Config desktop_config = defaultDesktopManageConfig();
    desktop_config.set_video_encoding(proto::desktop::VIDEO_ENCODING_ZSTD);

    auto* window = new DesktopSessionWindow(proto::peer::SESSION_TYPE_DESKTOP_MANAGE,
                                            desktop_config);
    window->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<DesktopSessionWindow> guard(window);

    Config config;
    config.address_or_id = QStringLiteral("127.0.0.1");
    config.port = host.port();
    config.username = kUser;
    config.password = kPassword;
    config.computer_name = QStringLiteral("e2e");
    ASSERT_TRUE(window->connectToHost(config));

    // The remote desktop appears: a frame of the host's screen size.
    ASSERT_TRUE(QTest::qWaitFor(
        [&]() { return window->isVisible() && window->desktopWidget()->currentFrame(); }, kWaitMs));
    EXPECT_EQ(window->remoteScreenSize(), QSize(1280, 800));

    // Something drawn on the host's display shows in the window's picture.
    Marker marker;
    marker.show();
    marker.raise();
    ASSERT_TRUE(QTest::qWaitFor(
        [&]() {
            const QImage image = window->desktopWidget()->frameImage();
            return !image.isNull() && image.pixel(100, 100) == kMarkerColor;
        },
        kWaitMs));
    const QImage painted = window->desktopWidget()->grab().toImage();
    const double scale = double(window->desktopWidget()->width()) / 1280.0;
    EXPECT_EQ(painted.pixel(int(100 * scale), int(100 * scale)), kMarkerColor);

    // Typed keys reach the host as USB usages.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, kWaitMs));
    window->desktopWidget()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&]() { return window->desktopWidget()->hasFocus(); }, kWaitMs));
    ASSERT_TRUE(base::sys::fakeX11KeyEventForTesting(38, true));
    ASSERT_TRUE(base::sys::fakeX11KeyEventForTesting(38, false));
    int from = 0;
    const QByteArray press = host.waitForLine(
        [](const QByteArray& line) { return line.startsWith("KEY 70004 "); }, kWaitMs, &from);
    ASSERT_FALSE(press.isEmpty());
    EXPECT_TRUE(press.split(' ').value(2).toUInt() & proto::desktop::KeyEvent::PRESSED);
    const QByteArray release = host.waitForLine(
        [](const QByteArray& line) { return line.startsWith("KEY 70004 "); }, kWaitMs, &from);
    ASSERT_FALSE(release.isEmpty());
    EXPECT_FALSE(release.split(' ').value(2).toUInt() & proto::desktop::KeyEvent::PRESSED);

    // A screenshot saves the remote picture as PNG.
    const QString screenshot = dir.filePath("shot.png");
    DesktopSessionWindow::setSaveFileChooserForTesting([&](QWidget*, QString* filter) {
        *filter = QStringLiteral("PNG Image (*.png)");
        return screenshot;
    });
    window->toolBar()->action("action_screenshot")->trigger();
    DesktopSessionWindow::setSaveFileChooserForTesting(nullptr);
    QFile file(screenshot);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(4), QByteArray("\x89PNG", 4));
    EXPECT_EQ(QImage(screenshot).size(), QSize(1280, 800));

    // Recording started with the first frame.
    ASSERT_TRUE(QTest::qWaitFor(
        [&]() {
            const QFileInfoList files =
                QDir(recordings).entryInfoList({ "*.webm" }, QDir::Files);
            return !files.isEmpty() && files.first().size() > 0;
        },
        kWaitMs));

    window->close();
    (void)QTest::qWaitFor([&]() { return guard.isNull(); }, kWaitMs);
    ClientSettings().setRecordSessions(false);
}

} // namespace
} // namespace client
