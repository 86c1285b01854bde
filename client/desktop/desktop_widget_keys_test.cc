// The widget's way from a pressed key to the usage it sends: X keycode, scan code, usage.

#include "base/sys/x11_keyboard.h"
#include "common/keycode_table.h"

#include <Qt>

#include <gtest/gtest.h>

namespace client {
namespace {

TEST(DesktopWidgetKeysTest, NativeScanCodesToUsages)
{
    struct Case
    {
        int32_t native;
        uint32_t usage;
    };
    const Case cases[] = {
        { 0x1E, 0x70004 },  // A
        { 0x1C, 0x70028 },  // Enter
        { 0x11C, 0x70058 }, // Keypad Enter
        { 0x15B, 0x700E3 }, // Left GUI
        { 0x15C, 0x700E7 }, // Right GUI
        { 0x47, 0x7005F },  // Keypad 7
        { 0x147, 0x7004A }, // Home
        { 0x15F, 0x10082 }, // System sleep
        { 0x7F, 0 },        // No such key
        { 0, 0 },           // The empty row
        { -1, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.native);
        EXPECT_EQ(common::nativeKeycodeToUsbKeycode(c.native), c.usage);
    }
}

TEST(DesktopWidgetKeysTest, QtKeysToUsagesFirstRowWins)
{
    struct Case
    {
        uint32_t qt_key;
        uint32_t usage;
    };
    const Case cases[] = {
        { Qt::Key_Home, 0x7004A },   // Not keypad 7.
        { Qt::Key_Control, 0x700E0 }, // Left before right.
        { Qt::Key_Delete, 0x7004C },
        // Modifier bits are ignored.
        { uint32_t(Qt::ControlModifier | Qt::AltModifier) | Qt::Key_Delete, 0x7004C },
        { Qt::Key_A, 0x70004 },
        { 0x01FFFFFF, 0 },
        { Qt::Key_unknown, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.qt_key);
        EXPECT_EQ(common::qtKeycodeToUsbKeycode(c.qt_key), c.usage);
    }
}

TEST(DesktopWidgetKeysTest, X11KeycodesToScanCodes)
{
    // X keycodes of the evdev driver are the kernel's codes plus 8.
    struct Case
    {
        uint32_t x11;
        int32_t scan_code;
        uint32_t usage;
    };
    const Case cases[] = {
        { 9, 0x01, 0x70029 },    // Escape
        { 38, 0x1E, 0x70004 },   // A
        { 96, 0x58, 0x70045 },   // F12
        { 77, 0x145, 0x70053 },  // Num Lock
        { 127, 0x45, 0x70048 },  // Pause
        { 104, 0x11C, 0x70058 }, // Keypad Enter
        { 105, 0x11D, 0x700E4 }, // Right Control
        { 110, 0x147, 0x7004A }, // Home
        { 119, 0x153, 0x7004C }, // Delete
        { 133, 0x15B, 0x700E3 }, // Left Meta
        { 135, 0x15D, 0x70065 }, // Menu
        { 0, 0, 0 },
        { 7, 0, 0 },
        { 255, 0, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.x11);
        EXPECT_EQ(base::sys::scanCodeFromX11Keycode(c.x11), c.scan_code);
        EXPECT_EQ(common::nativeKeycodeToUsbKeycode(c.scan_code), c.usage);
    }
}

} // namespace
} // namespace client
