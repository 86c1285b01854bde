// The keyboard facts that the client's desktop widget needs from the X server: the lock key
// states as protocol flags and the scan code of a key event. Keys are captured for the remote
// side by an active keyboard grab on the session window (QWindow::setKeyboardGrabEnabled), so
// grabbed keys arrive as ordinary key events; nothing here intercepts events itself.
//
// GUI thread: the functions use the GUI application's own X connection when the platform is
// xcb; on any other platform the lock flags read 0.

#ifndef BASE_SYS_X11_KEYBOARD_H
#define BASE_SYS_X11_KEYBOARD_H

#include <cstdint>
#include <optional>

namespace base::sys {

// Caps Lock on: 1; Num Lock on: 2 (the desktop key event's CAPSLOCK and NUMLOCK bits).
uint32_t lockKeyFlags();
// The same flags from the modifier state of an X key event (the state when the key was
// pressed, which may differ from the server's state when the event is handled).
uint32_t lockKeyFlagsFromState(uint32_t x11_state);
// Replaces what lockKeyFlags() and lockKeyFlagsFromState() report (tests on platforms without X); nullopt restores it.
void setLockKeyFlagsForTesting(std::optional<uint32_t> flags);

// Sends the GUI application's queued X requests (a keyboard ungrab) to the server now.
void flushX11Requests();

// The set-1 make code (plus 0x100 for keys sent with the E0 prefix) of an X keycode of the
// evdev keyboard driver (X keycode = evdev code + 8); 0 for a key without one.
int32_t scanCodeFromX11Keycode(uint32_t x11_keycode);

// Test helpers over a private connection to $DISPLAY: a key press or release as the keyboard
// would send it (XTest), and whether another client holds the keyboard grab now. Both return
// false when the display or XTest is missing.
bool fakeX11KeyEventForTesting(uint32_t x11_keycode, bool pressed);
bool isKeyboardGrabbedForTesting();

} // namespace base::sys

#endif // BASE_SYS_X11_KEYBOARD_H
