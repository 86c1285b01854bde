#include "base/sys/x11_test_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace base::sys {

struct X11TestWindow::Private
{
    Display* display = nullptr;
    Window window = 0;

    ~Private()
    {
        if (!display)
            return;
        if (window)
            XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
};

X11TestWindow::X11TestWindow(std::unique_ptr<Private> d)
    : d_(std::move(d))
{
    // Nothing else.
}

X11TestWindow::~X11TestWindow() = default;

// static
std::unique_ptr<X11TestWindow> X11TestWindow::create(const QSize& size)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;

    auto d = std::make_unique<Private>();
    d->display = display;

    XSetWindowAttributes attributes = {};
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | ButtonPressMask | StructureNotifyMask;
    d->window = XCreateWindow(display, DefaultRootWindow(display), 0, 0,
                              static_cast<unsigned int>(size.width()),
                              static_cast<unsigned int>(size.height()), 0, CopyFromParent,
                              InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask,
                              &attributes);
    XMapRaised(display, d->window);
    XSync(display, False);

    return std::unique_ptr<X11TestWindow>(new X11TestWindow(std::move(d)));
}

void X11TestWindow::pump()
{
    Display* display = d_->display;
    while (XPending(display))
    {
        XEvent event;
        XNextEvent(display, &event);

        switch (event.type)
        {
            case MapNotify:
                XSetInputFocus(display, d_->window, RevertToParent, CurrentTime);
                XSync(display, False);
                ready_ = true;
                break;

            case MappingNotify:
                XRefreshKeyboardMapping(&event.xmapping);
                break;

            case KeyPress:
            {
                char buffer[16];
                KeySym keysym = NoSymbol;
                const int count =
                    XLookupString(&event.xkey, buffer, sizeof(buffer), &keysym, nullptr);
                if (keysym == XK_Return)
                {
                    typed_text_.append(QLatin1Char('\r'));
                }
                else if ((keysym & 0xFF000000) == 0x01000000)
                {
                    const char32_t code_point = static_cast<char32_t>(keysym & 0x00FFFFFF);
                    typed_text_.append(QString::fromUcs4(&code_point, 1));
                }
                else if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF))
                {
                    typed_text_.append(QChar(static_cast<char16_t>(keysym)));
                }
                else if (count == 1 && buffer[0] >= 0x20 && buffer[0] < 0x7F)
                {
                    // Keypad digits and signs, as the lookup translates them.
                    typed_text_.append(QLatin1Char(buffer[0]));
                }
            }
            break;

            case ButtonPress:
                button_presses_.append(
                    {event.xbutton.button, QPoint(event.xbutton.x_root, event.xbutton.y_root)});
                break;

            default:
                break;
        }
    }
}

} // namespace base::sys
