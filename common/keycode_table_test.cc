#include "common/keycode_table.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(KeycodeTableTest, ScanCodeToUsage)
{
    struct Case
    {
        int32_t scan_code;
        uint32_t usage;
    } const cases[] = {
        {0x1E, 0x70004},   // A
        {0x11C, 0x70058},  // keypad Enter (E0-prefixed)
        {0x1C, 0x70028},   // Enter
        {0x15B, 0x700E3},  // left GUI
        {0x15C, 0x700E7},  // right GUI
        {0x47, 0x7005F},   // keypad 7
        {0x147, 0x7004A},  // Home
        {0x15F, 0x10082},  // system sleep, first page
        {0x16A, 0xC0224},  // browser back, consumer page
        {0x7F, 0},         // in no row
        {0, 0},            // the empty row
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.scan_code);
        EXPECT_EQ(nativeKeycodeToUsbKeycode(c.scan_code), c.usage);
    }
}

TEST(KeycodeTableTest, UsageToScanCodeAndEvdevCode)
{
    struct Case
    {
        uint32_t usage;
        int32_t scan_code;
        uint32_t evdev;
    } const cases[] = {
        {0x70004, 0x1E, 30},    // A
        {0x7001D, 0x2C, 44},    // Z
        {0x70027, 0x0B, 11},    // 0
        {0x70028, 0x1C, 28},    // Enter
        {0x70031, 0x2B, 43},    // backslash
        {0x70032, 0, 0},        // non-US hash: no code of its own
        {0x70039, 0x3A, 58},    // Caps Lock
        {0x70045, 0x58, 88},    // F12
        {0x7004A, 0x147, 102},  // Home
        {0x7004C, 0x153, 111},  // Delete
        {0x70052, 0x148, 103},  // Up
        {0x70053, 0x145, 69},   // Num Lock
        {0x70058, 0x11C, 96},   // keypad Enter
        {0x70062, 0x52, 82},    // keypad 0
        {0x70073, 0x76, 194},   // F24
        {0x70087, 0x73, 89},    // Ro
        {0x700E0, 0x1D, 29},    // left Control
        {0x700E6, 0x138, 100},  // right Alt
        {0x700E7, 0x15C, 126},  // right GUI
        {0xC00CD, 0x122, 164},  // play/pause
        {0xC0060, 0, 0},        // consumer key without a code
        {0x70100, 0, 0},        // unknown usage
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.usage);
        EXPECT_EQ(usbKeycodeToNativeKeycode(c.usage), c.scan_code);
        EXPECT_EQ(usbKeycodeToEvdevKeycode(c.usage), c.evdev);
    }
}

TEST(KeycodeTableTest, EveryInjectableKeyRoundTripsThroughItsScanCode)
{
    // Scan codes are unique, so each key with one maps back to its own usage; and every key
    // with a scan code can be injected on X11.
    int keys = 0;
    for (uint32_t page : {0x10000u, 0x70000u, 0xC0000u})
    {
        for (uint32_t id = 1; id < 0x300; ++id)
        {
            const uint32_t usage = page | id;
            const int32_t scan_code = usbKeycodeToNativeKeycode(usage);
            if (scan_code == 0)
                continue;
            SCOPED_TRACE(usage);
            ++keys;
            EXPECT_EQ(nativeKeycodeToUsbKeycode(scan_code), usage);
            EXPECT_NE(usbKeycodeToEvdevKeycode(usage), 0u);
        }
    }
    EXPECT_GT(keys, 150);
}

TEST(KeycodeTableTest, QtKeyToUsage)
{
    struct Case
    {
        uint32_t qt_key;
        uint32_t usage;
    } const cases[] = {
        {0x41, 0x70004},                    // A
        {0x1000010, 0x7004A},               // Home, not keypad 7
        {0x1000021, 0x700E0},               // Control: the left key comes first
        {0x1000004 | 0x04000000, 0x70028},  // Return with the Control modifier bit
        {0x2F, 0x70038},                    // slash, not keypad slash
        {0x1000080, 0xC00B0},               // media play
        {0x12345, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.qt_key);
        EXPECT_EQ(qtKeycodeToUsbKeycode(c.qt_key), c.usage);
    }
}

} // namespace
} // namespace common
