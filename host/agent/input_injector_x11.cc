#include "host/agent/input_injector_x11.h"

#include "base/logging.h"
#include "base/sys/x11_input.h"
#include "base/win/power_controller.h"
#include "common/keycode_table.h"

#include <QString>

namespace host {

namespace {

constexpr uint32_t kUsbDelete = 0x7004C;
constexpr uint32_t kUsbNonUsHash = 0x70032;
constexpr uint32_t kUsbBackslash = 0x70031;
constexpr uint32_t kUsbLeftControl = 0x700E0;
constexpr uint32_t kUsbRightControl = 0x700E4;
constexpr uint32_t kUsbLeftAlt = 0x700E2;
constexpr uint32_t kUsbRightAlt = 0x700E6;
constexpr uint32_t kUsbReturn = 0x70028;

constexpr unsigned int kButtonLeft = 1;
constexpr unsigned int kButtonMiddle = 2;
constexpr unsigned int kButtonRight = 3;
constexpr unsigned int kButtonWheelUp = 4;
constexpr unsigned int kButtonWheelDown = 5;
constexpr unsigned int kButtonBack = 8;
constexpr unsigned int kButtonForward = 9;

uint32_t xKeycode(uint32_t usb_keycode)
{
    const uint32_t evdev = common::usbKeycodeToEvdevKeycode(usb_keycode);
    return evdev ? evdev + base::sys::X11Input::kEvdevToXKeycodeOffset : 0;
}

} // namespace

InputInjectorX11::InputInjectorX11(QObject* parent)
    : InputInjector(parent),
      input_(base::sys::X11Input::open()),
      secure_attention_([]()
      {
          if (!base::PowerController::lock())
              LOG(ERROR) << "base::PowerController::lock failed";
      })
{
    LOG(INFO) << "Ctor";
    if (!input_)
        LOG(ERROR) << "No X display with XTest for input injection";
}

InputInjectorX11::~InputInjectorX11()
{
    LOG(INFO) << "Dtor";
    setBlockInput(false);

    if (input_)
    {
        for (uint32_t usb_keycode : pressed_keys_)
        {
            const uint32_t keycode = xKeycode(usb_keycode == kUsbNonUsHash ? kUsbBackslash
                                                                            : usb_keycode);
            if (!keycode)
            {
                LOG(ERROR) << "Invalid key code:" << Qt::hex << usb_keycode;
                continue;
            }
            input_->fakeKey(keycode, false);
        }
        if (last_mouse_mask_ || touch_contact_)
        {
            // Buttons held by the client must not stay down after it left.
            const uint32_t mask = last_mouse_mask_;
            proto::desktop::MouseEvent release;
            release.set_mask(0);
            release.set_x(last_mouse_pos_ ? last_mouse_pos_->x() - screen_offset_.x() : 0);
            release.set_y(last_mouse_pos_ ? last_mouse_pos_->y() - screen_offset_.y() : 0);
            if (mask)
                injectMouseEvent(release);
            if (touch_contact_)
                input_->fakeButton(kButtonLeft, false);
        }
        input_->flush();
    }
}

void InputInjectorX11::setSecureAttentionHandler(std::function<void()> handler)
{
    secure_attention_ = std::move(handler);
}

void InputInjectorX11::setScreenOffset(const QPoint& offset)
{
    screen_offset_ = offset;
}

void InputInjectorX11::setBlockInput(bool enable)
{
    prepareInput();
    if (block_input_ != enable)
        LOG(INFO) << "Block input:" << enable << "(recorded; local devices stay enabled)";
    block_input_ = enable;
}

void InputInjectorX11::prepareInput()
{
    // Injected input counts as user activity: the screen saver must not start meanwhile.
    if (input_)
        input_->resetIdle();
}

bool InputInjectorX11::isCtrlAndAltPressed() const
{
    const bool ctrl = pressed_keys_.count(kUsbLeftControl) || pressed_keys_.count(kUsbRightControl);
    const bool alt = pressed_keys_.count(kUsbLeftAlt) || pressed_keys_.count(kUsbRightAlt);
    return ctrl && alt;
}

void InputInjectorX11::injectKeyEvent(const proto::desktop::KeyEvent& event)
{
    const uint32_t usb_keycode = event.usb_keycode();
    const bool pressed = (event.flags() & proto::desktop::KeyEvent::PRESSED) != 0;

    // Only codes of the key-code table are remembered as pressed, so the set stays as small as
    // the table whatever a client sends.
    const uint32_t keycode = xKeycode(usb_keycode == kUsbNonUsHash ? kUsbBackslash : usb_keycode);
    if (!keycode)
    {
        LOG(ERROR) << "Invalid key code:" << Qt::hex << usb_keycode;
        return;
    }

    if (!pressed)
    {
        if (!pressed_keys_.erase(usb_keycode))
        {
            LOG(INFO) << "No pressed key in the list";
            return;
        }
    }
    else
    {
        pressed_keys_.insert(usb_keycode);

        if (usb_keycode == kUsbDelete && isCtrlAndAltPressed())
        {
            LOG(INFO) << "CTRL+ALT+DEL detected";
            if (secure_attention_)
                secure_attention_();
            return;
        }
    }

    if (!input_)
        return;

    prepareInput();

    const bool caps = (event.flags() & proto::desktop::KeyEvent::CAPSLOCK) != 0;
    if (input_->isCapsLockOn() != caps)
        input_->toggleCapsLock();
    const bool num = (event.flags() & proto::desktop::KeyEvent::NUMLOCK) != 0;
    if (input_->isNumLockOn() != num)
        input_->toggleNumLock();

    if (!input_->fakeKey(keycode, pressed))
        LOG(ERROR) << "SendInput failed:" << "the X server refused key" << keycode << "(XTEST)";
    input_->flush();
}

void InputInjectorX11::injectTextEvent(const proto::desktop::TextEvent& event)
{
    if (event.text().empty() || !input_)
        return;

    prepareInput();

    const QString text = QString::fromStdString(event.text());
    const uint32_t return_keycode = xKeycode(kUsbReturn);
    for (char32_t code_point : text.toUcs4())
    {
        if (code_point == U'\n')
        {
            input_->fakeKey(return_keycode, true);
            input_->fakeKey(return_keycode, false);
        }
        if (!input_->typeCodePoint(code_point))
            LOG(ERROR) << "SendInput failed:" << "no key of the X keyboard types U+"
                       << QString::number(static_cast<uint32_t>(code_point), 16).toUpper();
    }
    input_->flush();
}

void InputInjectorX11::injectMouseEvent(const proto::desktop::MouseEvent& event)
{
    if (!input_)
        return;

    prepareInput();

    const QSize screen_size = input_->screenSize();
    if (screen_size.width() < 2 || screen_size.height() < 2)
    {
        LOG(ERROR) << "Invalid screen size:" << screen_size;
        return;
    }

    const QPoint position(event.x() + screen_offset_.x(), event.y() + screen_offset_.y());
    const uint32_t mask = event.mask();
    constexpr uint32_t kWheel = proto::desktop::MouseEvent::WHEEL_UP | proto::desktop::MouseEvent::WHEEL_DOWN;
    // A button or the wheel acts where the pointer is, and the person at the host or another
    // program may have moved it since the last event: it is put where the client points first.
    const bool acts = ((mask ^ last_mouse_mask_) & ~kWheel) != 0 || (mask & kWheel) != 0;
    bool ok = true;
    if (!last_mouse_pos_ || *last_mouse_pos_ != position || acts)
    {
        ok = input_->moveTo(position.x(), position.y()) && ok;
        last_mouse_pos_ = position;
    }

    const bool swapped = input_->buttonsSwapped();
    struct ButtonBit
    {
        uint32_t bit;
        unsigned int button;
    } const buttons[] = {
        {proto::desktop::MouseEvent::LEFT_BUTTON, swapped ? kButtonRight : kButtonLeft},
        {proto::desktop::MouseEvent::MIDDLE_BUTTON, kButtonMiddle},
        {proto::desktop::MouseEvent::RIGHT_BUTTON, swapped ? kButtonLeft : kButtonRight},
        {proto::desktop::MouseEvent::BACK_BUTTON, kButtonBack},
        {proto::desktop::MouseEvent::FORWARD_BUTTON, kButtonForward},
    };

    for (const ButtonBit& b : buttons)
    {
        if ((mask & b.bit) != (last_mouse_mask_ & b.bit))
            ok = input_->fakeButton(b.button, (mask & b.bit) != 0) && ok;
    }

    // The wheel is not a state: every event that carries it turns it by one notch.
    unsigned int wheel = 0;
    if (mask & proto::desktop::MouseEvent::WHEEL_UP)
        wheel = kButtonWheelUp;
    else if (mask & proto::desktop::MouseEvent::WHEEL_DOWN)
        wheel = kButtonWheelDown;
    if (wheel)
    {
        ok = input_->fakeButton(wheel, true) && ok;
        ok = input_->fakeButton(wheel, false) && ok;
    }

    if (!ok)
        LOG(ERROR) << "SendInput failed:" << "the X server refused the pointer event (XTEST)";

    last_mouse_mask_ = mask;
    input_->flush();
}

void InputInjectorX11::injectTouchEvent(const proto::desktop::TouchEvent& event)
{
    if (!input_)
        return;

    const proto::desktop::TouchEventPoint* point = nullptr;
    for (const proto::desktop::TouchEventPoint& candidate : event.touch_points())
    {
        if (!touch_contact_ || candidate.id() == *touch_contact_)
        {
            point = &candidate;
            break;
        }
    }
    if (!point)
        return;

    prepareInput();

    const int x = static_cast<int>(point->x());
    const int y = static_cast<int>(point->y());

    switch (event.event_type())
    {
        case proto::desktop::TouchEvent::TOUCH_POINT_START:
            if (touch_contact_)
                return;
            touch_contact_ = point->id();
            input_->moveTo(x, y);
            input_->fakeButton(kButtonLeft, true);
            break;

        case proto::desktop::TouchEvent::TOUCH_POINT_MOVE:
            if (!touch_contact_)
                return;
            input_->moveTo(x, y);
            break;

        case proto::desktop::TouchEvent::TOUCH_POINT_END:
        case proto::desktop::TouchEvent::TOUCH_POINT_CANCEL:
            if (!touch_contact_)
                return;
            input_->fakeButton(kButtonLeft, false);
            touch_contact_.reset();
            break;

        default:
            return;
    }

    // The pointer is elsewhere now; the next mouse event must move it back.
    last_mouse_pos_.reset();
    input_->flush();
}

} // namespace host
