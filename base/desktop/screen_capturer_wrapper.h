// What the desktop agent captures through: owns the current capturer and replaces it after a
// PERMANENT error (the replacement is the full-copy capturer), notices changes of the screen
// count, selects screens and their resolution, re-applies the appearance settings after a
// desktop switch, and reports the screen list, screen type and cursor movements as signals.
// Threading: the agent's capture thread, which owns the wrapper and its capturer.

#ifndef BASE_DESKTOP_SCREEN_CAPTURER_WRAPPER_H
#define BASE_DESKTOP_SCREEN_CAPTURER_WRAPPER_H

#include "base/desktop/screen_capturer.h"

#include <QPointer>

#include <memory>

namespace base {

class DesktopEnvironment;
class DesktopResizer;
class Frame;
class MouseCursor;
class SharedMemoryFactory;
class SleepBlocker;

class ScreenCapturerWrapper final : public QObject
{
    Q_OBJECT

public:
    ScreenCapturerWrapper(ScreenCapturer::Type preferred_type, QObject* parent = nullptr);
    ~ScreenCapturerWrapper() final;

    // The capturer choice: the damage capturer for DEFAULT, WIN_DXGI and LINUX_X11 when it
    // initialises and |last_error| is not PERMANENT; the full-copy capturer otherwise.
    static ScreenCapturer* createCapturer(ScreenCapturer::Type preferred,
                                          ScreenCapturer::Error last_error, QObject* parent);

    // |factory| must outlive the wrapper.
    void setSharedMemoryFactory(SharedMemoryFactory* factory);
    void enableCursorPosition(bool enable) { cursor_position_enabled_ = enable; }

    // Returns a ScreenCapturer::Error value. |frame| and |cursor| stay owned by the capturer;
    // either may be null on success.
    int captureFrame(const Frame** frame, const MouseCursor** cursor);
    void selectScreen(ScreenCapturer::ScreenId screen_id, const QSize& resolution);

    // The current capturer's change notices (ScreenCapturer::changeDescriptor()); the
    // descriptor may change with any capture.
    int changeDescriptor() const { return capturer_ ? capturer_->changeDescriptor() : -1; }
    bool takeChangeNotice() { return capturer_ && capturer_->takeChangeNotice(); }

    DesktopEnvironment* environment() const { return environment_; }
    ScreenCapturer* capturer() const { return capturer_; }

Q_SIGNALS:
    void sig_screenListChanged(const base::ScreenCapturer::ScreenList& list,
                               base::ScreenCapturer::ScreenId current);
    void sig_cursorPositionChanged(const QPoint& position);
    void sig_screenTypeChanged(base::ScreenCapturer::ScreenType type, const QString& name);

private:
    void selectCapturer(ScreenCapturer::Error last_error);
    ScreenCapturer::ScreenId defaultScreen();
    void onDesktopChanged();

    SharedMemoryFactory* shared_memory_factory_ = nullptr;
    const ScreenCapturer::Type preferred_type_;
    int screen_count_ = 0;
    ScreenCapturer::ScreenId last_screen_id_ = ScreenCapturer::kInvalidScreenId;
    QPoint last_cursor_pos_;
    bool cursor_position_enabled_ = false;
    std::unique_ptr<SleepBlocker> sleep_blocker_;
    DesktopEnvironment* environment_ = nullptr;
    std::unique_ptr<DesktopResizer> resizer_;
    QPointer<ScreenCapturer> capturer_;
};

} // namespace base

#endif // BASE_DESKTOP_SCREEN_CAPTURER_WRAPPER_H
