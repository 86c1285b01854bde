// Feeds peer-controlled compressed pictures to the VP8, VP9, H.264 and H.265 decoders. The first
// byte picks the decoder and the size of the target frame; the rest is the packet data, with
// rectangles over the whole frame.

#include "base/codec/video_decoder.h"
#include "base/desktop/frame_aligned.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;

    static const proto::desktop::VideoEncoding kEncodings[] = {
        proto::desktop::VIDEO_ENCODING_VP8, proto::desktop::VIDEO_ENCODING_VP9,
        proto::desktop::VIDEO_ENCODING_H264, proto::desktop::VIDEO_ENCODING_H265,
    };
    static const QSize kSizes[] = { QSize(64, 48), QSize(33, 17) };

    const proto::desktop::VideoEncoding encoding = kEncodings[data[0] & 3];
    const QSize frame_size = kSizes[(data[0] >> 2) & 1];

    proto::desktop::VideoPacket packet;
    packet.set_encoding(encoding);
    packet.set_data(data + 1, size - 1);
    proto::desktop::Rect* rect = packet.add_dirty_rect();
    rect->set_width(frame_size.width());
    rect->set_height(frame_size.height());

    std::unique_ptr<base::FrameAligned> frame =
        base::FrameAligned::create(frame_size, base::PixelFormat::ARGB());
    std::unique_ptr<base::VideoDecoder> decoder = base::VideoDecoder::create(encoding);
    decoder->decode(packet, frame.get());
    return 0;
}
