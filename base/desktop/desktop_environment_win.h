// The desktop environment of an X display: the wallpaper becomes a black root background and is
// restored on revert; font smoothing and effects have no display-wide X switch, so only their
// state is kept. Reverts everything when destroyed. Threading: the capture thread.

#ifndef BASE_DESKTOP_DESKTOP_ENVIRONMENT_WIN_H
#define BASE_DESKTOP_DESKTOP_ENVIRONMENT_WIN_H

#include "base/desktop/desktop_environment.h"

#include <memory>

namespace base {

namespace sys {
class X11Display;
} // namespace sys

class DesktopEnvironmentWin final : public DesktopEnvironment
{
    Q_OBJECT

public:
    explicit DesktopEnvironmentWin(QObject* parent = nullptr);
    ~DesktopEnvironmentWin() final;

    void disableWallpaper() final;
    void disableFontSmoothing() final;
    void disableEffects() final;
    void revertAll() final;

    // Reloads the user's stored appearance; nothing to reload on X11.
    static void updatePerUserSystemParameters();

    bool isWallpaperDisabled() const { return wallpaper_disabled_; }

private:
    sys::X11Display* display();

    std::unique_ptr<sys::X11Display> display_;
    bool wallpaper_disabled_ = false;
    bool effects_disabled_ = false;
    bool font_smoothing_disabled_ = false;
};

} // namespace base

#endif // BASE_DESKTOP_DESKTOP_ENVIRONMENT_WIN_H
