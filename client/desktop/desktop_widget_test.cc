#include "client/desktop/desktop_widget.h"

#include "base/desktop/frame_qimage.h"
#include "base/sys/x11_keyboard.h"
#include "client/desktop/desktop_frame.h"
#include "client/testing/x11_test_environment.h"

#include <QApplication>
#include <QPaintEvent>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace client {
namespace {

using proto::desktop::KeyEvent;
using proto::desktop::MouseEvent;

constexpr uint32_t kPressed = KeyEvent::PRESSED;
constexpr uint32_t kCaps = KeyEvent::CAPSLOCK;
constexpr uint32_t kNum = KeyEvent::NUMLOCK;

// X keycodes of the evdev keyboard that Xvfb uses.
constexpr uint32_t kXA = 38;
constexpr uint32_t kXTab = 23;
constexpr uint32_t kXLeftShift = 50;
constexpr uint32_t kXLeftAlt = 64;
constexpr uint32_t kXCapsLock = 66;
constexpr uint32_t kXNumLock = 77;
constexpr uint32_t kXKeypad7 = 79;
constexpr uint32_t kXHome = 110;
constexpr uint32_t kXLeftMeta = 133;

constexpr uint32_t kUsbA = 0x70004;
constexpr uint32_t kUsbTab = 0x7002B;
constexpr uint32_t kUsbLeftShift = 0x700E1;
constexpr uint32_t kUsbLeftAlt = 0x700E2;
constexpr uint32_t kUsbLeftGui = 0x700E3;
constexpr uint32_t kUsbKeypad7 = 0x7005F;
constexpr uint32_t kUsbHome = 0x7004A;

struct Key
{
    uint32_t usb_keycode;
    uint32_t flags;

    bool operator==(const Key& other) const = default;
};

void PrintTo(const Key& key, std::ostream* os)
{
    *os << "{0x" << std::hex << key.usb_keycode << ", " << std::dec << key.flags << "}";
}

struct Mouse
{
    uint32_t mask;
    int x;
    int y;

    bool operator==(const Mouse& other) const = default;
};

void PrintTo(const Mouse& mouse, std::ostream* os)
{
    *os << "{mask " << mouse.mask << " at " << mouse.x << "," << mouse.y << "}";
}

// A top-level window holding one desktop widget, recording what the widget emits.
class WidgetHarness
{
public:
    WidgetHarness()
    {
        window.resize(320, 240);
        widget = new DesktopWidget(&window);
        widget->resize(320, 240);

        QObject::connect(widget, &DesktopWidget::sig_keyEvent, widget,
                         [this](const KeyEvent& event) {
                             keys.push_back({ event.usb_keycode(), event.flags() });
                         });
        QObject::connect(widget, &DesktopWidget::sig_mouseEvent, widget,
                         [this](const MouseEvent& event) {
                             mice.push_back({ event.mask(), event.x(), event.y() });
                         });
    }

    void setFrame(const QColor& color)
    {
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(color);
        widget->setFrame(std::shared_ptr<base::Frame>(base::FrameQImage::create(image)));
    }

    bool showActive()
    {
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window, 5000))
            return false;
        widget->setFocus();
        return QTest::qWaitFor([this]() { return widget->hasFocus(); }, 5000);
    }

    QWidget window;
    DesktopWidget* widget;
    std::vector<Key> keys;
    std::vector<Mouse> mice;
};

// Types X keys and waits until |count| key events arrived (bounded).
bool typeKeys(WidgetHarness& harness, const std::vector<std::pair<uint32_t, bool>>& strokes,
              size_t count)
{
    for (const auto& [keycode, pressed] : strokes)
    {
        if (!base::sys::fakeX11KeyEventForTesting(keycode, pressed))
            return false;
    }
    QTest::qWaitFor([&]() { return harness.keys.size() >= count; }, 5000);
    // Anything more that was on its way.
    QCoreApplication::processEvents();
    return true;
}

class DesktopWidgetX11Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testing::x11Available())
            GTEST_SKIP() << "No Xvfb with XTest";
    }
};

