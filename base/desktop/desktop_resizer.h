// Display modes of the screens and switching one screen's resolution for a session. Every
// screen gets back the mode it had when the resizer was made when the resizer is destroyed.
// Threading: the capture thread.

#ifndef BASE_DESKTOP_DESKTOP_RESIZER_H
#define BASE_DESKTOP_DESKTOP_RESIZER_H

#include "base/desktop/screen_capturer.h"

#include <QList>
#include <QSize>

namespace base {

class DesktopResizer
{
public:
    virtual ~DesktopResizer() = default;

    // Sizes ascending by width, then height; empty for an unknown screen.
    virtual QList<QSize> supportedResolutions(ScreenCapturer::ScreenId screen_id) = 0;
    // False for an unknown screen, the present size or a size without a mode.
    virtual bool setResolution(ScreenCapturer::ScreenId screen_id, const QSize& resolution) = 0;
    virtual void restoreResolution(ScreenCapturer::ScreenId screen_id) = 0;
    virtual void restoreResolutions() = 0;
};

} // namespace base

#endif // BASE_DESKTOP_DESKTOP_RESIZER_H
