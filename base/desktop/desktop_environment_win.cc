#include "base/desktop/desktop_environment_win.h"

#include "base/logging.h"
#include "base/sys/x11_display.h"

namespace base {

DesktopEnvironmentWin::DesktopEnvironmentWin(QObject* parent)
    : DesktopEnvironment(parent)
{
    LOG(INFO) << "Ctor";
}

DesktopEnvironmentWin::~DesktopEnvironmentWin()
{
    LOG(INFO) << "Dtor";
    revertAll();
}

sys::X11Display* DesktopEnvironmentWin::display()
{
    if (!display_)
        display_ = sys::X11Display::open();
    return display_.get();
}

void DesktopEnvironmentWin::disableWallpaper()
{
    LOG(INFO) << "Disable desktop wallpaper";
    if (sys::X11Display* x11 = display())
    {
        x11->setRootBackgroundBlack();
        wallpaper_disabled_ = true;
    }
    else
    {
        LOG(ERROR) << "SystemParametersInfoW failed:" << "no X display to blank the background of";
    }
}

void DesktopEnvironmentWin::disableFontSmoothing()
{
    LOG(INFO) << "Disable font smoothing";
    font_smoothing_disabled_ = true;
}

void DesktopEnvironmentWin::disableEffects()
{
    LOG(INFO) << "Disable desktop effects";
    effects_disabled_ = true;
}

void DesktopEnvironmentWin::revertAll()
{
    LOG(INFO) << "Reverting desktop environment changes";
    if (wallpaper_disabled_ && display_)
        display_->restoreRootBackground();
    wallpaper_disabled_ = false;
    effects_disabled_ = false;
    font_smoothing_disabled_ = false;
    updatePerUserSystemParameters();
}

// static
void DesktopEnvironmentWin::updatePerUserSystemParameters()
{
    // The settings above live in the display itself; there is no stored profile to reload.
}

} // namespace base
