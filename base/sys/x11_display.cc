#include "base/sys/x11_display.h"

#include <QFile>

#include <X11/Xlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <xcb/shm.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace base::sys {

namespace {

std::atomic<uint32_t> g_disabled_extensions{0};
std::atomic<int> g_failing_blits{0};

bool consumeFailingBlit()
{
    int count = g_failing_blits.load();
    while (count > 0)
    {
        if (g_failing_blits.compare_exchange_weak(count, count - 1))
            return true;
    }
    return false;
}
std::once_flag g_init_once;

// Xlib's default handler ends the process on any protocol error; ours records it instead so the
// call that caused it can fail.
thread_local int t_last_error = 0;

int errorHandler(Display* /* display */, XErrorEvent* event)
{
    t_last_error = event->error_code ? event->error_code : 1;
    return 0;
}

void initXlib()
{
    std::call_once(g_init_once, []()
    {
        XInitThreads();
        XSetErrorHandler(&errorHandler);
    });
}

class ErrorTrap
{
public:
    explicit ErrorTrap(Display* display) : display_(display) { t_last_error = 0; }
    // Waits for the server and tells whether an error arrived since construction.
    bool failed()
    {
        XSync(display_, False);
        return t_last_error != 0;
    }

private:
    Display* display_;
};

QPoint dpiFromMillimetres(int pixels_x, int mm_x, int pixels_y, int mm_y)
{
    if (mm_x <= 0 || mm_y <= 0)
        return QPoint(96, 96);
    return QPoint(static_cast<int>(std::lround(pixels_x * 25.4 / mm_x)),
                  static_cast<int>(std::lround(pixels_y * 25.4 / mm_y)));
}

double refreshRate(const XRRModeInfo& mode)
{
    if (!mode.hTotal || !mode.vTotal)
        return 0.0;
    return static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * mode.vTotal);
}

} // namespace

struct X11Display::Private
{
    Display* display = nullptr;
    xcb_connection_t* connection = nullptr;
    Window root = 0;
    int screen = 0;
    Damage damage = 0;
    int damage_event_base = 0;

    // Whether MIT-SHM can place pixmaps in shared memory (ZPixmap layout).
    bool shared_pixmaps = false;
    // Copies into pixmaps: children included, no expose events.
    GC copy_gc = nullptr;

    // Scratch segment for blits into private memory.
    int scratch_fd = -1;
    void* scratch_data = nullptr;
    size_t scratch_size = 0;
    uint32_t scratch_segment = 0;
};

X11Display::X11Display(std::unique_ptr<Private> d)
    : d_(std::move(d))
{
    // Nothing else.
}

X11Display::~X11Display()
{
    if (d_->scratch_segment)
        detachSharedMemory(d_->scratch_segment);
    if (d_->scratch_data)
        munmap(d_->scratch_data, d_->scratch_size);
    if (d_->scratch_fd != -1)
        close(d_->scratch_fd);
    if (d_->damage)
        XDamageDestroy(d_->display, d_->damage);
    if (d_->copy_gc)
        XFreeGC(d_->display, d_->copy_gc);
    XCloseDisplay(d_->display);
}