TEST_F(DesktopWidgetX11Test, TypedKeysBecomeUsagesWithLockFlags)
{
    struct Case
    {
        const char* name;
        bool key_combinations;
        std::vector<std::pair<uint32_t, bool>> strokes;
        std::vector<Key> expected;
    };
    const Case cases[] = {
        { "plain key", true, { { kXA, true }, { kXA, false } },
          { { kUsbA, kPressed }, { kUsbA, 0 } } },
        { "shift sent with key combinations", true,
          { { kXLeftShift, true }, { kXA, true }, { kXA, false }, { kXLeftShift, false } },
          { { kUsbLeftShift, kPressed }, { kUsbA, kPressed }, { kUsbA, 0 }, { kUsbLeftShift, 0 } } },
        { "shift dropped without key combinations", false,
          { { kXLeftShift, true }, { kXA, true }, { kXA, false }, { kXLeftShift, false } },
          { { kUsbA, kPressed }, { kUsbA, 0 } } },
        { "caps lock travels as a flag", true,
          { { kXCapsLock, true }, { kXCapsLock, false }, { kXA, true }, { kXA, false },
            { kXCapsLock, true }, { kXCapsLock, false } },
          { { kUsbA, kPressed | kCaps }, { kUsbA, kCaps } } },
        { "num lock travels as a flag; keypad and navigation keys stay apart", true,
          { { kXNumLock, true }, { kXNumLock, false }, { kXKeypad7, true }, { kXKeypad7, false },
            { kXHome, true }, { kXHome, false }, { kXNumLock, true }, { kXNumLock, false } },
          { { kUsbKeypad7, kPressed | kNum }, { kUsbKeypad7, kNum },
            { kUsbHome, kPressed | kNum }, { kUsbHome, kNum } } },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WidgetHarness harness;
        ASSERT_TRUE(harness.showActive());
        harness.widget->enableKeyCombinations(c.key_combinations);

        ASSERT_TRUE(typeKeys(harness, c.strokes, c.expected.size()));
        EXPECT_EQ(harness.keys, c.expected);
    }
}

TEST_F(DesktopWidgetX11Test, KeyboardIsCapturedOnlyWhileActiveWithKeyCombinations)
{
    WidgetHarness harness;
    ASSERT_TRUE(harness.showActive());

    ASSERT_TRUE(QTest::qWaitFor([&]() { return harness.widget->isCapturingKeyboard(); }, 5000));
    EXPECT_TRUE(base::sys::isKeyboardGrabbedForTesting());

    // System combinations reach the widget and go out as keys.
    ASSERT_TRUE(typeKeys(harness,
                         { { kXLeftAlt, true }, { kXTab, true }, { kXTab, false },
                           { kXLeftAlt, false }, { kXLeftMeta, true }, { kXLeftMeta, false } },
                         6));
    const std::vector<Key> expected = { { kUsbLeftAlt, kPressed }, { kUsbTab, kPressed },
                                        { kUsbTab, 0 },           { kUsbLeftAlt, 0 },
                                        { kUsbLeftGui, kPressed }, { kUsbLeftGui, 0 } };
    EXPECT_EQ(harness.keys, expected);

    // Switched off in the tool bar: the keyboard is the local system's again.
    harness.widget->enableKeyCombinations(false);
    EXPECT_FALSE(harness.widget->isCapturingKeyboard());
    EXPECT_TRUE(QTest::qWaitFor([]() { return !base::sys::isKeyboardGrabbedForTesting(); }, 5000));

    harness.widget->enableKeyCombinations(true);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return harness.widget->isCapturingKeyboard(); }, 5000));

    // Another window of the application becomes active: no capture.
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&]() { return !harness.widget->isCapturingKeyboard(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([]() { return !base::sys::isKeyboardGrabbedForTesting(); }, 5000));
}

TEST_F(DesktopWidgetX11Test, FocusLossReleasesHeldKeys)
{
    WidgetHarness harness;
    ASSERT_TRUE(harness.showActive());

    ASSERT_TRUE(typeKeys(harness, { { kXLeftShift, true }, { kXA, true } }, 2));
    harness.keys.clear();

    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&]() { return harness.keys.size() >= 2; }, 5000));

    std::vector<Key> released = harness.keys;
    std::sort(released.begin(), released.end(),
              [](const Key& a, const Key& b) { return a.usb_keycode < b.usb_keycode; });
    const std::vector<Key> expected = { { kUsbA, 0 }, { kUsbLeftShift, 0 } };
    EXPECT_EQ(released, expected);

    // The keys are still down at the X server; let them go without a receiver.
    base::sys::fakeX11KeyEventForTesting(kXA, false);
    base::sys::fakeX11KeyEventForTesting(kXLeftShift, false);
}

// The rest needs no X server.

TEST(DesktopWidgetTest, KeyCombinationPressesModifiersAroundTheKey)
{
    base::sys::setLockKeyFlagsForTesting(kNum);
    WidgetHarness harness;

    harness.widget->executeKeyCombination(
        QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_Delete));
    harness.widget->executeKeyCombination(
        QKeyCombination(Qt::ShiftModifier | Qt::MetaModifier, Qt::Key_Home));
    base::sys::setLockKeyFlagsForTesting(std::nullopt);

    const std::vector<Key> expected = {
        { 0x700E2, kPressed | kNum }, { 0x700E0, kPressed | kNum }, { 0x7004C, kPressed | kNum },
        { 0x7004C, kNum },            { 0x700E0, kNum },            { 0x700E2, kNum },
        { 0x700E1, kPressed | kNum }, { 0x700E3, kPressed | kNum }, { 0x7004A, kPressed | kNum },
        { 0x7004A, kNum },            { 0x700E3, kNum },            { 0x700E1, kNum },
    };
    EXPECT_EQ(harness.keys, expected);
}

