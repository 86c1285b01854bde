// The size rule shared by every allocated frame buffer.

#ifndef BASE_DESKTOP_FRAME_BUFFER_SIZE_H
#define BASE_DESKTOP_FRAME_BUFFER_SIZE_H

#include <QSize>

#include <cstddef>

namespace base {

// Spare room beyond the image on the right and at the bottom of every allocated buffer.
inline constexpr int kFrameSpareColumns = 256;
inline constexpr int kFrameSpareRows = 256;

// (width + 256) × (height + 256) × |bytes_per_pixel|; 0 for a negative size.
inline size_t frameBufferSize(const QSize& size, int bytes_per_pixel)
{
    if (size.width() < 0 || size.height() < 0 || bytes_per_pixel < 0)
        return 0;
    return static_cast<size_t>(size.width() + kFrameSpareColumns) *
           static_cast<size_t>(size.height() + kFrameSpareRows) *
           static_cast<size_t>(bytes_per_pixel);
}

} // namespace base

#endif // BASE_DESKTOP_FRAME_BUFFER_SIZE_H
