#include "base/desktop/shared_memory_frame.h"

#include "base/ipc/shared_memory.h"
#include "base/logging.h"

namespace base {

SharedMemoryFrame::SharedMemoryFrame()
    : Frame(QSize(-1, -1), PixelFormat(), 0, nullptr, nullptr)
{
    // Nothing else.
}

SharedMemoryFrame::SharedMemoryFrame(const QSize& size, const PixelFormat& format,
                                     SharedPointer<SharedMemory> memory)
    : Frame(size, format, format.bytes_per_pixel * size.width(),
            memory ? static_cast<uint8_t*>(memory->data()) : nullptr, memory.get()),
      memory_(std::move(memory))
{
    // Nothing else.
}

SharedMemoryFrame::~SharedMemoryFrame() = default;

void SharedMemoryFrame::attach(const QSize& size, const PixelFormat& format,
                               SharedPointer<SharedMemory> memory)
{
    memory_ = std::move(memory);

    data_ = memory_ ? static_cast<uint8_t*>(memory_->data()) : nullptr;
    shared_memory_ = memory_.get();
    size_ = size;
    format_ = format;
    stride_ = format.bytes_per_pixel * size.width();
}

bool SharedMemoryFrame::attachChecked(const QSize& size, const PixelFormat& format,
                                      SharedPointer<SharedMemory> memory)
{
    if (!memory)
    {
        LOG(ERROR) << "No shared memory for the frame";
        return false;
    }

    // Widths and heights above 2^15 are no screen; the bound also keeps the products in range.
    constexpr int kMaxDimension = 32768;
    if (size.width() <= 0 || size.height() <= 0 ||
        size.width() > kMaxDimension || size.height() > kMaxDimension)
    {
        LOG(ERROR) << "Invalid frame size:" << size;
        return false;
    }

    if (format != PixelFormat::ARGB())
    {
        LOG(ERROR) << "Invalid frame format:" << format;
        return false;
    }

    const size_t needed = static_cast<size_t>(size.width()) *
                          static_cast<size_t>(size.height()) * 4;
    if (needed > memory->size())
    {
        LOG(ERROR) << "Frame of" << needed << "bytes does not fit the shared memory of"
                   << memory->size() << "bytes";
        return false;
    }

    attach(size, format, std::move(memory));
    return true;
}

} // namespace base

namespace base {

bool SharedMemoryFrame::setUpdatedRegionChecked(const QList<QRect>& rects)
{
    *updatedRegion() = QRegion();

    const QRect frame_rect(QPoint(0, 0), size_);
    for (const QRect& rect : rects)
    {
        if (rect.isEmpty() || !frame_rect.contains(rect))
        {
            LOG(ERROR) << "Invalid dirty rectangle:" << rect << "frame:" << size_;
            *updatedRegion() = QRegion();
            return false;
        }
        *updatedRegion() += rect;
    }
    return true;
}

} // namespace base
