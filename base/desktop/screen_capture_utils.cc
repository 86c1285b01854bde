#include "base/desktop/screen_capture_utils.h"

#include "base/logging.h"
#include "base/sys/x11_display.h"

namespace base {

// static
bool ScreenCaptureUtils::screenList(sys::X11Display* display, ScreenCapturer::ScreenList* list)
{
    QList<sys::X11Display::Monitor> monitors;
    if (!display || !display->monitors(&monitors))
    {
        LOG(ERROR) << "EnumDisplaySettingsExW failed:"
                   << (display ? "the monitors of the X display could not be read (RandR)" : "no X display");
        return false;
    }

    for (const sys::X11Display::Monitor& monitor : std::as_const(monitors))
    {
        ScreenCapturer::Screen screen;
        screen.id = monitor.index;
        screen.title = monitor.name;
        screen.position = monitor.rect.topLeft();
        screen.resolution = monitor.rect.size();
        screen.dpi = sys::X11Display::dpiForMonitor(monitor);
        screen.is_primary = monitor.primary;
        list->screens.append(screen);
    }
    return true;
}

// static
QRect ScreenCaptureUtils::fullScreenRect(sys::X11Display* display)
{
    return display ? display->rootRect() : QRect();
}

// static
QRect ScreenCaptureUtils::screenRect(sys::X11Display* display, ScreenCapturer::ScreenId id,
                                     const QString& device_key)
{
    if (id == ScreenCapturer::kFullDesktopScreenId)
        return fullScreenRect(display);

    QList<sys::X11Display::Monitor> monitors;
    if (!display || !display->monitors(&monitors) || id < 0 || id >= monitors.size())
    {
        if (display)
            LOG(ERROR) << "EnumDisplayDevicesW failed:" << "screen" << id << "is not one of the" << monitors.size()
                       << "monitors of the X display";
        else
            LOG(ERROR) << "EnumDisplayDevicesW failed:" << "no X display";
        return QRect();
    }

    const sys::X11Display::Monitor& monitor = monitors.at(static_cast<qsizetype>(id));
    if (monitor.name != device_key)
    {
        LOG(ERROR) << "Invalid device key";
        return QRect();
    }
    return monitor.rect;
}

// static
QString ScreenCaptureUtils::deviceKey(sys::X11Display* display, ScreenCapturer::ScreenId id)
{
    QList<sys::X11Display::Monitor> monitors;
    if (!display || !display->monitors(&monitors) || id < 0 || id >= monitors.size())
        return QString();
    return monitors.at(static_cast<qsizetype>(id)).name;
}

// static
QPoint ScreenCaptureUtils::dpiForRect(sys::X11Display* display, const QRect& rect)
{
    QList<sys::X11Display::Monitor> monitors;
    if (!display || !display->monitors(&monitors))
        return QPoint(96, 96);

    // The monitor that shares the most area with |rect|, as "nearest" does for overlaps.
    const sys::X11Display::Monitor* best = nullptr;
    qint64 best_area = -1;
    for (const sys::X11Display::Monitor& monitor : std::as_const(monitors))
    {
        const QRect common = monitor.rect.intersected(rect);
        const qint64 area = static_cast<qint64>(common.width()) * common.height();
        if (area > best_area)
        {
            best_area = area;
            best = &monitor;
        }
    }
    return best ? sys::X11Display::dpiForMonitor(*best) : QPoint(96, 96);
}

} // namespace base
