// The five video encodings as the codec benchmarks play them: the encoder the host would make
// for each, and a solid fill of a frame's area.

#ifndef BENCH_BENCH_CODECS_H
#define BENCH_BENCH_CODECS_H

#include "base/codec/video_encoder_ffmpeg.h"
#include "base/codec/video_encoder_vpx.h"
#include "base/codec/video_encoder_zstd.h"
#include "base/desktop/frame.h"

#include <algorithm>
#include <memory>

namespace bench {

inline constexpr proto::desktop::VideoEncoding kEncodings[] = {
    proto::desktop::VIDEO_ENCODING_ZSTD, proto::desktop::VIDEO_ENCODING_VP8,
    proto::desktop::VIDEO_ENCODING_VP9, proto::desktop::VIDEO_ENCODING_H264,
    proto::desktop::VIDEO_ENCODING_H265,
};

inline constexpr const char* kNames[] = { "zstd", "vp8", "vp9", "h264", "h265" };

inline std::unique_ptr<base::VideoEncoder> createEncoder(proto::desktop::VideoEncoding encoding)
{
    switch (encoding)
    {
        case proto::desktop::VIDEO_ENCODING_ZSTD:
            return std::make_unique<base::VideoEncoderZstd>(base::PixelFormat::ARGB(), 8);
        case proto::desktop::VIDEO_ENCODING_VP8:
        case proto::desktop::VIDEO_ENCODING_VP9:
            return std::make_unique<base::VideoEncoderVPX>(encoding);
        default:
            return std::make_unique<base::VideoEncoderFFmpeg>(
                encoding, proto::desktop::CHROMA_SUBSAMPLING_420);
    }
}

// Paints |rect|, clipped to the frame, in |color| (32-bit pixels).
inline void fill(base::Frame* frame, const QRect& rect, uint32_t color)
{
    const QRect clipped = rect.intersected(QRect(QPoint(0, 0), frame->size()));
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
    {
        uint32_t* row = reinterpret_cast<uint32_t*>(frame->frameDataAtPos(clipped.left(), y));
        std::fill(row, row + clipped.width(), color);
    }
}

} // namespace bench

#endif // BENCH_BENCH_CODECS_H