// static
std::unique_ptr<X11Display> X11Display::open(const QString& name)
{
    initXlib();

    const QByteArray native = name.toLocal8Bit();
    Display* display = XOpenDisplay(native.isEmpty() ? nullptr : native.constData());
    if (!display)
        return nullptr;

    auto d = std::make_unique<Private>();
    d->display = display;
    d->connection = XGetXCBConnection(display);
    d->screen = DefaultScreen(display);
    d->root = RootWindow(display, d->screen);

    // Capture hands out 32-bit pixels; other depths would need conversion nobody asks for.
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    const int depth = DefaultDepth(display, d->screen);
    bool is_32bpp = false;
    for (int i = 0; i < count; ++i)
    {
        if (formats[i].depth == depth)
            is_32bpp = (formats[i].bits_per_pixel == 32);
    }
    if (formats)
        XFree(formats);
    if (!is_32bpp || (depth != 24 && depth != 32))
    {
        XCloseDisplay(display);
        return nullptr;
    }

    uint32_t extensions = 0;

    xcb_shm_query_version_reply_t* shm_version =
        xcb_shm_query_version_reply(d->connection, xcb_shm_query_version(d->connection), nullptr);
    if (shm_version)
    {
        // Descriptor passing arrived with version 1.2.
        if (shm_version->major_version > 1 ||
            (shm_version->major_version == 1 && shm_version->minor_version >= 2))
        {
            extensions |= EXTENSION_SHM;
            d->shared_pixmaps = shm_version->shared_pixmaps &&
                                shm_version->pixmap_format == XCB_IMAGE_FORMAT_Z_PIXMAP;
        }
        free(shm_version);
    }

    int event_base = 0;
    int error_base = 0;
    if (XDamageQueryExtension(display, &event_base, &error_base))
    {
        extensions |= EXTENSION_DAMAGE;
        d->damage_event_base = event_base;
    }
    int major = 0;
    int minor = 0;
    if (XFixesQueryExtension(display, &event_base, &error_base) &&
        XFixesQueryVersion(display, &major, &minor) && major >= 2)
    {
        extensions |= EXTENSION_FIXES;
    }
    if (XRRQueryExtension(display, &event_base, &error_base) &&
        XRRQueryVersion(display, &major, &minor) && (major > 1 || minor >= 5))
    {
        extensions |= EXTENSION_RANDR;
    }

    extensions &= ~g_disabled_extensions.load();

    std::unique_ptr<X11Display> result(new X11Display(std::move(d)));
    result->extensions_ = extensions;
    return result;
}

// static
void X11Display::setDisabledExtensionsForTesting(uint32_t mask)
{
    g_disabled_extensions.store(mask);
}

// static
void X11Display::setFailingBlitsForTesting(int count)
{
    g_failing_blits.store(count);
}

QRect X11Display::rootRect()
{
    Window root;
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    if (!XGetGeometry(d_->display, d_->root, &root, &x, &y, &width, &height, &border, &depth))
        return QRect();
    return QRect(0, 0, static_cast<int>(width), static_cast<int>(height));
}

QPoint X11Display::screenDpi()
{
    const QRect root = rootRect();
    // The size in millimetres follows RandR changes only through the screen structure, which
    // Xlib refreshes on ConfigureNotify; the ratio is what matters here.
    return dpiFromMillimetres(DisplayWidth(d_->display, d_->screen),
                              DisplayWidthMM(d_->display, d_->screen),
                              root.height() > 0 ? DisplayHeight(d_->display, d_->screen) : 0,
                              DisplayHeightMM(d_->display, d_->screen));
}

bool X11Display::monitors(QList<Monitor>* monitors)
{
    monitors->clear();

    if (hasExtension(EXTENSION_RANDR))
    {
        int count = 0;
        XRRMonitorInfo* info = XRRGetMonitors(d_->display, d_->root, True, &count);
        for (int i = 0; i < count; ++i)
        {
            Monitor monitor;
            monitor.index = i;
            if (char* name = XGetAtomName(d_->display, info[i].name))
            {
                monitor.name = QString::fromLocal8Bit(name);
                XFree(name);
            }
            monitor.rect = QRect(info[i].x, info[i].y, info[i].width, info[i].height);
            monitor.width_mm = info[i].mwidth;
            monitor.height_mm = info[i].mheight;
            monitor.primary = info[i].primary != 0;
            monitors->append(monitor);
        }
        if (info)
            XRRFreeMonitors(info);
    }

    if (monitors->isEmpty())
    {
        Monitor monitor;
        monitor.name = QStringLiteral("screen");
        monitor.rect = rootRect();
        monitor.width_mm = DisplayWidthMM(d_->display, d_->screen);
        monitor.height_mm = DisplayHeightMM(d_->display, d_->screen);
        monitor.primary = true;
        if (monitor.rect.isEmpty())
            return false;
        monitors->append(monitor);
    }
    return true;
}

// static
QPoint X11Display::dpiForMonitor(const Monitor& monitor)
{
    return dpiFromMillimetres(monitor.rect.width(), monitor.width_mm,
                              monitor.rect.height(), monitor.height_mm);
}

