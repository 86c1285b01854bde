#include "base/sys/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstring>
#include <optional>
#include <vector>

namespace base::sys {

namespace {

enum class Stage
{
    IDLE,
    TARGETS,   // waiting for the owner's list of targets
    DATA,      // waiting for the content
    INCR,      // receiving the content in pieces
};

} // namespace

struct X11Clipboard::Private
{
    Display* display = nullptr;
    Window window = 0;
    int fixes_event_base = 0;
    ContentCallback callback;

    Atom clipboard = 0;
    Atom targets = 0;
    Atom utf8_string = 0;
    Atom text_plain_utf8 = 0;
    Atom uri_list = 0;
    Atom incr = 0;
    Atom property = 0;

    // What we offer while we own the clipboard; none after clear().
    std::optional<QByteArray> owned_text;

    Stage stage = Stage::IDLE;
    Atom requested_target = 0;
    QByteArray incoming;

    ~Private()
    {
        if (!display)
            return;
        if (window)
            XDestroyWindow(display, window);
        XCloseDisplay(display);
    }

    // Reads and deletes our property; false when it is missing.
    bool readProperty(Atom* type, QByteArray* data)
    {
        data->clear();
        long offset = 0;
        for (;;)
        {
            Atom actual_type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long bytes_after = 0;
            unsigned char* value = nullptr;
            // 1 MiB per round trip (the length is in 32-bit units).
            if (XGetWindowProperty(display, window, property, offset, 0x40000, False,
                                   AnyPropertyType, &actual_type, &format, &items, &bytes_after,
                                   &value) != Success)
            {
                return false;
            }
            if (actual_type == None)
            {
                if (value)
                    XFree(value);
                return false;
            }
            *type = actual_type;
            // Xlib hands 32-bit items as longs.
            const size_t item_size = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
            if (format == 32)
            {
                for (unsigned long i = 0; i < items; ++i)
                {
                    const uint32_t v = static_cast<uint32_t>(reinterpret_cast<long*>(value)[i]);
                    data->append(reinterpret_cast<const char*>(&v), 4);
                }
            }
            else if (value && item_size)
            {
                data->append(reinterpret_cast<const char*>(value),
                             static_cast<qsizetype>(items * item_size));
            }
            if (value)
                XFree(value);
            if (!bytes_after)
                break;
            offset += static_cast<long>(format == 32 ? items : items * item_size / 4);
        }
        XDeleteProperty(display, window, property);
        return true;
    }

    void request(Atom target, Stage next)
    {
        requested_target = target;
        stage = next;
        XConvertSelection(display, clipboard, target, property, window, CurrentTime);
        XFlush(display);
    }

    void deliver(const QByteArray& data)
    {
        stage = Stage::IDLE;
        if (!callback)
            return;
        callback(requested_target == uri_list ? Kind::URI_LIST : Kind::TEXT, data);
    }

    void onOwnerChanged(Window owner)
    {
        if (owner == None && stage != Stage::IDLE)
        {
            // The owner we were asking went away without an answer: nothing is left to paste.
            requested_target = utf8_string;
            deliver(QByteArray());
            return;
        }
        if (owner == window || owner == None)
            return;
        incoming.clear();
        request(targets, Stage::TARGETS);
    }

    void onSelectionNotify(const XSelectionEvent& event)
    {
        // A reply to an earlier request (the owner changed again meanwhile) is not the answer
        // we wait for: a list of targets must never be read as the text.
        if (event.selection != clipboard || stage == Stage::IDLE ||
            event.target != requested_target)
            return;
        if (event.property == None)
        {
            if (stage == Stage::TARGETS)
            {
                // The owner refused to name its targets or was gone before it could answer
                // (a program that clears the clipboard and quits): nothing is left to paste.
                requested_target = utf8_string;
                deliver(QByteArray());
                return;
            }
            stage = Stage::IDLE;
            return;
        }

        Atom type = None;
        QByteArray data;
        if (!readProperty(&type, &data))
        {
            stage = Stage::IDLE;
            return;
        }

        if (stage == Stage::TARGETS)
        {
            bool has_uri_list = false;
            bool has_utf8 = false;
            for (qsizetype i = 0; i + 4 <= data.size(); i += 4)
            {
                uint32_t atom = 0;
                memcpy(&atom, data.constData() + i, 4);
                has_uri_list = has_uri_list || atom == uri_list;
                has_utf8 = has_utf8 || atom == utf8_string;
            }
            if (has_uri_list)
                request(uri_list, Stage::DATA);
            else if (has_utf8)
                request(utf8_string, Stage::DATA);
            else
            {
                // Nothing readable on offer: the clipboard counts as empty.
                requested_target = utf8_string;
                deliver(QByteArray());
            }
            return;
        }

        if (type == incr)
        {
            // The owner sends the content in pieces, each after we deleted the last one.
            incoming.clear();
            stage = Stage::INCR;
            return;
        }
        deliver(data);
    }

