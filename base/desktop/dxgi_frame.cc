#include "base/desktop/dxgi_frame.h"

#include "base/desktop/dxgi_duplicator_controller.h"
#include "base/desktop/frame_aligned.h"
#include "base/desktop/frame_buffer_size.h"
#include "base/desktop/shared_memory_frame.h"
#include "base/ipc/shared_memory.h"
#include "base/ipc/shared_memory_factory.h"
#include "base/logging.h"

#include <cstring>

namespace base {

DxgiFrame::DxgiFrame(std::shared_ptr<DxgiDuplicatorController> controller,
                     SharedMemoryFactory* factory)
    : factory_(factory)
{
    context_.controller = std::move(controller);
    LOG(INFO) << "Ctor" << (factory_ ? "WITH" : "WITHOUT") << "shared memory factory";
}

DxgiFrame::~DxgiFrame()
{
    LOG(INFO) << "Dtor";
    resetContext();
    dropFrame();
}

void DxgiFrame::setSegment(uint32_t segment, uint32_t pixmap, int controller_id)
{
    segment_ = segment;
    pixmap_ = pixmap;
    segment_owner_ = controller_id;
}

void DxgiFrame::dropFrame()
{
    if (segment_ && context_.controller)
        context_.controller->detachSegment(segment_, pixmap_, segment_owner_);
    segment_ = 0;
    pixmap_ = 0;
    segment_owner_ = 0;
    frame_.reset();
}

void DxgiFrame::resetContext()
{
    if (context_.controller)
        context_.controller->unregisterContext(&context_);
    context_.controller_id = 0;
    context_.regions.clear();
}

bool DxgiFrame::prepare(const QSize& size, ScreenCapturer::ScreenId source_id)
{
    if (source_id != source_id_)
    {
        source_id_ = source_id;
        resetContext();
        dropFrame();
    }

    if (!last_frame_size_.has_value() || *last_frame_size_ != size)
    {
        last_frame_size_ = size;
        dropFrame();
    }

    if (!frame_)
    {
        const size_t buffer_size = frameBufferSize(size, 4);
        if (factory_)
        {
            std::unique_ptr<SharedMemory> memory = factory_->create(buffer_size);
            if (memory)
            {
                frame_ = std::make_unique<SharedMemoryFrame>(
                    size, PixelFormat::ARGB(), SharedPointer<SharedMemory>(memory.release()));
            }
            else
            {
                LOG(ERROR) << "SharedMemoryFactory::create failed for size:" << buffer_size;
            }
            LOG(INFO) << "SharedMemoryFrame created";
        }
        else
        {
            frame_ = FrameAligned::create(size, PixelFormat::ARGB());
            LOG(INFO) << "FrameAligned created";
        }

        if (!frame_)
        {
            LOG(ERROR) << "DxgiFrame cannot create a new Frame";
            return false;
        }

        frame_->setCapturerType(static_cast<int>(ScreenCapturer::Type::WIN_DXGI));
        memset(frame_->frameData(), 0,
               static_cast<size_t>(frame_->stride()) * static_cast<size_t>(size.height()));
    }

    return true;
}

} // namespace base
