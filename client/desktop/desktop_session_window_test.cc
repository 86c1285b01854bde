#include "client/desktop/desktop_session_window.h"

#include "base/codec/video_codecs.h"
#include "base/desktop/mouse_cursor.h"
#include "client/client_settings.h"
#include "client/desktop/desktop_config_dialog.h"
#include "client/desktop/desktop_frame.h"
#include "client/desktop/desktop_toolbar.h"
#include "client/desktop/desktop_widget.h"
#include "client/desktop/statistics_dialog.h"
#include "client/testing/info_log_file.h"

#include <QCheckBox>
#include <QPointer>
#include <QTreeWidget>
#include <QFile>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace client {

class DesktopSessionWindowTestPeer
{
public:
    static void internalReset(DesktopSessionWindow& window) { window.onInternalReset(); }
    static void changeSettings(DesktopSessionWindow& window) { window.changeSettings(); }
    static void takeScreenshot(DesktopSessionWindow& window) { window.takeScreenshot(); }
};

namespace {

constexpr auto kManage = proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
constexpr auto kView = proto::peer::SESSION_TYPE_DESKTOP_VIEW;

std::shared_ptr<base::Frame> makeFrame(const QSize& size, QRgb color = qRgb(10, 20, 30))
{
    std::shared_ptr<DesktopFrame> frame = DesktopFrame::create(size);
    DesktopFrame::Lock lock(*frame);
    QImage view(frame->frameData(), size.width(), size.height(), frame->stride(),
                QImage::Format_RGB32);
    view.fill(color);
    return frame;
}

class DesktopSessionWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClientSettings settings;
        settings.setScale(-1);
        settings.setAutoScrolling(true);
        settings.setToolBarPinned(false);
        settings.setPauseVideo(true);
        settings.setPauseAudio(true);
        settings.setSendKeyCombinations(true);
        settings.setRecordSessions(false);
    }
};

TEST_F(DesktopSessionWindowTest, CapabilitiesSwitchTheToolBar)
{
    struct Case
    {
        const char* name;
        proto::peer::SessionType session_type;
        const char* extensions;
        proto::desktop::Capabilities::OsType os_type;
        bool power;
        bool pause_video;
        bool cad;
    };
    const Case cases[] = {
        { "manage, no extensions, Windows host", kManage, "",
          proto::desktop::Capabilities::OS_TYPE_WINDOWS, false, false, true },
        { "manage, Linux host", kManage, "power_control;;video_pause",
          proto::desktop::Capabilities::OS_TYPE_LINUX, true, true, false },
        { "view, Windows host", kView, "power_control",
          proto::desktop::Capabilities::OS_TYPE_WINDOWS, true, false, false },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DesktopSessionWindow window(c.session_type, proto::desktop::Config());
        proto::desktop::Capabilities capabilities;
        capabilities.set_extensions(c.extensions);
        capabilities.set_os_type(c.os_type);
        capabilities.set_video_encodings(base::supportedVideoEncodings());
        window.onCapabilitiesChanged(capabilities);

        DesktopToolBar* toolbar = window.toolBar();
        EXPECT_FALSE(toolbar->action("action_update")->isVisible());
        EXPECT_EQ(toolbar->action("action_power_control")->isVisible(), c.power);
        EXPECT_EQ(toolbar->action("action_pause_video")->isVisible(), c.pause_video);
        EXPECT_FALSE(toolbar->action("action_pause_audio")->isVisible());
        EXPECT_EQ(toolbar->action("action_cad")->isVisible(), c.cad);
    }
}

TEST_F(DesktopSessionWindowTest, CtrlAltDelFromTheToolBarGoesOutAsKeys)
{
    DesktopSessionWindow window(kManage, proto::desktop::Config());
    std::vector<std::pair<uint32_t, uint32_t>> keys;
    QObject::connect(&window, &DesktopSessionWindow::sig_keyEvent, &window,
                     [&keys](const proto::desktop::KeyEvent& event) {
                         keys.emplace_back(event.usb_keycode(),
                                           event.flags() & proto::desktop::KeyEvent::PRESSED);
                     });

    window.toolBar()->action("action_cad")->trigger();
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        { 0x700E2, 4 }, { 0x700E0, 4 }, { 0x7004C, 4 },
        { 0x7004C, 0 }, { 0x700E0, 0 }, { 0x700E2, 0 },
    };
    EXPECT_EQ(keys, expected);
}

