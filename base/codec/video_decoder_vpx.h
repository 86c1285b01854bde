// VP8 and VP9 decoder over libvpx; converts only the packet's dirty rectangles from I420 into
// the target frame, which must have the picture's size. Used by the client's session thread.

#ifndef BASE_CODEC_VIDEO_DECODER_VPX_H
#define BASE_CODEC_VIDEO_DECODER_VPX_H

#include "base/codec/video_decoder.h"

#include <vpx/vpx_decoder.h>
#include <vpx/vpx_image.h>

#include <memory>

namespace base {

class VideoDecoderVPX final : public VideoDecoder
{
public:
    // |encoding| is VIDEO_ENCODING_VP8 or VIDEO_ENCODING_VP9; any other leaves a decoder that
    // fails every packet.
    explicit VideoDecoderVPX(proto::desktop::VideoEncoding encoding);
    ~VideoDecoderVPX() final;

    bool decode(const proto::desktop::VideoPacket& packet, Frame* frame) final;

    // libvpx threads for a machine with |ideal_thread_count| hardware threads.
    static int threadCount(int ideal_thread_count);

private:
    static bool convertImage(const proto::desktop::VideoPacket& packet, const vpx_image_t* image,
                             Frame* frame);

    vpx_codec_ctx_t codec_;
    bool initialized_ = false;
};

} // namespace base

#endif // BASE_CODEC_VIDEO_DECODER_VPX_H