bool X11Display::blit(const QRect& rect, uint8_t* dest, int dest_stride)
{
    if (rect.isEmpty() || !rootRect().contains(rect) || consumeFailingBlit())
        return false;

    if (hasExtension(EXTENSION_SHM) && blitShm(rect, dest, dest_stride))
        return true;
    return blitPlain(rect, dest, dest_stride);
}

bool X11Display::ensureScratch(size_t size)
{
    if (d_->scratch_segment && d_->scratch_size >= size)
        return true;

    if (d_->scratch_segment)
        detachSharedMemory(d_->scratch_segment);
    if (d_->scratch_data)
        munmap(d_->scratch_data, d_->scratch_size);
    if (d_->scratch_fd != -1)
        close(d_->scratch_fd);
    d_->scratch_segment = 0;
    d_->scratch_data = nullptr;
    d_->scratch_fd = -1;
    d_->scratch_size = 0;

    // Sized for the whole root window, so region blits rarely regrow it.
    const QRect root = rootRect();
    size = std::max(size, static_cast<size_t>(root.width()) * root.height() * 4);

    int fd = memfd_create("kelto-x11-scratch", MFD_CLOEXEC);
    if (fd == -1)
        return false;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0)
    {
        close(fd);
        return false;
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED)
    {
        close(fd);
        return false;
    }

    const uint32_t segment = attachSharedMemory(fd, size);
    if (!segment)
    {
        munmap(data, size);
        close(fd);
        return false;
    }

    d_->scratch_fd = fd;
    d_->scratch_data = data;
    d_->scratch_size = size;
    d_->scratch_segment = segment;
    return true;
}

bool X11Display::blitShm(const QRect& rect, uint8_t* dest, int dest_stride)
{
    const size_t row_bytes = static_cast<size_t>(rect.width()) * 4;
    if (!ensureScratch(row_bytes * static_cast<size_t>(rect.height())))
        return false;
    if (!blitToSharedMemory(d_->scratch_segment, 0, rect))
        return false;

    const uint8_t* src = static_cast<const uint8_t*>(d_->scratch_data);
    for (int y = 0; y < rect.height(); ++y)
    {
        memcpy(dest, src, row_bytes);
        src += row_bytes;
        dest += dest_stride;
    }
    return true;
}

bool X11Display::blitPlain(const QRect& rect, uint8_t* dest, int dest_stride)
{
    ErrorTrap trap(d_->display);
    XImage* image = XGetImage(d_->display, d_->root, rect.x(), rect.y(),
                              static_cast<unsigned>(rect.width()),
                              static_cast<unsigned>(rect.height()), AllPlanes, ZPixmap);
    if (trap.failed() || !image)
    {
        if (image)
            XDestroyImage(image);
        return false;
    }

    bool result = false;
    if (image->bits_per_pixel == 32 && image->width == rect.width() &&
        image->height == rect.height())
    {
        const size_t row_bytes = static_cast<size_t>(rect.width()) * 4;
        const uint8_t* src = reinterpret_cast<const uint8_t*>(image->data);
        for (int y = 0; y < rect.height(); ++y)
        {
            memcpy(dest, src, row_bytes);
            src += image->bytes_per_line;
            dest += dest_stride;
        }
        result = true;
    }
    XDestroyImage(image);
    return result;
}

uint32_t X11Display::attachSharedMemory(int fd, size_t size)
{
    if (!hasExtension(EXTENSION_SHM) || fd < 0 || size == 0)
        return 0;

    // xcb sends the descriptor and closes it: it gets its own copy.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy == -1)
        return 0;

    const uint32_t segment = xcb_generate_id(d_->connection);
    xcb_void_cookie_t cookie = xcb_shm_attach_fd_checked(d_->connection, segment, copy, 0);
    xcb_generic_error_t* error = xcb_request_check(d_->connection, cookie);
    if (error)
    {
        free(error);
        return 0;
    }
    return segment;
}

void X11Display::detachSharedMemory(uint32_t segment)
{
    if (!segment)
        return;
    xcb_shm_detach(d_->connection, segment);
    xcb_flush(d_->connection);
}

