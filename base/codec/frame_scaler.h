// Scales captured ARGB frames to the size a client asked for, before encoding. The first frame
// of a mode (source size, target size) is scaled in full; later frames only in their updated
// rectangles. A mode change marks the whole source as updated so that the encoder sends a full
// picture. Used by the host's desktop session thread only; a new scaler per client
// configuration.

#ifndef BASE_CODEC_FRAME_SCALER_H
#define BASE_CODEC_FRAME_SCALER_H

#include "base/sequence_checker.h"

#include <QSize>

#include <memory>

namespace base {

class Frame;
class FrameSimple;

class FrameScaler
{
public:
    FrameScaler();
    ~FrameScaler();

    // Returns |source| itself when |target| is its size, else the scaled frame (owned by the
    // scaler, valid until the next call); null on failure. Adds to source's updated region on a
    // mode change, so |source| must be writable.
    const Frame* scale(Frame* source, const QSize& target);

private:
    std::unique_ptr<FrameSimple> target_frame_;
    QSize source_size_{ -1, -1 };
    QSize target_size_{ -1, -1 };
    // Target size in percent of the source size.
    double scale_x_ = 0;
    double scale_y_ = 0;

    FrameScaler(const FrameScaler&) = delete;
    FrameScaler& operator=(const FrameScaler&) = delete;
    SequenceChecker sequence_checker_;
};

} // namespace base

#endif // BASE_CODEC_FRAME_SCALER_H
