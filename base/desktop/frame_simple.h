// An ARGB frame over a plain heap block (with the usual spare room), used by the frame scaler.
// Owns its block.

#ifndef BASE_DESKTOP_FRAME_SIMPLE_H
#define BASE_DESKTOP_FRAME_SIMPLE_H

#include "base/desktop/frame.h"

namespace base {

class FrameSimple final : public Frame
{
public:
    ~FrameSimple() final;

    // Null when the heap refuses the block.
    static std::unique_ptr<FrameSimple> create(const QSize& size);

private:
    FrameSimple(const QSize& size, int stride, uint8_t* data);
};

} // namespace base

#endif // BASE_DESKTOP_FRAME_SIMPLE_H
