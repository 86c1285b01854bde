#include "base/desktop/frame_simple.h"

#include "base/desktop/frame_buffer_size.h"
#include "base/logging.h"

#include <cstdlib>

namespace base {

FrameSimple::FrameSimple(const QSize& size, int stride, uint8_t* data)
    : Frame(size, PixelFormat::ARGB(), stride, data, nullptr)
{
    // Nothing else.
}

FrameSimple::~FrameSimple()
{
    std::free(data_);
}

// static
std::unique_ptr<FrameSimple> FrameSimple::create(const QSize& size)
{
    uint8_t* data = static_cast<uint8_t*>(std::malloc(frameBufferSize(size, 4)));
    if (!data)
    {
        LOG(ERROR) << "Unable to allocate frame buffer";
        return nullptr;
    }
    return std::unique_ptr<FrameSimple>(new FrameSimple(size, size.width() * 4, data));
}

} // namespace base
