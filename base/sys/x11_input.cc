#include "base/sys/x11_input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <QList>

#include <map>
#include <vector>

namespace base::sys {

struct X11Input::Private
{
    Display* display = nullptr;
    // Keycodes without any keysym at start-up, the pool for Unicode characters.
    std::vector<KeyCode> spare_keycodes;
    // Keysym currently bound to each spare keycode that was used, and the next one to reuse.
    std::map<KeyCode, KeySym> bound;
    size_t next_spare = 0;

    ~Private()
    {
        if (!display)
            return;
        // Give the borrowed keycodes back their empty mapping.
        for (const auto& [keycode, keysym] : bound)
        {
            KeySym empty[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(display, keycode, 2, empty, 1);
        }
        XSync(display, False);
        XCloseDisplay(display);
    }
};

X11Input::X11Input(std::unique_ptr<Private> d)
    : d_(std::move(d))
{
    // Nothing else.
}

X11Input::~X11Input() = default;

// static
std::unique_ptr<X11Input> X11Input::open(const QString& display_name)
{
    const QByteArray name = display_name.toLocal8Bit();
    Display* display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!display)
        return nullptr;

    auto d = std::make_unique<Private>();
    d->display = display;

    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor))
        return nullptr;

    int min_keycode = 0, max_keycode = 0;
    XDisplayKeycodes(display, &min_keycode, &max_keycode);
    int per_keycode = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_keycode),
                                      max_keycode - min_keycode + 1, &per_keycode);
    if (map)
    {
        for (int keycode = max_keycode; keycode >= min_keycode; --keycode)
        {
            const KeySym* syms = map + (keycode - min_keycode) * per_keycode;
            bool empty = true;
            for (int i = 0; i < per_keycode; ++i)
                empty = empty && syms[i] == NoSymbol;
            if (empty)
                d->spare_keycodes.push_back(static_cast<KeyCode>(keycode));
        }
        XFree(map);
    }

    return std::unique_ptr<X11Input>(new X11Input(std::move(d)));
}

bool X11Input::fakeKey(uint32_t x_keycode, bool pressed)
{
    if (x_keycode < 8 || x_keycode > 255)
        return false;
    return XTestFakeKeyEvent(d_->display, x_keycode, pressed ? True : False, CurrentTime) != 0;
}

bool X11Input::typeCodePoint(char32_t code_point)
{
    // Latin-1 characters have keysyms of their own value; others the Unicode keysym range.
    const KeySym keysym = (code_point >= 0x20 && code_point <= 0x7E) ||
                                  (code_point >= 0xA0 && code_point <= 0xFF)
                              ? static_cast<KeySym>(code_point)
                              : static_cast<KeySym>(0x01000000 | code_point);

    KeyCode keycode = 0;

    // A key that already gives the character without modifiers is used as it stands, which
    // saves the pool of spare keycodes for the others (unless Caps Lock would change it).
    const KeyCode existing = XKeysymToKeycode(d_->display, keysym);
    if (existing && !d_->bound.count(existing) &&
        XkbKeycodeToKeysym(d_->display, existing, 0, 0) == keysym && !isCapsLockOn())
    {
        const bool ok = XTestFakeKeyEvent(d_->display, existing, True, CurrentTime) != 0 &&
                        XTestFakeKeyEvent(d_->display, existing, False, CurrentTime) != 0;
        XFlush(d_->display);
        return ok;
    }

    for (const auto& [code, sym] : d_->bound)
    {
        if (sym == keysym)
            keycode = code;
    }

    if (!keycode)
    {
        if (d_->spare_keycodes.empty())
            return false;
        // Rotate through the pool so that a client still reading an earlier mapping change
        // does not see a keycode rebound under it.
        keycode = d_->spare_keycodes[d_->next_spare % d_->spare_keycodes.size()];
        ++d_->next_spare;
        // The same keysym on both levels, so that Shift or Caps Lock change nothing.
        KeySym syms[2] = {keysym, keysym};
        XChangeKeyboardMapping(d_->display, keycode, 2, syms, 1);
        XSync(d_->display, False);
        d_->bound[keycode] = keysym;
    }

    const bool ok = XTestFakeKeyEvent(d_->display, keycode, True, CurrentTime) != 0 &&
                    XTestFakeKeyEvent(d_->display, keycode, False, CurrentTime) != 0;
    XFlush(d_->display);
    return ok;
}

uint32_t X11Input::indicatorState()
{
    unsigned int state = 0;
    if (XkbGetIndicatorState(d_->display, XkbUseCoreKbd, &state) != Success)
        return 0;
    return state;
}

bool X11Input::isCapsLockOn()
{
    return (indicatorState() & 1) != 0;
}

bool X11Input::isNumLockOn()
{
    return (indicatorState() & 2) != 0;
}

bool X11Input::toggleKeysym(unsigned long keysym)
{
    const KeyCode keycode = XKeysymToKeycode(d_->display, keysym);
    if (!keycode)
        return false;
    const bool ok = XTestFakeKeyEvent(d_->display, keycode, True, CurrentTime) != 0 &&
                    XTestFakeKeyEvent(d_->display, keycode, False, CurrentTime) != 0;
    XSync(d_->display, False);
    return ok;
}

bool X11Input::toggleCapsLock()
{
    return toggleKeysym(XK_Caps_Lock);
}

bool X11Input::toggleNumLock()
{
    return toggleKeysym(XK_Num_Lock);
}

QSize X11Input::screenSize()
{
    const int screen = DefaultScreen(d_->display);
    return QSize(DisplayWidth(d_->display, screen), DisplayHeight(d_->display, screen));
}

bool X11Input::moveTo(int x, int y)
{
    return XTestFakeMotionEvent(d_->display, -1, x, y, CurrentTime) != 0;
}

bool X11Input::fakeButton(unsigned int button, bool pressed)
{
    return XTestFakeButtonEvent(d_->display, button, pressed ? True : False, CurrentTime) != 0;
}

bool X11Input::buttonsSwapped()
{
    unsigned char map[32] = {};
    const int count = XGetPointerMapping(d_->display, map, static_cast<int>(sizeof(map)));
    return count >= 3 && map[0] == 3 && map[2] == 1;
}

void X11Input::resetIdle()
{
    XResetScreenSaver(d_->display);
}

void X11Input::flush()
{
    XSync(d_->display, False);
}

} // namespace base::sys