bool X11Display::blitToSharedMemory(uint32_t segment, size_t offset, const QRect& rect)
{
    if (!segment || rect.isEmpty() || offset > UINT32_MAX || consumeFailingBlit())
        return false;

    xcb_shm_get_image_cookie_t cookie = xcb_shm_get_image(
        d_->connection, static_cast<xcb_drawable_t>(d_->root),
        static_cast<int16_t>(rect.x()), static_cast<int16_t>(rect.y()),
        static_cast<uint16_t>(rect.width()), static_cast<uint16_t>(rect.height()),
        ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, static_cast<uint32_t>(offset));

    xcb_generic_error_t* error = nullptr;
    xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(d_->connection, cookie, &error);
    const bool ok = reply && !error &&
                    reply->size == static_cast<uint32_t>(rect.width()) * rect.height() * 4;
    free(reply);
    free(error);
    return ok;
}

uint32_t X11Display::createSharedPixmap(uint32_t segment, const QSize& size)
{
    if (!segment || !d_->shared_pixmaps || !hasExtension(EXTENSION_SHM) || size.isEmpty() ||
        size.width() > UINT16_MAX || size.height() > UINT16_MAX)
    {
        return 0;
    }

    const uint32_t pixmap = xcb_generate_id(d_->connection);
    xcb_void_cookie_t cookie = xcb_shm_create_pixmap_checked(
        d_->connection, pixmap, static_cast<xcb_drawable_t>(d_->root),
        static_cast<uint16_t>(size.width()), static_cast<uint16_t>(size.height()),
        static_cast<uint8_t>(DefaultDepth(d_->display, d_->screen)), segment, 0);
    xcb_generic_error_t* error = xcb_request_check(d_->connection, cookie);
    if (error)
    {
        free(error);
        return 0;
    }
    return pixmap;
}

void X11Display::freePixmap(uint32_t pixmap)
{
    if (!pixmap)
        return;
    xcb_free_pixmap(d_->connection, pixmap);
    xcb_flush(d_->connection);
}

bool X11Display::copyToPixmap(uint32_t pixmap, const QRegion& region, const QPoint& pixmap_origin)
{
    if (!pixmap || consumeFailingBlit())
        return false;
    if (region.isEmpty())
        return true;

    if (!d_->copy_gc)
    {
        XGCValues values;
        values.subwindow_mode = IncludeInferiors;
        values.graphics_exposures = False;
        d_->copy_gc = XCreateGC(d_->display, d_->root, GCSubwindowMode | GCGraphicsExposures, &values);
        if (!d_->copy_gc)
            return false;
    }

    ErrorTrap trap(d_->display);
    for (const QRect& rect : region)
    {
        XCopyArea(d_->display, d_->root, pixmap, d_->copy_gc, rect.x(), rect.y(),
                  static_cast<unsigned>(rect.width()), static_cast<unsigned>(rect.height()),
                  rect.x() - pixmap_origin.x(), rect.y() - pixmap_origin.y());
    }
    // The round trip also means the server has finished writing into the memory.
    return !trap.failed();
}

bool X11Display::wakeScreenSaver()
{
    int event_base = 0;
    int error_base = 0;
    if (!XScreenSaverQueryExtension(d_->display, &event_base, &error_base))
        return false;

    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info)
        return false;
    const bool showing = XScreenSaverQueryInfo(d_->display, d_->root, info) && info->state == ScreenSaverOn;
    XFree(info);
    if (!showing)
        return false;

    XResetScreenSaver(d_->display);
    int dpms_event_base = 0;
    int dpms_error_base = 0;
    if (DPMSQueryExtension(d_->display, &dpms_event_base, &dpms_error_base) && DPMSCapable(d_->display))
        DPMSForceLevel(d_->display, DPMSModeOn);
    XSync(d_->display, False);
    return true;
}

void X11Display::activateScreenSaverForTesting()
{
    XForceScreenSaver(d_->display, ScreenSaverActive);
    XSync(d_->display, False);
}

