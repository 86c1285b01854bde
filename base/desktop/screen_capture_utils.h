// Display helpers shared by the capturers, the wrapper and the resizer: the screen list, the
// whole desktop's rectangle, one screen's rectangle and dpi. Screen ids are monitor indexes of
// the display; a screen's "device key" is its output name, so a stale id is noticed.
// Stateless; called on the capture thread with that thread's display.

#ifndef BASE_DESKTOP_SCREEN_CAPTURE_UTILS_H
#define BASE_DESKTOP_SCREEN_CAPTURE_UTILS_H

#include "base/desktop/screen_capturer.h"

#include <QRect>

namespace base {

namespace sys {
class X11Display;
} // namespace sys

class ScreenCaptureUtils
{
public:
    static bool screenList(sys::X11Display* display, ScreenCapturer::ScreenList* list);
    static QRect fullScreenRect(sys::X11Display* display);
    // The null rectangle when |id| no longer names a screen with |device_key|.
    static QRect screenRect(sys::X11Display* display, ScreenCapturer::ScreenId id,
                            const QString& device_key);
    // The device key of screen |id|, or an empty string.
    static QString deviceKey(sys::X11Display* display, ScreenCapturer::ScreenId id);
    static QPoint dpiForRect(sys::X11Display* display, const QRect& rect);

private:
    ScreenCaptureUtils() = delete;
};

} // namespace base

#endif // BASE_DESKTOP_SCREEN_CAPTURE_UTILS_H
