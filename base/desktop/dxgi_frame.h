// The capture target of the damage capturer: a frame that stays while size and source stay
// the same, plus its context: for every output the region that changed since this frame last
// received it. Two frames rotate, so a change seen while one was filled still reaches the other.
// Threading: the capture thread.

#ifndef BASE_DESKTOP_DXGI_FRAME_H
#define BASE_DESKTOP_DXGI_FRAME_H

#include "base/desktop/screen_capturer.h"

#include <QList>
#include <QRegion>
#include <QSize>

#include <memory>
#include <optional>

namespace base {

class DxgiDuplicatorController;
class Frame;
class SharedMemoryFactory;

class DxgiFrame
{
public:
    struct Context
    {
        int controller_id = 0;
        // One region per output, in output coordinates.
        QList<QRegion> regions;
        std::shared_ptr<DxgiDuplicatorController> controller;
    };

    // |factory| may be null and must outlive the frame.
    DxgiFrame(std::shared_ptr<DxgiDuplicatorController> controller, SharedMemoryFactory* factory);
    ~DxgiFrame();

    bool prepare(const QSize& size, ScreenCapturer::ScreenId source_id);

    Frame* frame() const { return frame_.get(); }
    Context* context() { return &context_; }
    // The X server segment of the frame's shared memory, 0 when none is attached, and the
    // pixmap over it through which the server copies rectangles in place (0: none).
    uint32_t segment() const { return segment_; }
    uint32_t pixmap() const { return pixmap_; }
    void setSegment(uint32_t segment, uint32_t pixmap, int controller_id);
    int segmentOwner() const { return segment_owner_; }

private:
    void resetContext();
    void dropFrame();

    SharedMemoryFactory* const factory_;
    std::optional<QSize> last_frame_size_;
    ScreenCapturer::ScreenId source_id_ = ScreenCapturer::kFullDesktopScreenId;
    std::unique_ptr<Frame> frame_;
    Context context_;
    uint32_t segment_ = 0;
    uint32_t pixmap_ = 0;
    int segment_owner_ = 0;
};

} // namespace base

#endif // BASE_DESKTOP_DXGI_FRAME_H