TEST_F(DesktopSessionWindowTest, HostFlagsKeepTheirValuesAndGreyTheDialog)
{
    DesktopSessionWindow window(kManage, proto::desktop::Config());

    proto::desktop::Capabilities first;
    proto::desktop::Capabilities::Flag* flag = first.add_flag();
    flag->set_name("disable_clipboard");
    flag->set_value(true);
    first.add_flag()->set_name("no_such_flag");
    window.onCapabilitiesChanged(first);

    proto::desktop::Capabilities second;
    flag = second.add_flag();
    flag->set_name("disable_paste_as_keystrokes");
    flag->set_value(true);
    window.onCapabilitiesChanged(second);

    EXPECT_FALSE(window.toolBar()->action("action_paste_clipboard_as_keystrokes")->isEnabled());

    DesktopSessionWindowTestPeer::changeSettings(window);
    auto* dialog = window.findChild<DesktopConfigDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->form().checkbox_clipboard->isEnabled());
    EXPECT_TRUE(dialog->form().checkbox_audio->isEnabled());

    // Cancelling the dialog opened from the tool bar leaves the window open.
    window.show();
    dialog->reject();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
}

// Opening the settings says in the log, feature by feature in the dialog's order, what the
// host left on.
TEST_F(DesktopSessionWindowTest, SettingsDialogLogsWhatTheHostLeftOn)
{
    DesktopSessionWindow window(kManage, proto::desktop::Config());
    proto::desktop::Capabilities capabilities;
    for (const char* name : { "disable_clipboard", "disable_block_input" })
    {
        proto::desktop::Capabilities::Flag* flag = capabilities.add_flag();
        flag->set_name(name);
        flag->set_value(true);
    }
    window.onCapabilitiesChanged(capabilities);

    testing::InfoLogFile log_file;
    ASSERT_TRUE(log_file.isStarted());
    DesktopSessionWindowTestPeer::changeSettings(window);
    const QByteArray log = log_file.stopAndRead();

    const char* const lines[] = {
        "\"enableAudioFeature: true\"",
        "\"enableClipboardFeature: false\"",
        "\"enableCursorShapeFeature: true\"",
        "\"enableCursorPositionFeature: true\"",
        "\"enableDesktopEffectsFeature: true\"",
        "\"enableDesktopWallpaperFeature: true\"",
        "\"enableFontSmoothingFeature: true\"",
        "\"enableClearClipboardFeature: true\"",
        "\"enableLockAtDisconnectFeature: true\"",
        "\"enableBlockInputFeature: false\"",
    };
    qsizetype from = 0;
    for (const char* line : lines)
    {
        SCOPED_TRACE(line);
        const qsizetype at = log.indexOf(line, from);
        ASSERT_GE(at, 0);
        from = at;
    }
}

TEST_F(DesktopSessionWindowTest, PointerPositionsMapToTheRemoteScreen)
{
    struct Case
    {
        int stored_scale;
        QSize window_size;
        QSize widget_size;
        QPoint local;
        QPoint remote;
    };
    const Case cases[] = {
        { 50, QSize(800, 600), QSize(960, 540), QPoint(100, 50), QPoint(200, 100) },
        { -1, QSize(1000, 1000), QSize(1000, 562), QPoint(500, 281), QPoint(960, 540) },
        { 100, QSize(800, 600), QSize(1920, 1080), QPoint(1919, 1079), QPoint(1919, 1079) },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored_scale);
        ClientSettings().setScale(c.stored_scale);
        DesktopSessionWindow window(kManage, proto::desktop::Config());
        window.resize(c.window_size);
        QSignalSpy mouse(&window, &DesktopSessionWindow::sig_mouseEvent);

        window.onFrameChanged(QSize(1920, 1080), makeFrame(QSize(1920, 1080)));
        window.resize(c.window_size);
        EXPECT_EQ(window.desktopWidget()->size(), c.widget_size);

        window.desktopWidget()->handleMouseEvent(QEvent::MouseMove, Qt::NoButton, c.local);
        ASSERT_EQ(mouse.count(), 1);
        const auto event = mouse.at(0).at(0).value<proto::desktop::MouseEvent>();
        EXPECT_EQ(QPoint(event.x(), event.y()), c.remote);
    }
}

