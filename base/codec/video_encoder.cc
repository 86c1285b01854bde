#include "base/codec/video_encoder.h"

#include "base/desktop/frame.h"

namespace base {

VideoEncoder::VideoEncoder(proto::desktop::VideoEncoding encoding)
    : encoding_(encoding)
{
}

void VideoEncoder::fillPacketInfo(const Frame* frame, proto::desktop::VideoPacket* packet)
{
    packet->set_encoding(encoding_);

    if (frame->size() == last_size_)
        return;

    last_size_ = frame->size();

    proto::desktop::Rect* video_rect = packet->mutable_format()->mutable_video_rect();
    video_rect->set_width(last_size_.width());
    video_rect->set_height(last_size_.height());
}

bool VideoEncoder::encodeRefinement(const Frame* /* frame */,
                                    proto::desktop::VideoPacket* /* packet */)
{
    return false;
}

} // namespace base
