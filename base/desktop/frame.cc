#include "base/desktop/frame.h"

#include "base/desktop/desktop_meta_types.h"
#include "base/logging.h"

#include <QCoreApplication>

#include <cstring>

// Every program that handles frames has the frame and cursor types registered by the time its
// application object exists, so queued signals carrying them work from the start.
namespace {
void registerDesktopMetaTypesAtStart()
{
    base::registerDesktopMetaTypes();
}
} // namespace
Q_COREAPP_STARTUP_FUNCTION(registerDesktopMetaTypesAtStart)

namespace base {

Frame::Frame(const QSize& size, const PixelFormat& format, int stride, uint8_t* data,
             SharedMemory* shared_memory)
    : data_(data),
      shared_memory_(shared_memory),
      size_(size),
      format_(format),
      stride_(stride)
{
    // Nothing else.
}

bool Frame::contains(int x, int y) const
{
    return x >= 0 && x < size_.width() && y >= 0 && y < size_.height();
}

uint8_t* Frame::frameDataAtPos(const QPoint& pos) const
{
    return frameDataAtPos(pos.x(), pos.y());
}

uint8_t* Frame::frameDataAtPos(int x, int y) const
{
    return data_ + static_cast<ptrdiff_t>(stride_) * y +
           static_cast<ptrdiff_t>(format_.bytes_per_pixel) * x;
}

void Frame::copyPixelsFrom(const uint8_t* src_buffer, int src_stride, const QRect& dest_rect)
{
    CHECK(QRect(QPoint(0, 0), size_).contains(dest_rect)) << "rect outside the frame";

    uint8_t* dest = frameDataAtPos(dest_rect.topLeft());
    const size_t bytes_per_row =
        static_cast<size_t>(format_.bytes_per_pixel) * static_cast<size_t>(dest_rect.width());

    for (int y = 0; y < dest_rect.height(); ++y)
    {
        memcpy(dest, src_buffer, bytes_per_row);
        src_buffer += src_stride;
        dest += stride_;
    }
}

void Frame::copyPixelsFrom(const Frame& src, const QPoint& src_pos, const QRect& dest_rect)
{
    CHECK(src.format_ == format_) << "formats differ";
    CHECK(QRect(QPoint(0, 0), src.size_).contains(QRect(src_pos, dest_rect.size())))
        << "source rect outside the source frame";

    copyPixelsFrom(src.frameDataAtPos(src_pos), src.stride(), dest_rect);
}

void Frame::copyFrameInfoFrom(const Frame& other)
{
    updated_region_ = other.updated_region_;
    top_left_ = other.top_left_;
    capturer_type_ = other.capturer_type_;
}

int64_t regionArea(const QRegion& region)
{
    int64_t area = 0;
    for (const QRect& rect : region)
        area += int64_t(rect.width()) * rect.height();
    return area;
}

} // namespace base
