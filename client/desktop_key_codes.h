// Key codes of the desktop session's keyboard input: a key travels as its USB HID usage (usage
// page in the upper 16 bits), found from the native scan code of a pressed key (the set-1 make
// code, plus 0x100 for an E0-prefixed key) or from the Qt key code of a key combination chosen
// in the tool bar. One constant table of 209 rows holds the three codes of every key; each
// lookup takes the first row that matches, so left-hand modifiers win over right-hand ones and
// main-keyboard keys over their keypad twins.

#ifndef CLIENT_DESKTOP_KEY_CODES_H
#define CLIENT_DESKTOP_KEY_CODES_H

#include <cstdint>

namespace client {

// The usage of the first row with |native_keycode|; 0 when there is none (0 itself gives 0).
uint32_t usbKeycodeFromNativeKeycode(int32_t native_keycode);

// The usage of the first row whose Qt key equals |qt_key| without its modifier bits
// (|qt_key| & 0x01FFFFFF); 0 when there is none.
uint32_t usbKeycodeFromQtKey(uint32_t qt_key);

} // namespace client

#endif // CLIENT_DESKTOP_KEY_CODES_H
