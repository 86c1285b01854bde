// Synthetic keyboard and pointer input on an X11 display through XTest: keys by X keycode,
// Unicode characters through spare keycodes bound to their keysyms, absolute pointer motion in
// root-window pixels, buttons by X button number, the Caps/Num Lock state, and the screen
// saver's idle timer. The input injection of the desktop agent sits on top.
// Threading: one object per thread; it keeps its own display connection.

#ifndef BASE_SYS_X11_INPUT_H
#define BASE_SYS_X11_INPUT_H

#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>

namespace base::sys {

class X11Input
{
public:
    ~X11Input();

    // Opens |display_name| ($DISPLAY when empty); null when it cannot be opened or has no XTest.
    static std::unique_ptr<X11Input> open(const QString& display_name = QString());

    // Evdev codes map to X keycodes by +8 on servers with the evdev keycode rules (Xvfb and
    // Xorg's libinput/evdev drivers).
    static constexpr uint32_t kEvdevToXKeycodeOffset = 8;

    bool fakeKey(uint32_t x_keycode, bool pressed);
    // Presses and releases a key that produces |code_point| (a spare keycode is bound to its
    // keysym for as long as this object lives). False when no keycode is free.
    bool typeCodePoint(char32_t code_point);
    bool isCapsLockOn();
    bool isNumLockOn();
    // Presses and releases the Caps Lock or Num Lock key.
    bool toggleCapsLock();
    bool toggleNumLock();

    QSize screenSize();
    bool moveTo(int x, int y);
    // X buttons: 1 left, 2 middle, 3 right, 4/5 wheel up/down, 8/9 back/forward.
    bool fakeButton(unsigned int button, bool pressed);
    // True when the pointer mapping exchanges the primary and secondary buttons.
    bool buttonsSwapped();

    // Restarts the screen saver's idle timer, as user input would.
    void resetIdle();
    // Sends everything queued to the server and waits until it was handled.
    void flush();

private:
    struct Private;
    explicit X11Input(std::unique_ptr<Private> d);
    bool toggleKeysym(unsigned long keysym);
    uint32_t indicatorState();

    std::unique_ptr<Private> d_;
};

} // namespace base::sys

#endif // BASE_SYS_X11_INPUT_H