TEST(DesktopWidgetTest, MouseEventsFollowTheButtonsAndWheelSteps)
{
    WidgetHarness harness;

    // Without a frame nothing goes out.
    harness.widget->handleMouseEvent(QEvent::MouseButtonPress, Qt::LeftButton, QPoint(5, 5));
    EXPECT_TRUE(harness.mice.empty());

    harness.setFrame(Qt::blue);
    struct Step
    {
        QEvent::Type type;
        Qt::MouseButtons buttons;
        QPoint position;
        QPoint wheel;
    };
    const Step steps[] = {
        { QEvent::MouseMove, Qt::NoButton, QPoint(10, 10), QPoint() },
        // Same place, same buttons: dropped.
        { QEvent::MouseMove, Qt::NoButton, QPoint(10, 10), QPoint() },
        { QEvent::MouseButtonPress, Qt::LeftButton | Qt::RightButton, QPoint(10, 10), QPoint() },
        // A move carries the buttons of the last press.
        { QEvent::MouseMove, Qt::NoButton, QPoint(11, 12), QPoint() },
        { QEvent::MouseButtonRelease, Qt::NoButton, QPoint(11, 12), QPoint() },
        { QEvent::MouseButtonPress, Qt::BackButton | Qt::ForwardButton | Qt::MiddleButton,
          QPoint(11, 12), QPoint() },
        { QEvent::MouseButtonRelease, Qt::NoButton, QPoint(11, 12), QPoint() },
        // Three notches down at once, then a partial notch up.
        { QEvent::Wheel, Qt::NoButton, QPoint(11, 12), QPoint(0, -360) },
        { QEvent::Wheel, Qt::NoButton, QPoint(11, 12), QPoint(0, 30) },
        // The wheel bits are not remembered: this move changes nothing.
        { QEvent::MouseMove, Qt::NoButton, QPoint(11, 12), QPoint() },
    };
    for (const Step& step : steps)
        harness.widget->handleMouseEvent(step.type, step.buttons, step.position, step.wheel);

    const std::vector<Mouse> expected = {
        { 0, 10, 10 },  { 5, 10, 10 },  { 5, 11, 12 },  { 0, 11, 12 },
        { 98, 11, 12 }, { 0, 11, 12 },  { 16, 11, 12 }, { 16, 11, 12 },
        { 16, 11, 12 }, { 8, 11, 12 },
    };
    EXPECT_EQ(harness.mice, expected);
}

TEST(DesktopWidgetTest, LeavingReleasesButtonsAndFocusLossReleasesKeys)
{
    WidgetHarness harness;
    harness.setFrame(Qt::blue);

    // Leaving with nothing held sends nothing.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(harness.widget, &leave);
    EXPECT_TRUE(harness.mice.empty());

    harness.widget->handleMouseEvent(QEvent::MouseButtonPress, Qt::LeftButton, QPoint(7, 8));
    harness.widget->sendKeyEvent(kUsbA, kPressed);
    harness.widget->sendKeyEvent(kUsbLeftShift, kPressed);
    harness.mice.clear();
    harness.keys.clear();

    QApplication::sendEvent(harness.widget, &leave);
    EXPECT_EQ(harness.mice, (std::vector<Mouse>{ { 0, 7, 8 } }));
    EXPECT_TRUE(harness.keys.empty());

    base::sys::setLockKeyFlagsForTesting(kCaps);
    QFocusEvent focus_out(QEvent::FocusOut);
    QApplication::sendEvent(harness.widget, &focus_out);
    base::sys::setLockKeyFlagsForTesting(std::nullopt);

    std::sort(harness.keys.begin(), harness.keys.end(),
              [](const Key& a, const Key& b) { return a.usb_keycode < b.usb_keycode; });
    EXPECT_EQ(harness.keys, (std::vector<Key>{ { kUsbA, kCaps }, { kUsbLeftShift, kCaps } }));

    // Everything was released: a second focus loss sends nothing.
    harness.keys.clear();
    QApplication::sendEvent(harness.widget, &focus_out);
    EXPECT_TRUE(harness.keys.empty());
}

