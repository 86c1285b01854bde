// The X11 input injection as another X client on the test display sees it.

#include "host/agent/input_injector_x11.h"

#include "base/sys/x11_test_window.h"
#include "base/testing/test_support.h"

#include <gtest/gtest.h>

namespace host {
namespace {

using base::testing::waitUntil;
using namespace std::chrono_literals;

class InputInjectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "No X display";
        window_ = base::sys::X11TestWindow::create(QSize(300, 300));
        ASSERT_TRUE(window_);
        ASSERT_TRUE(waitUntil([&]() { window_->pump(); return window_->isReady(); }, 10s));
        injector_ = std::make_unique<InputInjectorX11>();
        injector_->setSecureAttentionHandler([this]() { ++secure_attention_; });
    }

    void key(uint32_t usage, bool pressed, uint32_t locks = 0)
    {
        proto::desktop::KeyEvent event;
        event.set_usb_keycode(usage);
        event.set_flags(locks | (pressed ? proto::desktop::KeyEvent::PRESSED : 0));
        injector_->injectKeyEvent(event);
    }

    void tap(uint32_t usage, uint32_t locks = 0)
    {
        key(usage, true, locks);
        key(usage, false, locks);
    }

    // Types a marker and waits for it, so that everything injected before has arrived.
    QString typedUntilMarker()
    {
        tap(0x7001B);  // x
        waitUntil([&]() { window_->pump(); return window_->typedText().endsWith('x'); }, 10s);
        QString text = window_->typedText();
        text.chop(1);
        return text;
    }

    std::unique_ptr<base::sys::X11TestWindow> window_;
    std::unique_ptr<InputInjectorX11> injector_;
    int secure_attention_ = 0;
};

TEST_F(InputInjectorTest, KeysFollowTheTableAndTheLockFlags)
{
    key(0x70005, false);            // release without press: nothing
    tap(0x70004);                   // a
    tap(0x70004, proto::desktop::KeyEvent::CAPSLOCK);  // A with Caps Lock on
    tap(0x70004);                   // Caps Lock back off: a
    tap(0x70032);                   // non-US hash types as backslash
    tap(0x70062, proto::desktop::KeyEvent::NUMLOCK);   // keypad 0 with Num Lock: 0
    tap(0xC0060);                   // no code: nothing
    EXPECT_EQ(typedUntilMarker(), QStringLiteral("aAa\\0"));
    EXPECT_TRUE(injector_->pressedKeys().empty());
}

TEST_F(InputInjectorTest, OnlyCodesOfTheTableAreHeldAsPressed)
{
    // A client that presses every code there is without releasing any.
    for (uint32_t code = 0; code < 2000; ++code)
        key(0x80000000u + code, true);
    EXPECT_TRUE(injector_->pressedKeys().empty());
    key(0x70004, true);
    EXPECT_EQ(injector_->pressedKeys().size(), 1u);
    key(0x70004, false);
    EXPECT_TRUE(injector_->pressedKeys().empty());
}

TEST_F(InputInjectorTest, CtrlAltDelLocksInsteadOfPressingDelete)
{
    key(0x700E0, true);   // left Control
    key(0x700E6, true);   // right Alt
    key(0x7004C, true);   // Delete
    EXPECT_EQ(secure_attention_, 1);
    key(0x7004C, false);
    key(0x700E6, false);
    key(0x700E0, false);
    EXPECT_TRUE(injector_->pressedKeys().empty());

    // Delete alone is an ordinary key.
    tap(0x7004C);
    EXPECT_EQ(secure_attention_, 1);
}

