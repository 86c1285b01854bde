// The device side of the damage capturer: one X display connection with damage tracking, its
// outputs (monitors) translated so that their union starts at (0,0), and the registered frame
// contexts. Each capture takes the damaged area from the server, hands it to every registered
// context and copies into the target frame only what that frame has not received yet, straight
// from the server into the frame's memory where it can. The frame reports as updated only what
// changed since the previous captured frame (whichever buffer that was), so every change is
// reported once; a new screen geometry is reported whole.
// Initialisation fails when the display or XDamage/XFixes is missing, so the capturer choice
// falls back to the full-copy capturer.
// Threading: the capture thread. Shared (std::shared_ptr) with the frames whose contexts it set up.

#ifndef BASE_DESKTOP_DXGI_DUPLICATOR_CONTROLLER_H
#define BASE_DESKTOP_DXGI_DUPLICATOR_CONTROLLER_H

#include "base/desktop/dxgi_frame.h"

#include <QList>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace base {

namespace sys {
class X11Display;
} // namespace sys

class DxgiCursor;

class DxgiDuplicatorController
{
public:
    enum class Result
    {
        SUCCEEDED = 0,
        UNSUPPORTED_SESSION = 1,
        FRAME_PREPARATION_FAILED = 2,
        INITIALIZATION_FAILED = 3,
        DUPLICATION_FAILED = 4,
        INVALID_MONITOR_ID = 5
    };

    explicit DxgiDuplicatorController(const QString& display_name = QString());
    ~DxgiDuplicatorController();

    static const char* resultName(Result result);

    // |monitor_id| < 0: every output into one frame.
    Result duplicate(DxgiFrame* frame, DxgiCursor* cursor, int monitor_id);

    bool isInitialized() const { return !outputs_.isEmpty(); }
    bool initialize();
    void deinitialize();
    int screenCount();
    bool deviceNames(QStringList* names);

    // Called by frames.
    void unregisterContext(DxgiFrame::Context* context);
    void detachSegment(uint32_t segment, uint32_t pixmap, int owner);

    sys::X11Display* display() const { return display_.get(); }
    // Bytes moved into the target by the last duplicate() (for benchmarks).
    size_t lastCopiedBytes() const { return last_copied_bytes_; }

private:
    struct Output
    {
        QString device_name;
        QRect untranslated_rect;
        QRect desktop_rect;
        int64_t num_frames_captured = 0;
    };

    // What the previous reported frame showed; another geometry is reported whole.
    struct ReportedGeometry
    {
        int identity = 0;
        int monitor_id = 0;
        QSize size;
        bool operator==(const ReportedGeometry& other) const = default;
    };

    void setupContext(DxgiFrame::Context* context);
    void distributeDamage();
    bool duplicateOutput(int index, DxgiFrame* frame, const QPoint& offset);
    bool copyRect(DxgiFrame* frame, const QPoint& frame_origin, const QRect& dest);
    bool copyRegion(DxgiFrame* frame, const QPoint& frame_origin, const QRegion& dest);
    void updateCursor(DxgiCursor* cursor, const QPoint& frame_origin);

    const QString display_name_;
    std::unique_ptr<sys::X11Display> display_;
    int identity_ = 0;
    QRect desktop_rect_;
    QList<Output> outputs_;
    std::optional<QRect> virtual_screen_rect_;
    int succeeded_duplications_ = 0;
    QList<DxgiFrame::Context*> contexts_;
    // Per output (output coordinates): changes no captured frame has reported yet.
    QList<QRegion> unreported_;
    std::optional<ReportedGeometry> last_reported_;
    size_t last_copied_bytes_ = 0;
};

} // namespace base

#endif // BASE_DESKTOP_DXGI_DUPLICATOR_CONTROLLER_H
