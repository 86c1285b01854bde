// The resizer of an X display over RandR: the screens are the display's monitors, their modes
// come from their outputs (per size the current refresh rate wins), and "restore" returns each
// screen to the mode recorded at construction. Threading: the capture thread.

#ifndef BASE_DESKTOP_DESKTOP_RESIZER_WIN_H
#define BASE_DESKTOP_DESKTOP_RESIZER_WIN_H

#include "base/desktop/desktop_resizer.h"

#include <QString>

#include <map>
#include <memory>

namespace base {

namespace sys {
class X11Display;
} // namespace sys

class DesktopResizerWin final : public DesktopResizer
{
public:
    // |display_name| empty: $DISPLAY.
    explicit DesktopResizerWin(const QString& display_name = QString());
    ~DesktopResizerWin() final;

    QList<QSize> supportedResolutions(ScreenCapturer::ScreenId screen_id) final;
    bool setResolution(ScreenCapturer::ScreenId screen_id, const QSize& resolution) final;
    void restoreResolution(ScreenCapturer::ScreenId screen_id) final;
    void restoreResolutions() final;

private:
    struct Screen
    {
        ScreenCapturer::ScreenId id = 0;
        QString name;
        QSize current_resolution = QSize(-1, -1);
        QSize initial_resolution = QSize(-1, -1);
        QList<QSize> modes;
    };

    std::unique_ptr<sys::X11Display> display_;
    std::map<ScreenCapturer::ScreenId, Screen> screens_;
};

} // namespace base

#endif // BASE_DESKTOP_DESKTOP_RESIZER_WIN_H