TEST_F(InputInjectorTest, FirstTouchContactDrivesTheLeftButton)
{
    auto touch = [&](proto::desktop::TouchEvent::TouchEventType type,
                     std::initializer_list<std::tuple<uint32_t, float, float>> points)
    {
        proto::desktop::TouchEvent event;
        event.set_event_type(type);
        for (const auto& [id, x, y] : points)
        {
            proto::desktop::TouchEventPoint* point = event.add_touch_points();
            point->set_id(id);
            point->set_x(x);
            point->set_y(y);
        }
        injector_->injectTouchEvent(event);
    };

    touch(proto::desktop::TouchEvent::TOUCH_POINT_START, {{7, 50.f, 60.f}});
    touch(proto::desktop::TouchEvent::TOUCH_POINT_START, {{8, 200.f, 200.f}});  // ignored
    touch(proto::desktop::TouchEvent::TOUCH_POINT_MOVE, {{7, 80.f, 90.f}});
    touch(proto::desktop::TouchEvent::TOUCH_POINT_END, {{8, 200.f, 200.f}});    // ignored
    touch(proto::desktop::TouchEvent::TOUCH_POINT_END, {{7, 80.f, 90.f}});
    touch(proto::desktop::TouchEvent::TOUCH_POINT_START, {{8, 120.f, 130.f}});  // a new first
    touch(proto::desktop::TouchEvent::TOUCH_POINT_CANCEL, {{8, 120.f, 130.f}});

    ASSERT_TRUE(waitUntil([&]() {
        window_->pump();
        return window_->buttonPresses().size() >= 2;
    }, 10s));
    const QList<base::sys::X11TestWindow::ButtonPress> presses = window_->buttonPresses();
    ASSERT_EQ(presses.size(), 2);
    EXPECT_EQ(presses[0].button, 1u);
    EXPECT_EQ(presses[0].position, QPoint(50, 60));
    EXPECT_EQ(presses[1].button, 1u);
    EXPECT_EQ(presses[1].position, QPoint(120, 130));
}

TEST_F(InputInjectorTest, MouseUsesTheScreenOffset)
{
    injector_->setScreenOffset(QPoint(20, 10));
    proto::desktop::MouseEvent event;
    event.set_x(30);
    event.set_y(40);
    event.set_mask(proto::desktop::MouseEvent::MIDDLE_BUTTON);
    injector_->injectMouseEvent(event);
    event.set_mask(0);
    injector_->injectMouseEvent(event);

    ASSERT_TRUE(waitUntil([&]() { window_->pump(); return !window_->buttonPresses().isEmpty(); }, 10s));
    EXPECT_EQ(window_->buttonPresses().first().button, 2u);
    EXPECT_EQ(window_->buttonPresses().first().position, QPoint(50, 50));
}

// The pointer may have moved since the last event (the person at the host, another program):
// a click goes where the client clicked, not where the pointer happens to be.
TEST_F(InputInjectorTest, ClickAtTheSamePlaceGoesThereAfterThePointerMoved)
{
    auto mouse = [](InputInjectorX11* injector, int x, int y, uint32_t mask) {
        proto::desktop::MouseEvent event;
        event.set_x(x);
        event.set_y(y);
        event.set_mask(mask);
        injector->injectMouseEvent(event);
    };
    mouse(injector_.get(), 40, 50, proto::desktop::MouseEvent::LEFT_BUTTON);
    mouse(injector_.get(), 40, 50, 0);
    ASSERT_TRUE(waitUntil([&]() { window_->pump(); return window_->buttonPresses().size() == 1; }, 10s));

    InputInjectorX11 other;
    mouse(&other, 200, 210, 0);
    mouse(injector_.get(), 40, 50, proto::desktop::MouseEvent::LEFT_BUTTON);
    mouse(injector_.get(), 40, 50, 0);
    // The wheel turns where the client points too.
    mouse(&other, 220, 230, 0);
    mouse(injector_.get(), 40, 50, proto::desktop::MouseEvent::WHEEL_UP);

    ASSERT_TRUE(waitUntil([&]() { window_->pump(); return window_->buttonPresses().size() >= 3; }, 10s));
    const QList<base::sys::X11TestWindow::ButtonPress> presses = window_->buttonPresses();
    ASSERT_EQ(presses.size(), 3);
    EXPECT_EQ(presses[1].button, 1u);
    EXPECT_EQ(presses[1].position, QPoint(40, 50));
    EXPECT_EQ(presses[2].button, 4u);
    EXPECT_EQ(presses[2].position, QPoint(40, 50));
}

} // namespace
} // namespace host
