// A frame over a 32-byte aligned heap block with 256 spare columns and rows beyond the image
// (codecs may read past the last pixel). Used by the damage capturer without a factory and by
// decoders. Owns its block.

#ifndef BASE_DESKTOP_FRAME_ALIGNED_H
#define BASE_DESKTOP_FRAME_ALIGNED_H

#include "base/desktop/frame.h"

namespace base {

class FrameAligned final : public Frame
{
public:
    ~FrameAligned() final;

    // Never null: a failed allocation stops the program.
    static std::unique_ptr<FrameAligned> create(const QSize& size, const PixelFormat& format);

private:
    FrameAligned(const QSize& size, const PixelFormat& format, int stride, uint8_t* data);
};

} // namespace base

#endif // BASE_DESKTOP_FRAME_ALIGNED_H
