// The preferred capturer: copies only what the X server reports as damaged into frames that
// stay between captures (two in rotation, each with its own pending changes), and reads the
// cursor with XFixes. Three temporary failures in a row become PERMANENT, so the wrapper falls
// back to the full-copy capturer. Reports WIN_DXGI. Threading: the capture thread.

#ifndef BASE_DESKTOP_SCREEN_CAPTURER_DXGI_H
#define BASE_DESKTOP_SCREEN_CAPTURER_DXGI_H

#include "base/desktop/screen_capturer_win.h"

#include <QList>
#include <QRect>

#include <memory>

namespace base {

class DxgiCursor;
class DxgiDuplicatorController;
class DxgiFrame;

class ScreenCapturerDxgi final : public ScreenCapturerWin
{
    Q_OBJECT

public:
    explicit ScreenCapturerDxgi(const QString& display_name = QString());
    ~ScreenCapturerDxgi() final;

    static constexpr int kMaxTemporaryErrorCount = 3;

    // The capturer choice initialises the controller before keeping this capturer.
    DxgiDuplicatorController* controller() const { return controller_.get(); }

    int screenCount() final;
    bool screenList(ScreenList* list) final;
    bool selectScreen(ScreenId screen_id) final;
    ScreenId currentScreen() const final { return current_screen_id_; }
    const Frame* captureFrame(Error* error) final;
    const MouseCursor* captureCursor() final;
    QPoint cursorPosition() final;
    void reset() final;
    int changeDescriptor() const final;
    bool takeChangeNotice() final;

    size_t lastCopiedBytes() const;

private:
    struct ScreenRect
    {
        QRect rect;
        QPoint dpi;
    };

    const QString display_name_;
    std::shared_ptr<DxgiDuplicatorController> controller_;
    int64_t current_screen_index_ = -1;
    ScreenId current_screen_id_ = kFullDesktopScreenId;
    int queue_index_ = 0;
    std::unique_ptr<DxgiFrame> frames_[2];
    std::unique_ptr<DxgiCursor> cursor_;
    QList<ScreenRect> screen_rects_;
    int temporary_errors_ = 0;
};

} // namespace base

#endif // BASE_DESKTOP_SCREEN_CAPTURER_DXGI_H
