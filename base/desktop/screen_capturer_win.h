// The base of both capturers: follows the input desktop and reports which kind of screen is
// shown. An X display has one desktop; what stands for switching desktops is the session's
// lock: while the login session that owns the display is locked, the input desktop is the
// lock screen ("Winlogon") and the screen type LOCK; after unlocking it is "Default" and
// DESKTOP again. The lock state comes from the system's sessions (logind's LockedHint, or the
// emulated sessions), asked at most once a second from logind. Before each capture a showing
// screen saver is woken. Threading: the capture thread.

#ifndef BASE_DESKTOP_SCREEN_CAPTURER_WIN_H
#define BASE_DESKTOP_SCREEN_CAPTURER_WIN_H

#include "base/desktop/screen_capturer.h"

#include <QElapsedTimer>

#include <cstdint>
#include <memory>
#include <optional>

namespace base {

namespace sys {
class Sessions;
struct SessionRecord;
class X11Display;
} // namespace sys

class ScreenCapturerWin : public ScreenCapturer
{
    Q_OBJECT

public:
    ~ScreenCapturerWin() override;

    void switchToInputDesktop() override;

    ScreenType screenType() const { return screen_type_; }

protected:
    // |display_name| empty: $DISPLAY.
    ScreenCapturerWin(Type type, const QString& display_name);

    void checkScreenType(const QString& desktop_name);

private:
    void startUpCheck();
    // "Winlogon" while the session is locked, else "Default".
    QString inputDesktopName();
    std::optional<sys::SessionRecord> ownSession();

    const QString display_name_;
    QString desktop_name_;
    ScreenType screen_type_ = ScreenType::UNKNOWN;

    std::unique_ptr<sys::X11Display> saver_display_;
    bool saver_display_failed_ = false;

    std::unique_ptr<sys::Sessions> sessions_;
    std::optional<uint32_t> session_id_;
    QElapsedTimer lock_check_timer_;
    bool locked_ = false;
};

} // namespace base

#endif // BASE_DESKTOP_SCREEN_CAPTURER_WIN_H
