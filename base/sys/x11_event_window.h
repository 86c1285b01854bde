// An unmapped InputOnly window on its own X connection, with the connection's events pumped
// by the owning thread's event loop: the X11 form of a hidden message window. The message
// window of the clipboard code and the desktop agent sits on it. Every event read from the
// connection (X errors included, response type 0) goes to the handler.
//
// Threading: created, used and destroyed on one thread, which runs a Qt event loop; the
// handler runs on that thread and must not destroy the object. Invariant: a live object has
// an open connection and a window.

#ifndef BASE_SYS_X11_EVENT_WINDOW_H
#define BASE_SYS_X11_EVENT_WINDOW_H

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace base::sys {

// Empty when an X connection to |display| ($DISPLAY when empty) can be opened (it is closed
// again at once); else why not, naming the display.
QString x11ConnectionError(const QString& display);

class X11EventWindow
{
public:
    // (response type without the "sent" bit, the xcb event) -> handled.
    using Handler = std::function<bool(uint32_t response_type, const void* event)>;

    ~X11EventWindow();

    // Connects to |display| ($DISPLAY when empty) and makes the window, named |window_name|
    // with WM_CLASS |class_name|. Null (with |error| set) when the display cannot be reached
    // or the window cannot be made.
    static std::unique_ptr<X11EventWindow> create(const QString& display,
                                                  const QByteArray& class_name,
                                                  const QByteArray& window_name,
                                                  Handler handler,
                                                  QString* error);

    uint32_t window() const { return window_; }
    // The xcb connection (xcb_connection_t*), for callers that select more events on the
    // window, e.g. selection notifications.
    void* connection() const;

    // The window's WM_NAME and WM_CLASS as the server stores them.
    QByteArray windowName();
    QByteArray windowClass();

    // Sends a 32-bit ClientMessage of type |type| carrying |value| to |target| (a window of
    // any connection on the same display) and flushes.
    bool sendClientMessage(uint32_t target, const QByteArray& type, uint32_t value);
    // Interns |name| (0 on failure); lets handlers recognise client-message types.
    uint32_t atom(const QByteArray& name);

    // Reads every queued event and hands each to the handler.
    void dispatchPending();

private:
    struct Connection;
    X11EventWindow(std::unique_ptr<Connection> connection, uint32_t window, Handler handler);
    QByteArray readProperty(uint32_t property, uint32_t type);
    void schedulePending();

    std::unique_ptr<Connection> connection_;
    uint32_t window_ = 0;
    Handler handler_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace base::sys

#endif // BASE_SYS_X11_EVENT_WINDOW_H
