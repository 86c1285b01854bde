// The key-code table: one constant list of 209 rows that translates between the USB HID usage
// that travels on the wire (usage page in the upper 16 bits), the set-1 keyboard scan code
// (0x100 + code byte for keys sent with the E0 prefix), the Qt key code and the Linux evdev
// code that the X11 input injection sends (X keycode = evdev code + 8).
// Every lookup is a linear scan in row order and the first matching row wins. Row 0 is the
// empty row, so a scan code of 0 gives the usage 0. Thread-safe (read-only data).

#ifndef COMMON_KEYCODE_TABLE_H
#define COMMON_KEYCODE_TABLE_H

#include <cstdint>

namespace common {

// The usage of a scan code; 0 when no row has it.
uint32_t nativeKeycodeToUsbKeycode(int32_t scan_code);

// The scan code of a usage; 0 when the usage is unknown or the key has none.
int32_t usbKeycodeToNativeKeycode(uint32_t usb_keycode);

// The evdev code of a usage; 0 when the usage is unknown or cannot be injected.
uint32_t usbKeycodeToEvdevKeycode(uint32_t usb_keycode);

// The usage of a Qt key code; modifier bits of |qt_key| are ignored. 0 when no row has it.
uint32_t qtKeycodeToUsbKeycode(uint32_t qt_key);

// Usages of the left-hand modifiers with which a key combination is pressed.
inline constexpr uint32_t kUsbLeftControl = 0x700E0;
inline constexpr uint32_t kUsbLeftShift = 0x700E1;
inline constexpr uint32_t kUsbLeftAlt = 0x700E2;
inline constexpr uint32_t kUsbLeftMeta = 0x700E3;

} // namespace common

#endif // COMMON_KEYCODE_TABLE_H