TEST(DesktopWidgetTest, ErrorOverlayAppearsOnlyWithoutFramesForItsDelay)
{
    WidgetHarness harness;
    harness.window.show();
    harness.setFrame(QColor(200, 0, 0));

    // A frame drawn in time drops the pending error.
    harness.widget->setFrameError(proto::desktop::VIDEO_ERROR_CODE_PAUSED);
    harness.widget->refreshFrame();
    EXPECT_TRUE(harness.widget->findChildren<QTimer*>().isEmpty());
    EXPECT_EQ(harness.widget->shownError(), 0);

    // No frame for the delay: the overlay shows, over a grey copy of the picture.
    harness.widget->setFrameError(proto::desktop::VIDEO_ERROR_CODE_PAUSED);
    EXPECT_EQ(harness.widget->shownError(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return harness.widget->shownError() != 0; },
                                DesktopWidget::kErrorDelayMs * 4));
    EXPECT_EQ(harness.widget->shownError(), proto::desktop::VIDEO_ERROR_CODE_PAUSED);

    const QImage shown = harness.widget->grab().toImage();
    const QRgb corner = shown.pixel(2, 2);
    EXPECT_EQ(qRed(corner), qGreen(corner));
    EXPECT_EQ(qGreen(corner), qBlue(corner));
    EXPECT_NE(qRed(corner), 200);
    EXPECT_EQ(shown.pixel(160, 160), qRgb(255, 255, 255)) << "message area";

    // The next frame removes it and the picture is in colour again.
    harness.widget->refreshFrame();
    EXPECT_EQ(harness.widget->shownError(), 0);
    EXPECT_EQ(harness.widget->grab().toImage().pixel(2, 2), qRgb(200, 0, 0));
}

TEST(DesktopWidgetTest, PaintsTheSharedFrameUnderItsLock)
{
    WidgetHarness harness;
    harness.window.show();

    std::shared_ptr<DesktopFrame> frame = DesktopFrame::create(QSize(320, 240));
    ASSERT_TRUE(frame);
    {
        DesktopFrame::Lock lock(*frame);
        QImage view(frame->frameData(), 320, 240, frame->stride(), QImage::Format_RGB32);
        view.fill(qRgb(0, 128, 0));
        frame->addChangedRegion(QRect(0, 0, 320, 240));
    }
    harness.widget->setFrame(frame);
    harness.widget->refreshFrame();
    EXPECT_EQ(harness.widget->grab().toImage().pixel(100, 100), qRgb(0, 128, 0));
    EXPECT_EQ(harness.widget->frameImage().pixel(5, 5), qRgb(0, 128, 0));
}

// Records the region of every paint event of a widget.
class PaintRegions final : public QObject
{
public:
    explicit PaintRegions(QWidget* widget) { widget->installEventFilter(this); }

    std::vector<QRegion> regions;

protected:
    bool eventFilter(QObject*, QEvent* event) final
    {
        if (event->type() == QEvent::Paint)
            regions.push_back(static_cast<QPaintEvent*>(event)->region());
        return false;
    }
};

TEST(DesktopWidgetTest, RepaintsOnlyWhatDecodingChanged)
{
    struct Case
    {
        const char* name;
        QSize widget_size;
        QRect changed;
        QRect painted; // Must lie inside this and cover the change.
    };
    const Case cases[] = {
        { "one to one", QSize(320, 240), QRect(10, 20, 8, 16), QRect(10, 20, 8, 16) },
        { "half size", QSize(160, 120), QRect(100, 100, 20, 20), QRect(48, 48, 15, 15) },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WidgetHarness harness;
        harness.widget->resize(c.widget_size);
        harness.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&harness.window, 5000));

        std::shared_ptr<DesktopFrame> frame = DesktopFrame::create(QSize(320, 240));
        ASSERT_TRUE(frame);
        harness.widget->setFrame(frame);
        harness.widget->repaint();

        PaintRegions paints(harness.widget);
        {
            DesktopFrame::Lock lock(*frame);
            frame->addChangedRegion(c.changed);
        }
        harness.widget->refreshFrame();
        ASSERT_TRUE(QTest::qWaitFor([&]() { return !paints.regions.empty(); }, 5000));

        const QRect painted = paints.regions.front().boundingRect();
        EXPECT_TRUE(c.painted.contains(painted)) << painted.x() << "," << painted.y() << " "
                                                 << painted.width() << "x" << painted.height();
        const double scale = double(c.widget_size.width()) / 320.0;
        const QRect needed(int(c.changed.x() * scale), int(c.changed.y() * scale),
                           int(c.changed.width() * scale), int(c.changed.height() * scale));
        EXPECT_TRUE(painted.contains(needed));

        // Nothing changed since: a drawn frame repaints nothing.
        paints.regions.clear();
        harness.widget->refreshFrame();
        QCoreApplication::processEvents();
        EXPECT_TRUE(paints.regions.empty());
    }
}

} // namespace
} // namespace client
