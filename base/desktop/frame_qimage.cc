#include "base/desktop/frame_qimage.h"

namespace base {

FrameQImage::FrameQImage(const QImage& image)
    : FrameQImage(QImage(image))
{
    // Nothing else.
}

FrameQImage::FrameQImage(QImage&& image)
    : Frame(image.size(), PixelFormat::ARGB(), static_cast<int>(image.bytesPerLine()),
            // bits() detaches: the frame's pixels belong to its own copy and may be written.
            image.bits(), nullptr),
      image_(std::move(image))
{
    // Nothing else.
}

FrameQImage::~FrameQImage() = default;

// static
std::unique_ptr<FrameQImage> FrameQImage::create(const QImage& image)
{
    if (image.isNull() || image.depth() != 32)
        return nullptr;
    return std::unique_ptr<FrameQImage>(new FrameQImage(image));
}

} // namespace base