bool X11Display::isScreenSaverOnForTesting()
{
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info)
        return false;
    const bool on = XScreenSaverQueryInfo(d_->display, d_->root, info) && info->state == ScreenSaverOn;
    XFree(info);
    return on;
}

bool X11Display::startDamage()
{
    if (!hasExtension(EXTENSION_DAMAGE) || !hasExtension(EXTENSION_FIXES))
        return false;
    if (d_->damage)
        return true;

    ErrorTrap trap(d_->display);
    d_->damage = XDamageCreate(d_->display, d_->root, XDamageReportNonEmpty);
    if (trap.failed())
    {
        d_->damage = 0;
        return false;
    }
    return d_->damage != 0;
}

bool X11Display::takeDamage(QRegion* region)
{
    region->setRects(nullptr, 0);
    if (!d_->damage)
        return false;

    // The damage events only say "something changed"; the region below says what.
    while (XPending(d_->display) > 0)
    {
        XEvent event;
        XNextEvent(d_->display, &event);
    }

    XserverRegion parts = XFixesCreateRegion(d_->display, nullptr, 0);
    XDamageSubtract(d_->display, d_->damage, None, parts);

    int count = 0;
    XRectangle* rects = XFixesFetchRegion(d_->display, parts, &count);
    QList<QRect> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i)
        list.append(QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height));
    if (rects)
        XFree(rects);
    XFixesDestroyRegion(d_->display, parts);

    region->setRects(list.constData(), static_cast<int>(list.size()));
    return true;
}

int X11Display::damageDescriptor() const
{
    return d_->damage ? ConnectionNumber(d_->display) : -1;
}

bool X11Display::takeDamageNotice()
{
    if (!d_->damage)
        return false;

    // Notices may already wait in the queue, read along with the replies of earlier requests;
    // the rest is read from the connection without blocking. Every event goes, as in
    // takeDamage(): one left in the queue would keep the next read from emptying the
    // connection, and a watcher of the descriptor would be woken again and again.
    bool noticed = false;
    while (XEventsQueued(d_->display, QueuedAfterReading) > 0)
    {
        XEvent event;
        XNextEvent(d_->display, &event);
        if (event.type == d_->damage_event_base + XDamageNotify)
            noticed = true;
    }
    return noticed;
}

bool X11Display::cursorImage(CursorImage* image)
{
    if (!hasExtension(EXTENSION_FIXES))
        return false;

    XFixesCursorImage* cursor = XFixesGetCursorImage(d_->display);
    if (!cursor)
        return false;

    const int width = cursor->width;
    const int height = cursor->height;
    image->size = QSize(width, height);
    image->hotspot = QPoint(cursor->xhot, cursor->yhot);
    image->serial = cursor->cursor_serial;
    image->pixels.resize(static_cast<qsizetype>(width) * height * 4);

    // The pixels arrive as longs holding 32-bit premultiplied ARGB each.
    uint32_t* dest = reinterpret_cast<uint32_t*>(image->pixels.data());
    for (int i = 0; i < width * height; ++i)
        dest[i] = static_cast<uint32_t>(cursor->pixels[i]);

    XFree(cursor);
    return width > 0 && height > 0;
}

bool X11Display::pointerPosition(QPoint* position)
{
    Window root;
    Window child;
    int root_x = 0;
    int root_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(d_->display, d_->root, &root, &child, &root_x, &root_y,
                       &window_x, &window_y, &mask))
    {
        return false;
    }
    *position = QPoint(root_x, root_y);
    return true;
}

namespace {

struct OutputState
{
    XRRScreenResources* resources = nullptr;
    XRROutputInfo* output = nullptr;
    RROutput output_id = 0;
    XRRCrtcInfo* crtc = nullptr;

