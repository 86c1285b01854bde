// The full-copy capturer's frame: its pixels lie in a shared-memory block from the factory, so
// the service maps the same block by number; without a factory, in a heap block of its own.
// Owns the block; destroying the frame destroys the block first (its sig_destroyed reaches the
// factory).

#ifndef BASE_DESKTOP_FRAME_DIB_H
#define BASE_DESKTOP_FRAME_DIB_H

#include "base/desktop/frame.h"

namespace base {

class SharedMemoryFactory;

class FrameDib final : public Frame
{
public:
    ~FrameDib() final;

    // Null on failure. |factory| may be null and is used only during this call.
    static std::unique_ptr<FrameDib> create(const QSize& size, const PixelFormat& format,
                                            SharedMemoryFactory* factory);

    // The shared block's descriptor, or -1 for a heap frame (the X11 layer attaches it).
    int sharedMemoryHandle() const;

private:
    FrameDib(const QSize& size, const PixelFormat& format, int stride, uint8_t* data,
             std::unique_ptr<SharedMemory> memory, uint8_t* heap_block);

    std::unique_ptr<SharedMemory> owned_memory_;
    uint8_t* heap_block_ = nullptr;
};

} // namespace base

#endif // BASE_DESKTOP_FRAME_DIB_H