TEST_F(DesktopSessionWindowTest, RemoteCursorPositionIsScaledAndBounded)
{
    ClientSettings().setScale(50);
    DesktopSessionWindow window(kManage, proto::desktop::Config());

    proto::desktop::CursorPosition position;
    position.set_x(100);
    position.set_y(100);
    // Before the first frame positions are ignored.
    window.onCursorPositionChanged(position);
    EXPECT_EQ(window.desktopWidget()->remoteCursorPosition(), QPoint(0, 0));

    window.onFrameChanged(QSize(1920, 1080), makeFrame(QSize(1920, 1080)));
    ASSERT_EQ(window.desktopWidget()->size(), QSize(960, 540));

    struct Case
    {
        int x;
        int y;
        QPoint expected;
    };
    const Case cases[] = {
        { 100, 50, QPoint(50, 25) },
        { 1919, 1079, QPoint(959, 539) },
        { -5, 5000, QPoint(0, 540) },
        // Values whose products overflow 32 bits.
        { INT32_MAX, INT32_MIN, QPoint(960, 0) },
        { INT32_MIN, INT32_MAX, QPoint(0, 540) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        position.set_x(c.x);
        position.set_y(c.y);
        window.onCursorPositionChanged(position);
        EXPECT_EQ(window.desktopWidget()->remoteCursorPosition(), c.expected);
    }
}

TEST_F(DesktopSessionWindowTest, RemoteCursorShapeFollowsTheLocalDpi)
{
    DesktopSessionWindow window(kManage, proto::desktop::Config());
    const int local_dpi = int(window.screen()->logicalDotsPerInchX());
    ASSERT_EQ(local_dpi, int(window.screen()->logicalDotsPerInchY()));

    struct Case
    {
        QSize size;
        QPoint hotspot;
        int cursor_dpi;
        QSize shown;
        QPoint shown_hotspot;
    };
    const Case cases[] = {
        { QSize(32, 32), QPoint(4, 6), local_dpi, QSize(32, 32), QPoint(4, 6) },
        { QSize(32, 32), QPoint(4, 6), local_dpi * 2 / 3, QSize(48, 48), QPoint(6, 9) },
        { QSize(32, 16), QPoint(10, 2), local_dpi * 2, QSize(16, 8), QPoint(5, 1) },
        // A DPI of 1 would make a picture of thousands of pixels: it stays within the bound.
        { QSize(512, 512), QPoint(0, 0), 1,
          QSize(DesktopSessionWindow::kMaxCursorSide, DesktopSessionWindow::kMaxCursorSide),
          QPoint(0, 0) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.cursor_dpi);
        auto cursor = std::make_shared<base::MouseCursor>(
            QByteArray(c.size.width() * c.size.height() * 4, '\x7f'), c.size, c.hotspot,
            QPoint(c.cursor_dpi, c.cursor_dpi));
        window.onMouseCursorChanged(cursor);
        EXPECT_EQ(window.desktopWidget()->cursorShape().size(), c.shown);
        EXPECT_EQ(window.desktopWidget()->cursorHotSpot(), c.shown_hotspot);
    }
}

TEST_F(DesktopSessionWindowTest, WheelNotchesAreCollected)
{
    DesktopSessionWindow window(kManage, proto::desktop::Config());
    window.resize(800, 600);
    window.onFrameChanged(QSize(800, 600), makeFrame(QSize(800, 600)));
    QSignalSpy mouse(&window, &DesktopSessionWindow::sig_mouseEvent);

    QWidget* viewport = window.scrollArea()->viewport();
    auto wheel = [viewport](int delta) {
        QWheelEvent event(QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QCoreApplication::sendEvent(viewport, &event);
    };

    // A touchpad's small steps: one event once a notch is full.
    for (int i = 0; i < 3; ++i)
        wheel(-30);
    EXPECT_EQ(mouse.count(), 0);
    wheel(-30);
    ASSERT_EQ(mouse.count(), 1);
    EXPECT_EQ(mouse.at(0).at(0).value<proto::desktop::MouseEvent>().mask(),
              uint32_t(proto::desktop::MouseEvent::WHEEL_DOWN));

    // Three notches at once: three events.
    wheel(360);
    ASSERT_EQ(mouse.count(), 4);
    EXPECT_EQ(mouse.at(3).at(0).value<proto::desktop::MouseEvent>().mask(),
              uint32_t(proto::desktop::MouseEvent::WHEEL_UP));
}

TEST_F(DesktopSessionWindowTest, MinimizingPausesAndRestoringResumes)
{
    DesktopSessionWindow window(kManage, proto::desktop::Config());
    window.show();
    QSignalSpy video(&window, &DesktopSessionWindow::sig_videoPaused);
    QSignalSpy audio(&window, &DesktopSessionWindow::sig_audioPaused);

    window.setWindowState(Qt::WindowMinimized);
    window.setWindowState(Qt::WindowNoState);
    ASSERT_EQ(video.count(), 2);
    EXPECT_TRUE(video.at(0).at(0).toBool());
    EXPECT_FALSE(video.at(1).at(0).toBool());
    EXPECT_EQ(audio.count(), 2);

    // Unchecked by the user: nothing paused.
    window.toolBar()->action("action_pause_audio")->trigger();
    window.setWindowState(Qt::WindowMinimized);
    window.setWindowState(Qt::WindowNoState);
    EXPECT_EQ(video.count(), 4);
    EXPECT_EQ(audio.count(), 2);

    // After an internal reset both pause again, whatever the actions show.
    DesktopSessionWindowTestPeer::internalReset(window);
    window.setWindowState(Qt::WindowMinimized);
    EXPECT_EQ(audio.count(), 3);
    EXPECT_EQ(window.desktopWidget()->currentFrame(), nullptr);
}

TEST_F(DesktopSessionWindowTest, RemoteScreenLargerThanOursMaximizesAndRestoresCentred)
{
    DesktopSessionWindow window(kManage, proto::desktop::Config());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect area = window.screen()->availableGeometry();
    const QSize remote = area.size() * 2;
    window.onFrameChanged(remote, makeFrame(remote));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isMaximized(); }, 5000));

    window.showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isMaximized(); }, 5000));
    const QRect normal = window.frameGeometry();
    SCOPED_TRACE(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                     .arg(normal.x()).arg(normal.y()).arg(normal.width()).arg(normal.height())
                     .arg(area.width()).arg(area.height())
                     .toStdString());
    // Most of the screen, the remote shape, and in the middle: not the minimum in a corner.
    EXPECT_GE(normal.width(), area.width() * 3 / 5);
    EXPECT_LE(normal.width(), area.width());
    EXPECT_LE(normal.height(), area.height());
    EXPECT_LE(std::abs(normal.center().x() - area.center().x()), 2);
    EXPECT_LE(std::abs(normal.center().y() - area.center().y()), 2);
}

