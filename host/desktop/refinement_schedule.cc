#include "host/desktop/refinement_schedule.h"

#include "base/desktop/frame.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace host {

RefinementSchedule::RefinementSchedule(QObject* owner, std::function<void()> due)
    : timer_(new QTimer(owner))
{
    timer_->setSingleShot(true);
    QObject::connect(timer_, &QTimer::timeout, owner, std::move(due));
}

void RefinementSchedule::pictureSent(const std::shared_ptr<const base::Frame>& frame,
                                     const QRegion& changes, const QSize& target,
                                     const QSize& unforced_target, bool whole, int passes)
{
    // A lossy encoder may leave these changes blurred, and the flow control may have made the
    // picture smaller: once the screen stands still the picture is sent again at its own size
    // and a higher quality.
    const bool smaller = target != unforced_target;
    const bool changed = whole || !changes.isEmpty();
    if ((passes > 0 || smaller) && changed)
    {
        if (target_ != target)
            region_ = QRegion();
        if (whole)
            region_ = QRect(QPoint(0, 0), frame->size());
        else
            region_ += changes;
        frame_ = frame;
        target_ = target;

        // Small changes (typing, a blinking cursor) get their share of the rate and come out
        // sharp; refining them would only cost bytes on a nearly idle screen.
        if (smaller || base::regionArea(region_) >= kMinArea)
        {
            passes_left_ = std::max(passes, 1);
            // The delay measures how long the picture has stood still. Only a change of weight
            // starts it again: a cursor blinking on the still picture would put the sharpening
            // off for as long as it blinks.
            const bool moving = whole || base::regionArea(changes) >= kMinArea;
            if (moving || !timer_->isActive())
                timer_->start(kDelayMs);
        }
    }
    else if (passes == 0 && !smaller && changed)
    {
        // The picture went out at its own size, as exact as the encoder makes it: a pass still
        // pending for an earlier, smaller picture would send that older picture whole over
        // this one.
        cancel();
    }
}

void RefinementSchedule::followCapture(const std::shared_ptr<const base::Frame>& frame)
{
    if (!frame_)
        return;
    if (frame_->size() == frame->size())
        frame_ = frame;
    else
        cancel();
}

void RefinementSchedule::cancel()
{
    if (timer_)
        timer_->stop();
    frame_.reset();
    region_ = QRegion();
    target_ = QSize(-1, -1);
    passes_left_ = 0;
}

void RefinementSchedule::retry()
{
    timer_->start(kRetryMs);
}

void RefinementSchedule::sentWholeAt(const QSize& full, const QSize& source_size, int passes)
{
    target_ = full;
    region_ = QRect(QPoint(0, 0), source_size);
    passes_left_ = passes;
    if (passes_left_ > 0)
        timer_->start(kIntervalMs);
    else
        cancel();
}

void RefinementSchedule::passSent()
{
    if (--passes_left_ > 0)
        timer_->start(kIntervalMs);
    else
        cancel();
}

} // namespace host
