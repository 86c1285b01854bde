#include "base/codec/frame_scaler.h"

#include "base/desktop/frame_simple.h"
#include "base/logging.h"

#include <libyuv/scale_argb.h>

namespace base {

FrameScaler::FrameScaler()
{
    LOG(INFO) << "Ctor";
}

FrameScaler::~FrameScaler()
{
    LOG(INFO) << "Dtor";
}

const Frame* FrameScaler::scale(Frame* source, const QSize& target)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    const QSize& source_size = source->size();

    if (source_size.width() <= 0 || source_size.height() <= 0)
    {
        LOG(ERROR) << "Invalid source frame size:" << source_size;
        return nullptr;
    }

    // A target without area cannot be scaled into.
    if (target.width() <= 0 || target.height() <= 0)
    {
        LOG(ERROR) << "Invalid target frame size:" << target;
        return nullptr;
    }

    if (source_size != source_size_ || target != target_size_)
    {
        *source->updatedRegion() += QRect(QPoint(0, 0), source_size);

        scale_x_ = target.width() * 100.0 / source_size.width();
        scale_y_ = target.height() * 100.0 / source_size.height();

        source_size_ = source_size;
        target_size_ = target;
        target_frame_.reset();

        LOG(INFO) << "Scale mode changed (source:" << source_size << "target:" << target
                  << "scale_x:" << scale_x_ << "scale_y:" << scale_y_ << ")";
    }

    if (target == source_size)
        return source;

    if (target_frame_)
    {
        QRegion* target_region = target_frame_->updatedRegion();
        *target_region = QRegion();

        const QRect target_rect(QPoint(0, 0), target);

        for (const QRect& rect : source->constUpdatedRegion())
        {
            // One pixel before and two after cover the box filter's reach across the edges of
            // the changed area.
            const QRect scaled(
                QPoint(int(rect.left() * scale_x_ / 100.0) - 1,
                       int(rect.top() * scale_y_ / 100.0) - 1),
                QPoint(int(rect.right() * scale_x_ / 100.0) + 2,
                       int(rect.bottom() * scale_y_ / 100.0) + 2));

            const QRect clip = scaled.intersected(target_rect);
            if (clip.isEmpty())
                continue;

            libyuv::ARGBScaleClip(source->frameData(), source->stride(),
                                  source_size.width(), source_size.height(),
                                  target_frame_->frameData(), target_frame_->stride(),
                                  target.width(), target.height(),
                                  clip.x(), clip.y(), clip.width(), clip.height(),
                                  libyuv::kFilterBox);

            *target_region += clip;
        }
    }
    else
    {
        target_frame_ = FrameSimple::create(target);
        if (!target_frame_)
        {
            LOG(ERROR) << "Unable to create target frame";
            return nullptr;
        }

        *target_frame_->updatedRegion() += QRect(QPoint(0, 0), target);

        libyuv::ARGBScale(source->frameData(), source->stride(),
                          source_size.width(), source_size.height(),
                          target_frame_->frameData(), target_frame_->stride(),
                          target.width(), target.height(),
                          libyuv::kFilterBox);
    }

    return target_frame_.get();
}

} // namespace base
