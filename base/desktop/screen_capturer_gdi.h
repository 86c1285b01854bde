// The fallback capturer: copies the whole selected area of the X display into a two-frame
// rotation and finds the changes by comparing each frame with the previous one (Differ). When
// the frames lie in shared memory the X server writes into them directly. Reports WIN_GDI.
// Threading: the capture thread.

#ifndef BASE_DESKTOP_SCREEN_CAPTURER_GDI_H
#define BASE_DESKTOP_SCREEN_CAPTURER_GDI_H

#include "base/desktop/screen_capturer_win.h"

#include <QRect>

#include <memory>

namespace base {

namespace sys {
class X11Display;
} // namespace sys

class Differ;
class FrameDib;
class MouseCursor;

class ScreenCapturerGdi final : public ScreenCapturerWin
{
    Q_OBJECT

public:
    // |display_name| empty: $DISPLAY.
    explicit ScreenCapturerGdi(const QString& display_name = QString());
    ~ScreenCapturerGdi() final;

    int screenCount() final;
    bool screenList(ScreenList* list) final;
    bool selectScreen(ScreenId screen_id) final;
    ScreenId currentScreen() const final { return current_screen_id_; }
    const Frame* captureFrame(Error* error) final;
    const MouseCursor* captureCursor() final;
    QPoint cursorPosition() final;
    void reset() final;

    // Bytes the last capture moved into its frame (for benchmarks).
    size_t lastCopiedBytes() const { return last_copied_bytes_; }

private:
    bool prepareCaptureResources();
    bool copyScreen(FrameDib* frame);
    void releaseFrame(int slot);

    const QString display_name_;
    std::unique_ptr<sys::X11Display> display_;

    ScreenId current_screen_id_ = kFullDesktopScreenId;
    QString current_device_key_;
    QRect desktop_rect_;
    QRect screen_rect_;

    std::unique_ptr<Differ> differ_;
    int queue_index_ = 0;
    std::unique_ptr<FrameDib> frames_[2];
    // X server segments of frames in shared memory (0: copy through private memory).
    uint32_t segments_[2] = {0, 0};

    std::unique_ptr<MouseCursor> mouse_cursor_;
    uint64_t prev_cursor_serial_ = 0;
    bool has_prev_cursor_ = false;
    QPoint cursor_position_;

    size_t last_copied_bytes_ = 0;
};

} // namespace base

#endif // BASE_DESKTOP_SCREEN_CAPTURER_GDI_H
