// A rectangle of pixels in a described layout, with the region that changed since the previous
// frame (for captured frames: the previous frame captured, whichever buffer held it, so each
// change is reported once) and its place on the desktop. Capturers fill frames, encoders read
// them, decoders write them. The base class does not own its pixels: each kind derived from it
// owns the memory it names and keeps it for its whole life. Invariant: |stride| ≥ width ×
// bytes_per_pixel and every row of |size| lies inside the memory behind data().
// No locks: a frame stays on the thread that fills it.

#ifndef BASE_DESKTOP_FRAME_H
#define BASE_DESKTOP_FRAME_H

#include "base/desktop/pixel_format.h"

#include <QMetaType>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>

#include <cstdint>
#include <memory>

namespace base {

class SharedMemory;

// The number of pixels |region| covers.
int64_t regionArea(const QRegion& region);

class Frame
{
public:
    virtual ~Frame() = default;

    uint8_t* frameData() const { return data_; }
    // The block holding the pixels, or null. Not owned by this base class.
    SharedMemory* sharedMemory() const { return shared_memory_; }
    const QSize& size() const { return size_; }
    const PixelFormat& format() const { return format_; }
    // Bytes from the start of one row to the start of the next.
    int stride() const { return stride_; }

    const QRegion& constUpdatedRegion() const { return updated_region_; }
    QRegion* updatedRegion() { return &updated_region_; }

    const QPoint& topLeft() const { return top_left_; }
    void setTopLeft(const QPoint& top_left) { top_left_ = top_left; }

    // A ScreenCapturer::Type value; 0 until a capturer sets it.
    int capturerType() const { return capturer_type_; }
    void setCapturerType(int type) { capturer_type_ = type; }

    // True when (x, y) lies inside the frame.
    bool contains(int x, int y) const;

    // Address of pixel |pos|, which must lie inside the frame.
    uint8_t* frameDataAtPos(const QPoint& pos) const;
    uint8_t* frameDataAtPos(int x, int y) const;

    // Copies the pixels of |dest_rect| (in this frame's coordinates, inside it) from |src|,
    // starting at |src_pos| there. Both frames must have the same format.
    void copyPixelsFrom(const uint8_t* src_buffer, int src_stride, const QRect& dest_rect);
    void copyPixelsFrom(const Frame& src, const QPoint& src_pos, const QRect& dest_rect);

    // Copies updated region, top-left and capturer type from |other|.
    void copyFrameInfoFrom(const Frame& other);

protected:
    Frame(const QSize& size, const PixelFormat& format, int stride, uint8_t* data,
          SharedMemory* shared_memory);

    uint8_t* data_;
    SharedMemory* shared_memory_;
    QSize size_;
    PixelFormat format_;
    int stride_;

private:
    QRegion updated_region_;
    QPoint top_left_;
    int capturer_type_ = 0;

    Q_DISABLE_COPY_MOVE(Frame)
};

} // namespace base

Q_DECLARE_METATYPE(std::shared_ptr<base::Frame>)

#endif // BASE_DESKTOP_FRAME_H
