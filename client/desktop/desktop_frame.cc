#include "client/desktop/desktop_frame.h"

#include "base/desktop/pixel_format.h"
#include "base/logging.h"

#include <new>

namespace client {

namespace {

void freeBuffer(void* buffer)
{
    delete[] static_cast<uint8_t*>(buffer);
}

uint8_t* allocateBuffer(size_t size)
{
    return new (std::nothrow) uint8_t[size];
}

} // namespace

DesktopFrame::DesktopFrame(QImage&& image)
    : base::Frame(image.size(), base::PixelFormat::ARGB(), static_cast<int>(image.bytesPerLine()),
                  // The image wraps our buffer and is never detached: bits() of a non-const
                  // image would copy it, so take the constant view.
                  const_cast<uint8_t*>(image.constBits()), nullptr),
      image_(std::move(image))
{
    // Nothing else.
}

DesktopFrame::~DesktopFrame() = default;

// static
uint64_t DesktopFrame::bufferSize(const QSize& size)
{
    if (size.width() < 1 || size.width() > kMaxSide || size.height() < 1 ||
        size.height() > kMaxSide)
    {
        return 0;
    }
    return static_cast<uint64_t>(size.width()) * 4u * static_cast<uint64_t>(size.height()) +
           kSpareBytes;
}

// static
std::unique_ptr<DesktopFrame> DesktopFrame::create(const QSize& size, const Allocator& allocate)
{
    const uint64_t buffer_size = bufferSize(size);
    if (buffer_size == 0 || buffer_size > std::numeric_limits<size_t>::max())
        return nullptr;

    uint8_t* buffer = allocate ? allocate(static_cast<size_t>(buffer_size))
                               : allocateBuffer(static_cast<size_t>(buffer_size));
    if (!buffer)
    {
        LOG(ERROR) << "Unable to allocate a frame buffer of" << buffer_size << "bytes";
        return nullptr;
    }

    QImage image(buffer, size.width(), size.height(), size.width() * 4, QImage::Format_RGB32,
                 &freeBuffer, buffer);
    return std::unique_ptr<DesktopFrame>(new DesktopFrame(std::move(image)));
}

// static
DesktopFrame* DesktopFrame::cast(base::Frame* frame)
{
    return dynamic_cast<DesktopFrame*>(frame);
}

} // namespace client
