#include "base/desktop/desktop_environment.h"

namespace base {

namespace {

// An enabling request before any disabling one changes nothing.
bool shouldApply(const std::optional<bool>& current, bool enabled)
{
    return current.has_value() || !enabled;
}

} // namespace

void DesktopEnvironment::setWallpaper(bool enabled)
{
    if (!shouldApply(wallpaper_, enabled))
        return;
    wallpaper_ = enabled;
    applyNewSettings();
}

void DesktopEnvironment::setFontSmoothing(bool enabled)
{
    if (!shouldApply(font_smoothing_, enabled))
        return;
    font_smoothing_ = enabled;
    applyNewSettings();
}

void DesktopEnvironment::setEffects(bool enabled)
{
    if (!shouldApply(effects_, enabled))
        return;
    effects_ = enabled;
    applyNewSettings();
}

void DesktopEnvironment::applyNewSettings()
{
    revertAll();

    if (wallpaper_.has_value() && !*wallpaper_)
        disableWallpaper();
    if (font_smoothing_.has_value() && !*font_smoothing_)
        disableFontSmoothing();
    if (effects_.has_value() && !*effects_)
        disableEffects();
}

} // namespace base
