// Decoder of the lossless zstd encoding. Keeps the peer's pixels in their own format in a
// source frame (every rectangle ever received) and translates only the rectangles of each
// packet into the target frame. The announced size and pixel format are checked before
// anything is allocated; a bad, truncated or out-of-bounds packet fails with an error log.

#ifndef BASE_CODEC_VIDEO_DECODER_ZSTD_H
#define BASE_CODEC_VIDEO_DECODER_ZSTD_H

#include "base/codec/video_decoder.h"
#include "base/codec/zstd_stream.h"

#include <memory>

namespace base {

class FrameAligned;
class PixelTranslator;

class VideoDecoderZstd final : public VideoDecoder
{
public:
    VideoDecoderZstd();
    ~VideoDecoderZstd() final;

    bool decode(const proto::desktop::VideoPacket& packet, Frame* frame) final;

private:
    ScopedZstdDStream stream_;
    std::unique_ptr<PixelTranslator> translator_;
    std::unique_ptr<FrameAligned> source_frame_;
};

} // namespace base

#endif // BASE_CODEC_VIDEO_DECODER_ZSTD_H
