#include "base/desktop/frame_dib.h"

#include "base/desktop/aligned_memory.h"
#include "base/desktop/frame_buffer_size.h"
#include "base/ipc/shared_memory.h"
#include "base/ipc/shared_memory_factory.h"
#include "base/logging.h"

namespace base {

FrameDib::FrameDib(const QSize& size, const PixelFormat& format, int stride, uint8_t* data,
                   std::unique_ptr<SharedMemory> memory, uint8_t* heap_block)
    : Frame(size, format, stride, data, memory.get()),
      owned_memory_(std::move(memory)),
      heap_block_(heap_block)
{
    // Nothing else.
}

FrameDib::~FrameDib()
{
    owned_memory_.reset();
    alignedFree(heap_block_);
}

// static
std::unique_ptr<FrameDib> FrameDib::create(const QSize& size, const PixelFormat& format,
                                           SharedMemoryFactory* factory)
{
    const int bytes_per_row = size.width() * format.bytes_per_pixel;
    const size_t buffer_size = frameBufferSize(size, format.bytes_per_pixel);

    if (factory)
    {
        std::unique_ptr<SharedMemory> memory = factory->create(buffer_size);
        if (!memory)
        {
            LOG(ERROR) << "Failed to allocate shared memory";
            return nullptr;
        }

        uint8_t* data = static_cast<uint8_t*>(memory->data());
        return std::unique_ptr<FrameDib>(
            new FrameDib(size, format, bytes_per_row, data, std::move(memory), nullptr));
    }

    uint8_t* heap_block = static_cast<uint8_t*>(alignedAlloc(buffer_size, 32));
    return std::unique_ptr<FrameDib>(
        new FrameDib(size, format, bytes_per_row, heap_block, nullptr, heap_block));
}

int FrameDib::sharedMemoryHandle() const
{
    return owned_memory_ ? owned_memory_->handle() : -1;
}

} // namespace base