    void onPropertyNotify(const XPropertyEvent& event)
    {
        if (stage != Stage::INCR || event.atom != property || event.state != PropertyNewValue)
            return;
        Atom type = None;
        QByteArray piece;
        if (!readProperty(&type, &piece))
            return;
        if (piece.isEmpty())
            deliver(incoming);
        else
            incoming.append(piece);
    }

    void onSelectionRequest(const XSelectionRequestEvent& request)
    {
        XSelectionEvent reply = {};
        reply.type = SelectionNotify;
        reply.display = request.display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // Obsolete clients leave the property None: they mean the target's name.
        reply.property = request.property != None ? request.property : request.target;

        const bool text_target = request.target == utf8_string || request.target == XA_STRING ||
                                 request.target == text_plain_utf8;
        if (request.selection != clipboard)
        {
            reply.property = None;
        }
        else if (request.target == targets)
        {
            std::vector<Atom> offered = {targets};
            if (owned_text)
                offered.insert(offered.end(), {utf8_string, XA_STRING, text_plain_utf8});
            XChangeProperty(display, request.requestor, reply.property, XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<unsigned char*>(offered.data()),
                            static_cast<int>(offered.size()));
        }
        else if (text_target && owned_text)
        {
            XChangeProperty(display, request.requestor, reply.property, request.target, 8,
                            PropModeReplace,
                            reinterpret_cast<const unsigned char*>(owned_text->constData()),
                            static_cast<int>(owned_text->size()));
        }
        else
        {
            reply.property = None;
        }

        XSendEvent(display, request.requestor, False, NoEventMask,
                   reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
    }
};

X11Clipboard::X11Clipboard(std::unique_ptr<Private> d)
    : d_(std::move(d))
{
    // Nothing else.
}

X11Clipboard::~X11Clipboard() = default;

// static
std::unique_ptr<X11Clipboard> X11Clipboard::open(const QString& display_name,
                                                 ContentCallback callback)
{
    const QByteArray name = display_name.toLocal8Bit();
    Display* display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!display)
        return nullptr;

    auto d = std::make_unique<Private>();
    d->display = display;
    d->callback = std::move(callback);

    int error_base = 0;
    if (!XFixesQueryExtension(display, &d->fixes_event_base, &error_base))
        return nullptr;

    d->clipboard = XInternAtom(display, "CLIPBOARD", False);
    d->targets = XInternAtom(display, "TARGETS", False);
    d->utf8_string = XInternAtom(display, "UTF8_STRING", False);
    d->text_plain_utf8 = XInternAtom(display, "text/plain;charset=utf-8", False);
    d->uri_list = XInternAtom(display, "text/uri-list", False);
    d->incr = XInternAtom(display, "INCR", False);
    d->property = XInternAtom(display, "KELTO_CLIPBOARD", False);

    d->window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, d->window, PropertyChangeMask);
    // Also told when an owner's window or connection goes away: an owner that vanishes while
    // we wait for its answer never answers.
    XFixesSelectSelectionInput(display, d->window, d->clipboard,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XFlush(display);

    return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(d)));
}

int X11Clipboard::fd() const
{
    return ConnectionNumber(d_->display);
}

void X11Clipboard::processEvents()
{
    // XPending also counts events that earlier round trips already read from the socket.
    while (XPending(d_->display))
    {
        XEvent event;
        XNextEvent(d_->display, &event);

        if (event.type == d_->fixes_event_base + XFixesSelectionNotify)
        {
            const auto& fixes = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            if (fixes.selection == d_->clipboard)
            {
                const bool owner_gone = fixes.subtype == XFixesSelectionWindowDestroyNotify ||
                                        fixes.subtype == XFixesSelectionClientCloseNotify;
                d_->onOwnerChanged(owner_gone ? None : fixes.owner);
            }
            continue;
        }

        switch (event.type)
        {
            case SelectionNotify:
                d_->onSelectionNotify(event.xselection);
                break;
            case SelectionRequest:
                d_->onSelectionRequest(event.xselectionrequest);
                break;
            case SelectionClear:
                d_->owned_text.reset();
                break;
            case PropertyNotify:
                d_->onPropertyNotify(event.xproperty);
                break;
            default:
                break;
        }
    }
}

bool X11Clipboard::setText(const QByteArray& utf8_text)
{
    d_->owned_text = utf8_text;
    XSetSelectionOwner(d_->display, d_->clipboard, d_->window, CurrentTime);
    const bool owned = XGetSelectionOwner(d_->display, d_->clipboard) == d_->window;
    XFlush(d_->display);
    return owned;
}

bool X11Clipboard::clear()
{
    d_->owned_text.reset();
    XSetSelectionOwner(d_->display, d_->clipboard, d_->window, CurrentTime);
    const bool owned = XGetSelectionOwner(d_->display, d_->clipboard) == d_->window;
    XFlush(d_->display);
    return owned;
}

} // namespace base::sys
