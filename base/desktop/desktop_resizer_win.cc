#include "base/desktop/desktop_resizer_win.h"

#include "base/logging.h"
#include "base/sys/x11_display.h"

namespace base {

DesktopResizerWin::DesktopResizerWin(const QString& display_name)
    : display_(sys::X11Display::open(display_name))
{
    QList<sys::X11Display::Monitor> monitors;
    if (!display_ || !display_->monitors(&monitors))
    {
        LOG(ERROR) << "ScreenCaptureUtils::screenList failed";
        return;
    }

    for (const sys::X11Display::Monitor& monitor : std::as_const(monitors))
    {
        Screen screen;
        screen.id = monitor.index;
        screen.name = monitor.name;

        QSize current;
        if (!display_->outputModes(monitor.name, &screen.modes, &current))
        {
            LOG(ERROR) << "EnumDisplaySettingsExW failed:" << "no modes of output" << monitor.name << "(RandR)";
            screen.name.clear();
        }
        else
        {
            screen.current_resolution = current;
            screen.initial_resolution = current;
        }
        screens_.emplace(screen.id, std::move(screen));
    }
}

DesktopResizerWin::~DesktopResizerWin()
{
    restoreResolutions();
}

QList<QSize> DesktopResizerWin::supportedResolutions(ScreenCapturer::ScreenId screen_id)
{
    auto it = screens_.find(screen_id);
    if (it == screens_.end())
    {
        LOG(ERROR) << "Specified screen not found:" << screen_id;
        return {};
    }
    return it->second.modes;
}

bool DesktopResizerWin::setResolution(ScreenCapturer::ScreenId screen_id, const QSize& resolution)
{
    auto it = screens_.find(screen_id);
    if (it == screens_.end())
    {
        LOG(ERROR) << "Specified screen not found:" << screen_id;
        return false;
    }

    Screen& screen = it->second;
    if (resolution == screen.current_resolution)
    {
        LOG(INFO) << "Screen #" << screen_id << "already has specified resolution (" << resolution << ")";
        return false;
    }

    if (!screen.modes.contains(resolution))
    {
        LOG(ERROR) << "Specified mode" << resolution << "for screen" << screen_id << "not found";
        return false;
    }

    if (!display_->setOutputMode(screen.name, resolution))
    {
        LOG(ERROR) << "ChangeDisplaySettingsW failed:" << screen.name << resolution;
        return false;
    }

    screen.current_resolution = resolution;
    return true;
}

void DesktopResizerWin::restoreResolution(ScreenCapturer::ScreenId screen_id)
{
    auto it = screens_.find(screen_id);
    if (it == screens_.end())
    {
        LOG(ERROR) << "Specified screen not found:" << screen_id;
        return;
    }

    Screen& screen = it->second;
    if (screen.name.isEmpty() || screen.current_resolution == screen.initial_resolution)
        return;

    if (!display_->setOutputMode(screen.name, screen.initial_resolution))
    {
        LOG(ERROR) << "ChangeDisplaySettingsW failed:" << screen.name << screen.initial_resolution;
        return;
    }
    screen.current_resolution = screen.initial_resolution;
}

void DesktopResizerWin::restoreResolutions()
{
    for (auto& [id, screen] : screens_)
        restoreResolution(id);
}

} // namespace base