TEST_F(DesktopSessionWindowTest, FirstFrameStartsRecordingWhenConfigured)
{
    ClientSettings settings;
    settings.setRecordSessions(true);
    settings.setRecordingPath("/tmp/recordings");

    DesktopSessionWindow window(kManage, proto::desktop::Config());
    QSignalSpy recording(&window, &DesktopSessionWindow::sig_videoRecording);

    window.onFrameChanged(QSize(64, 48), makeFrame(QSize(64, 48)));
    ASSERT_EQ(recording.count(), 1);
    EXPECT_TRUE(recording.at(0).at(0).toBool());
    EXPECT_EQ(recording.at(0).at(1).toString(), "/tmp/recordings");

    // A new size within the session is not a first frame.
    window.onFrameChanged(QSize(32, 24), makeFrame(QSize(32, 24)));
    EXPECT_EQ(recording.count(), 1);

    // Stopping from the menu sends an empty path.
    window.toolBar()->action("action_start_recording")->trigger();
    ASSERT_EQ(recording.count(), 2);
    EXPECT_FALSE(recording.at(1).at(0).toBool());
    EXPECT_TRUE(recording.at(1).at(1).toString().isEmpty());
}

TEST_F(DesktopSessionWindowTest, ScreenshotFormatFollowsTheFilter)
{
    QTemporaryDir dir;
    struct Case
    {
        const char* file;
        const char* filter;
        QByteArray magic; // Empty: nothing written.
    };
    const Case cases[] = {
        { "a.png", "PNG Image (*.png)", QByteArray("\x89PNG", 4) },
        { "b.png", "BMP Image (*.bmp)", QByteArray("BM") },
        { "c.png", "Any (*)", QByteArray() },
        { "d.png", "", QByteArray() },
    };

    DesktopSessionWindow window(kManage, proto::desktop::Config());
    window.onFrameChanged(QSize(40, 30), makeFrame(QSize(40, 30), qRgb(1, 2, 3)));

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(c.file);
        DesktopSessionWindow::setSaveFileChooserForTesting(
            [&](QWidget*, QString* filter) {
                *filter = c.filter;
                return path;
            });
        DesktopSessionWindowTestPeer::takeScreenshot(window);

        QFile file(path);
        if (c.magic.isEmpty())
        {
            EXPECT_FALSE(file.exists());
            continue;
        }
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.read(c.magic.size()), c.magic);
        const QImage saved(path);
        EXPECT_EQ(saved.size(), QSize(40, 30));
        EXPECT_EQ(saved.pixel(0, 0), qRgb(1, 2, 3));
    }
    DesktopSessionWindow::setSaveFileChooserForTesting(nullptr);
}

TEST_F(DesktopSessionWindowTest, StatisticsDialogIsMadeOnceAndAgainAfterClosing)
{
    DesktopSessionWindow window(kManage, proto::desktop::Config());
    ClientDesktop::Metrics metrics;
    metrics.fps = 25;

    window.onMetricsChanged(metrics);
    QPointer<StatisticsDialog> first = window.statisticsDialog();
    ASSERT_TRUE(first);
    window.onMetricsChanged(metrics);
    EXPECT_EQ(window.statisticsDialog(), first.data());
    EXPECT_EQ(first->tree()->topLevelItem(16)->text(1), "25");

    first->close();
    (void)QTest::qWaitFor([&]() { return first.isNull(); }, 5000);
    ASSERT_TRUE(first.isNull());
    window.onMetricsChanged(metrics);
    EXPECT_TRUE(window.statisticsDialog());
}

} // namespace
} // namespace client
