// The base of both capturers: follows the input desktop and reports which kind of screen is
// shown. On X11 there is one desktop per display, so switching never happens and the screen
// type is DESKTOP, reported once by the start-up check after the event loop turns.
// Threading: the capture thread.

#ifndef BASE_DESKTOP_SCREEN_CAPTURER_WIN_H
#define BASE_DESKTOP_SCREEN_CAPTURER_WIN_H

#include "base/desktop/screen_capturer.h"

namespace base {

class ScreenCapturerWin : public ScreenCapturer
{
    Q_OBJECT

public:
    ~ScreenCapturerWin() override;

    void switchToInputDesktop() override;

    ScreenType screenType() const { return screen_type_; }

protected:
    explicit ScreenCapturerWin(Type type);

    void checkScreenType(const QString& desktop_name);

private:
    void startUpCheck();

    ScreenType screen_type_ = ScreenType::UNKNOWN;
};

} // namespace base

#endif // BASE_DESKTOP_SCREEN_CAPTURER_WIN_H
