// The five video encodings as the codec benchmarks play them: the encoder the host would make
// for each, a solid fill of a frame's area, lines of text to scroll, and the PSNR of a picture.

#ifndef BENCH_BENCH_CODECS_H
#define BENCH_BENCH_CODECS_H

#include "base/codec/video_codecs.h"
#include "base/codec/video_encoder.h"
#include "base/desktop/frame.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <memory>

namespace bench {

inline constexpr proto::desktop::VideoEncoding kEncodings[] = {
    proto::desktop::VIDEO_ENCODING_ZSTD, proto::desktop::VIDEO_ENCODING_VP8,
    proto::desktop::VIDEO_ENCODING_VP9, proto::desktop::VIDEO_ENCODING_H264,
    proto::desktop::VIDEO_ENCODING_H265,
};

inline constexpr const char* kNames[] = { "zstd", "vp8", "vp9", "h264", "h265" };

// The encoding of a name in kNames; VIDEO_ENCODING_UNKNOWN for any other.
inline proto::desktop::VideoEncoding encodingOf(const QString& name)
{
    for (size_t i = 0; i < std::size(kNames); ++i)
    {
        if (name == QLatin1String(kNames[i]))
            return kEncodings[i];
    }
    return proto::desktop::VIDEO_ENCODING_UNKNOWN;
}

// The encoder the host makes for a client asking for |encoding| with the host's own pixel
// format, compression ratio 8 and 4:2:0 chroma.
inline std::unique_ptr<base::VideoEncoder> createEncoder(proto::desktop::VideoEncoding encoding)
{
    proto::desktop::Config config;
    config.set_video_encoding(encoding);
    config.set_compress_ratio(8);
    config.set_chroma_subsampling(proto::desktop::CHROMA_SUBSAMPLING_420);
    return base::createVideoEncoder(config);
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

inline constexpr int kTextLineHeight = 16;

// Lines of glyph strokes in |area|; |first_line| shifts the text as scrolling does.
inline void drawText(base::Frame* frame, const QRect& area, int first_line)
{
    fill(frame, area, 0xFFFFFFFF);
    for (int line = 0; line * kTextLineHeight + kTextLineHeight <= area.height(); ++line)
    {
        uint32_t seed = uint32_t(first_line + line) * 2654435761u;
        const int y = area.top() + line * kTextLineHeight + 2;
        for (int x = area.left() + 4; x + 8 <= area.right(); x += 8)
        {
            seed = seed * 1103515245u + 12345u;
            if ((seed >> 16) % 6 == 0)
                continue;
            fill(frame, QRect(x + 1 + int((seed >> 8) % 4), y, 1, 11), 0xFF101010);
            if (seed & 0x10000)
                fill(frame, QRect(x + 1, y + 5, 5, 1), 0xFF101010);
        }
    }
}

// PSNR over the colour channels of two 32-bit pictures of one size; infinity when identical.
inline double psnr(const base::Frame& a, const base::Frame& b)
{
    const QSize size = a.size();
    double sum = 0;
    for (int y = 0; y < size.height(); ++y)
    {
        const uint8_t* pa = a.frameData() + y * a.stride();
        const uint8_t* pb = b.frameData() + y * b.stride();
        for (int x = 0; x < size.width(); ++x)
        {
            for (int c = 0; c < 3; ++c)
            {
                const double d = double(pa[4 * x + c]) - double(pb[4 * x + c]);
                sum += d * d;
            }
        }
    }
    const double mse = sum / (double(size.width()) * size.height() * 3);
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace bench

#endif // BENCH_BENCH_CODECS_H
