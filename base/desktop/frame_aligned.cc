#include "base/desktop/frame_aligned.h"

#include "base/desktop/aligned_memory.h"
#include "base/desktop/frame_buffer_size.h"

namespace base {

FrameAligned::FrameAligned(const QSize& size, const PixelFormat& format, int stride,
                           uint8_t* data)
    : Frame(size, format, stride, data, nullptr)
{
    // Nothing else.
}

FrameAligned::~FrameAligned()
{
    alignedFree(data_);
}

// static
std::unique_ptr<FrameAligned> FrameAligned::create(const QSize& size, const PixelFormat& format)
{
    const size_t buffer_size = frameBufferSize(size, format.bytes_per_pixel);
    uint8_t* data = static_cast<uint8_t*>(alignedAlloc(buffer_size, 32));
    return std::unique_ptr<FrameAligned>(
        new FrameAligned(size, format, size.width() * format.bytes_per_pixel, data));
}

} // namespace base
