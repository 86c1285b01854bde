#include "base/sys/x11_event_window.h"

#include "base/logging.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace base::sys {

struct X11EventWindow::Connection
{
    ~Connection()
    {
        if (conn)
            xcb_disconnect(conn);
    }

    xcb_connection_t* conn = nullptr;
};

namespace {

uint32_t internAtom(xcb_connection_t* conn, const QByteArray& name)
{
    xcb_intern_atom_cookie_t cookie = xcb_intern_atom(
        conn, 0, static_cast<uint16_t>(name.size()), name.constData());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    uint32_t atom = reply->atom;
    std::free(reply);
    return atom;
}

} // namespace

QString x11ConnectionError(const QString& display)
{
    const QByteArray display_name = display.toLocal8Bit();
    xcb_connection_t* conn = xcb_connect(display_name.isEmpty() ? nullptr : display_name.constData(), nullptr);
    const int code = xcb_connection_has_error(conn);
    xcb_disconnect(conn);
    if (code == 0)
        return QString();
    return QStringLiteral("cannot connect to the X display \"%1\" (xcb error %2)")
        .arg(display.isEmpty() ? qEnvironmentVariable("DISPLAY") : display)
        .arg(code);
}

X11EventWindow::X11EventWindow(std::unique_ptr<Connection> connection, uint32_t window,
                               Handler handler)
    : connection_(std::move(connection)),
      window_(window),
      handler_(std::move(handler))
{
    notifier_ = std::make_unique<QSocketNotifier>(
        xcb_get_file_descriptor(connection_->conn), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this]() { dispatchPending(); });
}

X11EventWindow::~X11EventWindow()
{
    notifier_.reset();
    if (!xcb_connection_has_error(connection_->conn))
    {
        xcb_destroy_window(connection_->conn, window_);
        xcb_flush(connection_->conn);
    }
}

// static
std::unique_ptr<X11EventWindow> X11EventWindow::create(const QString& display,
                                                       const QByteArray& class_name,
                                                       const QByteArray& window_name,
                                                       Handler handler, QString* error)
{
    auto connection = std::make_unique<Connection>();
    QByteArray display_name = display.toLocal8Bit();
    int screen_number = 0;
    connection->conn = xcb_connect(display_name.isEmpty() ? nullptr : display_name.constData(),
                                   &screen_number);
    if (int code = xcb_connection_has_error(connection->conn))
    {
        if (error)
            *error = QStringLiteral("cannot connect to display \"%1\" (xcb error %2)")
                         .arg(display.isEmpty() ? qEnvironmentVariable("DISPLAY") : display)
                         .arg(code);
        return nullptr;
    }

    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection->conn));
    for (int i = 0; i < screen_number && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
    {
        if (error)
            *error = QStringLiteral("display has no screen %1").arg(screen_number);
        return nullptr;
    }

    xcb_connection_t* conn = connection->conn;
    uint32_t window = xcb_generate_id(conn);
    // Property changes are what selection transfers in increments are paced by.
    const uint32_t event_mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_void_cookie_t cookie = xcb_create_window_checked(
        conn, XCB_COPY_FROM_PARENT, window, it.data->root, 0, 0, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &event_mask);
    if (xcb_generic_error_t* x_error = xcb_request_check(conn, cookie))
    {
        if (error)
            *error = QStringLiteral("CreateWindow failed (X error %1)").arg(x_error->error_code);
        std::free(x_error);
        return nullptr;
    }

    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                        8, static_cast<uint32_t>(window_name.size()), window_name.constData());
    // WM_CLASS holds the instance and the class name, each terminated by a NUL.
    QByteArray wm_class = class_name;
    wm_class.append('\0').append(class_name).append('\0');
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                        8, static_cast<uint32_t>(wm_class.size()), wm_class.constData());
    xcb_flush(conn);

    return std::unique_ptr<X11EventWindow>(
        new X11EventWindow(std::move(connection), window, std::move(handler)));
}

void* X11EventWindow::connection() const
{
    return connection_->conn;
}

QByteArray X11EventWindow::readProperty(uint32_t property, uint32_t type)
{
    xcb_get_property_cookie_t cookie =
        xcb_get_property(connection_->conn, 0, window_, property, type, 0, 1024);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_->conn, cookie, nullptr);
    if (!reply)
        return QByteArray();
    QByteArray value;
    if (reply->format == 8)
    {
        value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
    }
    std::free(reply);
    schedulePending();
    return value;
}

QByteArray X11EventWindow::windowName()
{
    return readProperty(XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
}

QByteArray X11EventWindow::windowClass()
{
    QByteArray value = readProperty(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    // Skip the instance name; the class name follows its NUL.
    qsizetype separator = value.indexOf('\0');
    if (separator < 0)
        return QByteArray();
    QByteArray class_name = value.mid(separator + 1);
    if (class_name.endsWith('\0'))
        class_name.chop(1);
    return class_name;
}

uint32_t X11EventWindow::atom(const QByteArray& name)
{
    uint32_t result = internAtom(connection_->conn, name);
    schedulePending();
    return result;
}

void X11EventWindow::schedulePending()
{
    // Waiting for a reply may have moved events from the socket into xcb's queue, where the
    // socket notifier no longer sees them.
    QMetaObject::invokeMethod(notifier_.get(), [this]() { dispatchPending(); },
                              Qt::QueuedConnection);
}

bool X11EventWindow::sendClientMessage(uint32_t target, const QByteArray& type, uint32_t value)
{
    uint32_t type_atom = atom(type);
    if (type_atom == XCB_ATOM_NONE)
        return false;

    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof(event));
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = target;
    event.type = type_atom;
    event.data.data32[0] = value;

    // An empty mask delivers the event to the client that made |target|.
    xcb_void_cookie_t cookie =
        xcb_send_event_checked(connection_->conn, 0, target, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char*>(&event));
    xcb_generic_error_t* x_error = xcb_request_check(connection_->conn, cookie);
    schedulePending();
    if (x_error)
    {
        LOG(ERROR) << "SendEvent failed, X error" << x_error->error_code;
        std::free(x_error);
        return false;
    }
    return true;
}

void X11EventWindow::dispatchPending()
{
    xcb_connection_t* conn = connection_->conn;
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn))
    {
        uint32_t response_type = event->response_type & 0x7f;
        if (handler_)
            handler_(response_type, event);
        std::free(event);
    }

    if (xcb_connection_has_error(conn) && notifier_ && notifier_->isEnabled())
    {
        // A lost connection stays readable forever; stop watching it.
        LOG(ERROR) << "Connection to the X server lost";
        notifier_->setEnabled(false);
    }
}

} // namespace base::sys
