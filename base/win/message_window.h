// A hidden window that hands every event it receives to a handler, for code that is no window
// itself: the clipboard listener and the desktop agent. On X11 it is an unmapped InputOnly
// window on its own display connection (WM_CLASS "Kelto_MessageWindowClass", name
// "Kelto_MessageWindow"), pumped by the owning thread's event loop.
//
// Threading: create it, let it receive and destroy it on one thread that runs a Qt event
// loop; the handler runs there. Invariant: hwnd() is 0 until create() succeeds.

#ifndef BASE_WIN_MESSAGE_WINDOW_H
#define BASE_WIN_MESSAGE_WINDOW_H

#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <memory>

namespace base {

namespace sys {
class X11EventWindow;
} // namespace sys

class MessageWindow
{
public:
    // (X response type, xcb event) -> handled. Unhandled events are dropped: an X client has
    // no default procedure to pass them to.
    using MessageCallback = std::function<bool(uint32_t response_type, const void* event)>;

    MessageWindow();
    ~MessageWindow();

    // Takes |message_callback| and makes the window on $DISPLAY. False (logged) when the
    // display cannot be reached.
    bool create(MessageCallback message_callback);

    // The X window id, 0 before create().
    uint32_t hwnd() const;
    // The window and its connection, for callers that select more events on it. Null before
    // create().
    sys::X11EventWindow* eventWindow() const { return window_.get(); }

private:
    bool onMessage(uint32_t response_type, const void* event);

    MessageCallback message_callback_;
    std::unique_ptr<sys::X11EventWindow> window_;

    Q_DISABLE_COPY_MOVE(MessageWindow)
};

} // namespace base

#endif // BASE_WIN_MESSAGE_WINDOW_H
