#include "base/sys/x11_keyboard.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <iterator>

namespace base::sys {

namespace {

std::optional<uint32_t> g_lock_flags_for_testing;

struct ScanCodeRow
{
    uint16_t evdev;
    uint16_t scan_code;
};

// evdev codes 1..88 (Escape to F12) are the set-1 make codes themselves, except Num Lock,
// which shares 0x45 with Pause and is told apart by the extended bit. The rest are listed.
constexpr ScanCodeRow kExtraRows[] = {
    { 69, 0x145 },  // Num Lock
    { 89, 0x73 },   // RO
    { 90, 0x78 },   // Katakana
    { 91, 0x77 },   // Hiragana
    { 92, 0x79 },   // Henkan
    { 93, 0x70 },   // Katakana/Hiragana
    { 94, 0x7B },   // Muhenkan
    { 96, 0x11C },  // Keypad Enter
    { 97, 0x11D },  // Right Control
    { 98, 0x135 },  // Keypad /
    { 99, 0x137 },  // Print Screen
    { 100, 0x138 }, // Right Alt
    { 102, 0x147 }, // Home
    { 103, 0x148 }, // Up
    { 104, 0x149 }, // Page Up
    { 105, 0x14B }, // Left
    { 106, 0x14D }, // Right
    { 107, 0x14F }, // End
    { 108, 0x150 }, // Down
    { 109, 0x151 }, // Page Down
    { 110, 0x152 }, // Insert
    { 111, 0x153 }, // Delete
    { 113, 0x120 }, // Mute
    { 114, 0x12E }, // Volume Down
    { 115, 0x130 }, // Volume Up
    { 116, 0x15E }, // Power
    { 117, 0x59 },  // Keypad =
    { 119, 0x45 },  // Pause
    { 121, 0x7E },  // Keypad ,
    { 122, 0x72 },  // Hangeul
    { 123, 0x71 },  // Hanja
    { 124, 0x7D },  // Yen
    { 125, 0x15B }, // Left Meta
    { 126, 0x15C }, // Right Meta
    { 127, 0x15D }, // Compose (application)
    { 128, 0x168 }, // Stop
    { 131, 0x108 }, // Undo
    { 133, 0x118 }, // Copy
    { 135, 0x10A }, // Paste
    { 137, 0x117 }, // Cut
    { 138, 0x13B }, // Help
    { 140, 0x121 }, // Calculator
    { 142, 0x15F }, // Sleep
    { 143, 0x163 }, // Wake up
    { 155, 0x16C }, // Mail
    { 156, 0x166 }, // Bookmarks
    { 157, 0x16B }, // Computer
    { 158, 0x16A }, // Back
    { 159, 0x169 }, // Forward
    { 163, 0x119 }, // Next song
    { 164, 0x122 }, // Play/Pause
    { 165, 0x110 }, // Previous song
    { 166, 0x124 }, // Stop CD
    { 172, 0x132 }, // Home page
    { 173, 0x167 }, // Refresh
    { 183, 0x64 },  // F13
    { 184, 0x65 },  // F14
    { 185, 0x66 },  // F15
    { 186, 0x67 },  // F16
    { 187, 0x68 },  // F17
    { 188, 0x69 },  // F18
    { 189, 0x6A },  // F19
    { 190, 0x6B },  // F20
    { 191, 0x6C },  // F21
    { 192, 0x6D },  // F22
    { 193, 0x6E },  // F23
    { 194, 0x76 },  // F24
    { 217, 0x165 }, // Search
    { 226, 0x16D }, // Media
};

constexpr uint32_t kEvdevOffset = 8;

Display* qtDisplay()
{
    auto* app = qGuiApp;
    if (!app)
        return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

} // namespace

uint32_t lockKeyFlags()
{
    if (g_lock_flags_for_testing)
        return *g_lock_flags_for_testing;

    Display* display = qtDisplay();
    if (!display)
        return 0;

    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return 0;

    // The locked modifiers say whether a lock is on; a lock key held down shows in the latched
    // and base state too, and counts as on.
    const unsigned int mods = state.locked_mods | state.mods;
    const unsigned int num_lock_mask = XkbKeysymToModifiers(display, XK_Num_Lock);

    uint32_t flags = 0;
    if (mods & LockMask)
        flags |= 1;
    if (num_lock_mask != 0 && (mods & num_lock_mask))
        flags |= 2;
    return flags;
}

uint32_t lockKeyFlagsFromState(uint32_t x11_state)
{
    if (g_lock_flags_for_testing)
        return *g_lock_flags_for_testing;

    Display* display = qtDisplay();
    if (!display)
        return 0;

    const unsigned int num_lock_mask = XkbKeysymToModifiers(display, XK_Num_Lock);
    uint32_t flags = 0;
    if (x11_state & LockMask)
        flags |= 1;
    if (num_lock_mask != 0 && (x11_state & num_lock_mask))
        flags |= 2;
    return flags;
}

void flushX11Requests()
{
    auto* app = qGuiApp;
    if (!app)
        return;
    if (auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>())
    {
        if (xcb_connection_t* connection = x11->connection())
            xcb_flush(connection);
    }
}

void setLockKeyFlagsForTesting(std::optional<uint32_t> flags)
{
    g_lock_flags_for_testing = flags;
}

int32_t scanCodeFromX11Keycode(uint32_t x11_keycode)
{
    if (x11_keycode < kEvdevOffset)
        return 0;
    const uint32_t evdev = x11_keycode - kEvdevOffset;

    for (const ScanCodeRow& row : kExtraRows)
    {
        if (row.evdev == evdev)
            return row.scan_code;
    }
    if (evdev >= 1 && evdev <= 88)
        return static_cast<int32_t>(evdev);
    return 0;
}

bool fakeX11KeyEventForTesting(uint32_t x11_keycode, bool pressed)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;

    int event_base = 0, error_base = 0, major = 0, minor = 0;
    bool result = false;
    if (XTestQueryExtension(display, &event_base, &error_base, &major, &minor))
    {
        result = XTestFakeKeyEvent(display, x11_keycode, pressed ? True : False, CurrentTime);
        XSync(display, False);
    }
    XCloseDisplay(display);
    return result;
}

bool isKeyboardGrabbedForTesting()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;

    const int status = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync,
                                     GrabModeAsync, CurrentTime);
    if (status == GrabSuccess)
        XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return status == AlreadyGrabbed;
}

} // namespace base::sys
