// Input injection on the session's X display (XTest). Keys go by USB usage → evdev code → X
// keycode; Caps and Num Lock follow each key event's flags; text is typed character by
// character through Unicode keysyms; the mouse moves in pixels of the captured screen plus its
// offset and presses only the buttons that changed, while the wheel turns once for each event
// that carries it. A touch is a pointer: the first contact moves, presses and releases the left
// button, other contacts are ignored. CTRL+ALT+DEL locks the session. Blocking the local input
// is recorded only: the X server offers no portable way to disable its devices.
// Threading: the agent's main thread.

#ifndef HOST_AGENT_INPUT_INJECTOR_X11_H
#define HOST_AGENT_INPUT_INJECTOR_X11_H

#include "host/agent/input_injector.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace base::sys {
class X11Input;
} // namespace base::sys

namespace host {

class InputInjectorX11 final : public InputInjector
{
    Q_OBJECT

public:
    explicit InputInjectorX11(QObject* parent = nullptr);
    ~InputInjectorX11() final;

    void setScreenOffset(const QPoint& offset) final;
    void setBlockInput(bool enable) final;
    void injectKeyEvent(const proto::desktop::KeyEvent& event) final;
    void injectTextEvent(const proto::desktop::TextEvent& event) final;
    void injectMouseEvent(const proto::desktop::MouseEvent& event) final;
    void injectTouchEvent(const proto::desktop::TouchEvent& event) final;

    bool isBlockInput() const { return block_input_; }
    const std::set<uint32_t>& pressedKeys() const { return pressed_keys_; }

    // What CTRL+ALT+DEL does (locks the session); tests replace it.
    void setSecureAttentionHandler(std::function<void()> handler);

private:
    void prepareInput();
    bool isCtrlAndAltPressed() const;
    void sendKey(uint32_t usb_keycode, bool pressed);

    std::unique_ptr<base::sys::X11Input> input_;
    bool block_input_ = false;
    std::set<uint32_t> pressed_keys_;
    QPoint screen_offset_;
    std::optional<QPoint> last_mouse_pos_;
    uint32_t last_mouse_mask_ = 0;
    // The touch contact that drives the pointer, while it touches.
    std::optional<uint32_t> touch_contact_;
    std::function<void()> secure_attention_;

    Q_DISABLE_COPY_MOVE(InputInjectorX11)
};

} // namespace host

#endif // HOST_AGENT_INPUT_INJECTOR_X11_H