    ~OutputState()
    {
        if (crtc)
            XRRFreeCrtcInfo(crtc);
        if (output)
            XRRFreeOutputInfo(output);
        if (resources)
            XRRFreeScreenResources(resources);
    }
};

bool findOutput(Display* display, Window root, const QString& name, OutputState* state)
{
    state->resources = XRRGetScreenResourcesCurrent(display, root);
    if (!state->resources)
        return false;

    for (int i = 0; i < state->resources->noutput; ++i)
    {
        XRROutputInfo* info = XRRGetOutputInfo(display, state->resources, state->resources->outputs[i]);
        if (!info)
            continue;
        if (QString::fromLocal8Bit(info->name, info->nameLen) == name ||
            (name.isEmpty() && info->crtc))
        {
            state->output = info;
            state->output_id = state->resources->outputs[i];
            if (info->crtc)
                state->crtc = XRRGetCrtcInfo(display, state->resources, info->crtc);
            return true;
        }
        XRRFreeOutputInfo(info);
    }
    return false;
}

const XRRModeInfo* modeInfo(const XRRScreenResources* resources, RRMode id)
{
    for (int i = 0; i < resources->nmode; ++i)
    {
        if (resources->modes[i].id == id)
            return &resources->modes[i];
    }
    return nullptr;
}

// Per size, the mode with the current refresh rate wins; otherwise the later listed one.
std::map<std::pair<int, int>, RRMode> modesBySize(const OutputState& state)
{
    const XRRModeInfo* current = state.crtc ? modeInfo(state.resources, state.crtc->mode) : nullptr;
    const double current_rate = current ? refreshRate(*current) : 0.0;

    std::map<std::pair<int, int>, RRMode> modes;
    for (int i = 0; i < state.output->nmode; ++i)
    {
        const XRRModeInfo* mode = modeInfo(state.resources, state.output->modes[i]);
        if (!mode || !mode->width || !mode->height)
            continue;

        const std::pair<int, int> key(static_cast<int>(mode->width), static_cast<int>(mode->height));
        auto it = modes.find(key);
        if (it != modes.end())
        {
            const XRRModeInfo* stored = modeInfo(state.resources, it->second);
            if (stored && std::abs(refreshRate(*stored) - current_rate) < 0.01 &&
                std::abs(refreshRate(*mode) - current_rate) >= 0.01)
            {
                continue;
            }
        }
        modes[key] = mode->id;
    }
    return modes;
}

} // namespace

bool X11Display::outputModes(const QString& output_name, QList<QSize>* sizes, QSize* current)
{
    sizes->clear();
    if (!hasExtension(EXTENSION_RANDR))
        return false;

    OutputState state;
    if (!findOutput(d_->display, d_->root, output_name, &state))
        return false;

    if (state.crtc)
        *current = QSize(static_cast<int>(state.crtc->width), static_cast<int>(state.crtc->height));

    for (const auto& [size, mode] : modesBySize(state))
        sizes->append(QSize(size.first, size.second));
    return true;
}

bool X11Display::setOutputMode(const QString& output_name, const QSize& size)
{
    if (!hasExtension(EXTENSION_RANDR))
        return false;

    OutputState state;
    if (!findOutput(d_->display, d_->root, output_name, &state) || !state.crtc)
        return false;

    const auto modes = modesBySize(state);
    auto it = modes.find({size.width(), size.height()});
    if (it == modes.end())
        return false;

    // The screen must hold every CRTC: the changed one at its new size and the others as they are.
    int screen_width = state.crtc->x + size.width();
    int screen_height = state.crtc->y + size.height();
    for (int i = 0; i < state.resources->ncrtc; ++i)
    {
        if (state.resources->crtcs[i] == state.output->crtc)
            continue;
        XRRCrtcInfo* other = XRRGetCrtcInfo(d_->display, state.resources, state.resources->crtcs[i]);
        if (!other)
            continue;
        if (other->mode)
        {
            screen_width = std::max(screen_width, other->x + static_cast<int>(other->width));
            screen_height = std::max(screen_height, other->y + static_cast<int>(other->height));
        }
        XRRFreeCrtcInfo(other);
    }

    const QPoint dpi = screenDpi();
    const int width_mm = static_cast<int>(std::lround(screen_width * 25.4 / std::max(1, dpi.x())));
    const int height_mm = static_cast<int>(std::lround(screen_height * 25.4 / std::max(1, dpi.y())));
    const QRect old_root = rootRect();
    const bool grows = screen_width > old_root.width() || screen_height > old_root.height();

    ErrorTrap trap(d_->display);
    XGrabServer(d_->display);
    if (grows)
        XRRSetScreenSize(d_->display, d_->root, screen_width, screen_height, width_mm, height_mm);

    RROutput output = state.output_id;
    const Status status = XRRSetCrtcConfig(d_->display, state.resources, state.output->crtc,
                                           CurrentTime, state.crtc->x, state.crtc->y, it->second,
                                           state.crtc->rotation, &output, 1);
    if (status == RRSetConfigSuccess && !grows)
        XRRSetScreenSize(d_->display, d_->root, screen_width, screen_height, width_mm, height_mm);
    XUngrabServer(d_->display);

    return !trap.failed() && status == RRSetConfigSuccess;
}

