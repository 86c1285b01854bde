#include "base/codec/video_decoder.h"

#include "base/codec/video_decoder_ffmpeg.h"
#include "base/codec/video_decoder_vpx.h"
#include "base/codec/video_decoder_zstd.h"

namespace base {

// static
std::unique_ptr<VideoDecoder> VideoDecoder::create(proto::desktop::VideoEncoding encoding)
{
    switch (encoding)
    {
        case proto::desktop::VIDEO_ENCODING_ZSTD:
            return std::make_unique<VideoDecoderZstd>();

        case proto::desktop::VIDEO_ENCODING_VP8:
        case proto::desktop::VIDEO_ENCODING_VP9:
            return std::make_unique<VideoDecoderVPX>(encoding);

        case proto::desktop::VIDEO_ENCODING_H264:
        case proto::desktop::VIDEO_ENCODING_H265:
            return std::make_unique<VideoDecoderFFmpeg>(encoding);

        default:
            return nullptr;
    }
}

} // namespace base
