// When a desktop session sharpens a still picture. A lossy encoder may leave changes blurred,
// and the flow control may have sent the picture smaller than its own size: the schedule keeps
// the last frame such an encoder sent, everything changed (in its coordinates) since the
// client's picture was last sharp, the size it was sent at and the passes still to make, and
// calls the session back once the screen has stood still (and between further passes). The
// session encodes the passes; the schedule only decides when.
//
// Threading: a part of its session; its timer lives on the session's thread and every call
// runs there.

#ifndef HOST_DESKTOP_REFINEMENT_SCHEDULE_H
#define HOST_DESKTOP_REFINEMENT_SCHEDULE_H

#include "base/codec/video_encoder.h"

#include <QPointer>
#include <QRegion>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>

class QObject;
class QTimer;

namespace base {
class Frame;
} // namespace base

namespace host {

class RefinementSchedule
{
public:
    // Stillness after a lossy frame before its picture is sharpened, and between further
    // sharpening passes.
    static constexpr int kDelayMs = 250;
    static constexpr int kIntervalMs = 100;
    // A pass that found the queue busy looks again after this.
    static constexpr int kRetryMs = 50;
    // Changed pixels below which a still picture is left as the stream sent it.
    static constexpr int64_t kMinArea = base::VideoEncoder::kRefinementMinArea;

    // |due| runs on |owner|'s thread when a pass is due; the timer is a child of |owner|.
    RefinementSchedule(QObject* owner, std::function<void()> due);

    // A picture of |frame| went out at |target| (of |source_size|, the size it would have
    // without the flow control). |whole| tells a picture that covers everything (a key frame
    // or one that carries a format), |changes| what changed in it otherwise. |passes| are the
    // passes the encoder makes on a still picture.
    void pictureSent(const std::shared_ptr<const base::Frame>& frame, const QRegion& changes,
                     const QSize& target, const QSize& unforced_target, bool whole, int passes);
    // A newer capture arrived before the next encoding: a pass still due reads it instead
    // (its own changes follow it), unless its size changed.
    void followCapture(const std::shared_ptr<const base::Frame>& frame);
    // Nothing more to sharpen.
    void cancel();

    // True while a picture waits for (more) passes.
    bool isPending() const { return passes_left_ > 0; }
    const std::shared_ptr<const base::Frame>& frame() const { return frame_; }
    const QRegion& region() const { return region_; }
    const QSize& target() const { return target_; }
    int passesLeft() const { return passes_left_; }

    // The queue was busy: the pass is tried again shortly.
    void retry();
    // The picture went out whole at |full| size, which |source_size| covers: |passes| passes
    // follow at that size, or none.
    void sentWholeAt(const QSize& full, const QSize& source_size, int passes);
    // One pass went out: the next follows after the interval, or the picture is done.
    void passSent();

private:
    QPointer<QTimer> timer_;
    std::shared_ptr<const base::Frame> frame_;
    QRegion region_;
    QSize target_{ -1, -1 };
    int passes_left_ = 0;
};

} // namespace host

#endif // HOST_DESKTOP_REFINEMENT_SCHEDULE_H
