// A frame whose pixels lie in a shared-memory block held through a SharedPointer. The damage
// capturer fills one when it has a factory; the service makes an empty one and attaches the
// blocks it receives. Stays on one thread (the pointer's count is not atomic).
// attachChecked() is the gate for blocks and sizes described by another process.

#ifndef BASE_DESKTOP_SHARED_MEMORY_FRAME_H
#define BASE_DESKTOP_SHARED_MEMORY_FRAME_H

#include "base/desktop/frame.h"
#include "base/shared_pointer.h"

#include <QList>

namespace base {

class SharedMemoryFrame final : public Frame
{
public:
    // Size (-1,-1), empty format, no memory.
    SharedMemoryFrame();
    // Takes over the reference to |memory|, which must hold at least width × height pixels.
    SharedMemoryFrame(const QSize& size, const PixelFormat& format,
                      SharedPointer<SharedMemory> memory);
    ~SharedMemoryFrame() final;

    // Replaces the held block. Updated region, top-left and capturer type are kept.
    void attach(const QSize& size, const PixelFormat& format, SharedPointer<SharedMemory> memory);

    // attach() for a size and format that another process sent: refuses (error log, false,
    // nothing changed) unless the size is positive, the format is ARGB and
    // 4 × width × height bytes fit inside the mapped block.
    bool attachChecked(const QSize& size, const PixelFormat& format,
                       SharedPointer<SharedMemory> memory);

    // Sets the updated region from rectangles another process sent: refuses (error log, false,
    // region left empty) unless every rectangle is non-empty and lies inside the frame.
    bool setUpdatedRegionChecked(const QList<QRect>& rects);

    const SharedPointer<SharedMemory>& memory() const { return memory_; }

private:
    SharedPointer<SharedMemory> memory_;
};

} // namespace base

#endif // BASE_DESKTOP_SHARED_MEMORY_FRAME_H