bool X11Display::addOutputModeForTesting(const QString& output_name, const QSize& size)
{
    OutputState state;
    if (!hasExtension(EXTENSION_RANDR) || !findOutput(d_->display, d_->root, output_name, &state))
        return false;

    const QByteArray name = QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height());
    XRRModeInfo* info = XRRAllocModeInfo(name.constData(), static_cast<int>(name.size()));
    info->width = static_cast<unsigned>(size.width());
    info->height = static_cast<unsigned>(size.height());
    info->hTotal = info->width;
    info->vTotal = info->height;
    info->hSyncStart = info->hSyncEnd = info->width;
    info->vSyncStart = info->vSyncEnd = info->height;
    info->dotClock = static_cast<unsigned long>(info->hTotal) * info->vTotal * 60;

    ErrorTrap trap(d_->display);
    const RRMode mode = XRRCreateMode(d_->display, d_->root, info);
    XRRFreeModeInfo(info);
    if (mode)
        XRRAddOutputMode(d_->display, state.output_id, mode);
    return !trap.failed() && mode != 0;
}

void X11Display::setRootBackgroundBlack()
{
    XSetWindowBackground(d_->display, d_->root, BlackPixel(d_->display, d_->screen));
    XClearWindow(d_->display, d_->root);
    XFlush(d_->display);
}

void X11Display::restoreRootBackground()
{
    XSetWindowBackgroundPixmap(d_->display, d_->root, None);
    XClearWindow(d_->display, d_->root);
    XFlush(d_->display);
}

void X11Display::fillRectForTesting(const QRect& rect, uint32_t rgb)
{
    GC gc = XCreateGC(d_->display, d_->root, 0, nullptr);
    XSetForeground(d_->display, gc, rgb);
    XSetSubwindowMode(d_->display, gc, IncludeInferiors);
    XFillRectangle(d_->display, d_->root, gc, rect.x(), rect.y(),
                   static_cast<unsigned>(rect.width()), static_cast<unsigned>(rect.height()));
    XFreeGC(d_->display, gc);
    XSync(d_->display, False);
}

void X11Display::putPixelsForTesting(const QPoint& pos, const uint32_t* pixels, int width,
                                     int height, int stride)
{
    const int screen = DefaultScreen(d_->display);
    XImage* image = XCreateImage(d_->display, DefaultVisual(d_->display, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(const_cast<uint32_t*>(pixels)),
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 32,
                                 stride);
    if (!image)
        return;
    GC gc = XCreateGC(d_->display, d_->root, 0, nullptr);
    XSetSubwindowMode(d_->display, gc, IncludeInferiors);
    XPutImage(d_->display, d_->root, gc, image, 0, 0, pos.x(), pos.y(),
              static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFreeGC(d_->display, gc);
    // The pixels belong to the caller.
    image->data = nullptr;
    XDestroyImage(image);
    XSync(d_->display, False);
}

void X11Display::setRootCursorForTesting(unsigned int shape)
{
    Cursor cursor = XCreateFontCursor(d_->display, shape);
    XDefineCursor(d_->display, d_->root, cursor);
    XFreeCursor(d_->display, cursor);
    XSync(d_->display, False);
}

void X11Display::warpPointerForTesting(const QPoint& position)
{
    XWarpPointer(d_->display, None, d_->root, 0, 0, 0, 0, position.x(), position.y());
    XSync(d_->display, False);
}

void X11Display::sync()
{
    XSync(d_->display, False);
}

} // namespace base::sys
