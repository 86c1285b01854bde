// Lossless encoder: the changed rectangles as raw pixels in the client's pixel format,
// compressed as one zstd frame per packet. Used by the host's desktop session on its own
// thread only. The target format must have passed isValidPixelFormat(); it is fixed for the
// encoder's life.

#ifndef BASE_CODEC_VIDEO_ENCODER_ZSTD_H
#define BASE_CODEC_VIDEO_ENCODER_ZSTD_H

#include "base/codec/video_encoder.h"
#include "base/codec/zstd_stream.h"
#include "base/desktop/pixel_format.h"

#include <QRegion>

#include <memory>

namespace base {

class PixelTranslator;

class VideoEncoderZstd final : public VideoEncoder
{
public:
    // |compression_level| is limited to 1 … ZSTD_maxCLevel().
    VideoEncoderZstd(const PixelFormat& target_format, int compression_level);
    ~VideoEncoderZstd() final;

    bool encode(const Frame* frame, proto::desktop::VideoPacket* packet) final;

    int compressionLevel() const { return compression_level_; }

    // From this many bytes of pixels a packet is a large change that someone is waiting to
    // see (a window opened, a page scrolled, the whole screen redrawn). It is compressed at
    // kLargePacketMaxLevel at most, with long-distance matching: at 1920 x 1080 the higher
    // levels cost more processor time than the rest of the way to the viewer (a screenshot:
    // level 8 about 27 ms against 16 ms at level 3, for an eighth fewer bytes; a plain colour
    // 6 ms against 3 ms), while long-distance matching finds the repeats of a large region
    // (lines of text, a window's contents) that the lower level misses (a scrolled terminal:
    // without it, about 60 % more bytes). Smaller packets keep the configured level.
    static constexpr size_t kLargePacketMinBytes = 256 * 1024;
    static constexpr int kLargePacketMaxLevel = 3;

private:
    struct AlignedDeleter
    {
        void operator()(uint8_t* data) const;
    };

    struct FreeDeleter
    {
        void operator()(uint8_t* data) const;
    };

    // Compresses |size| bytes at |data| into |output_buffer_|; the compressed size, or 0.
    size_t compressPacket(const uint8_t* data, size_t size);

    QRegion region_;
    const PixelFormat target_format_;
    const int compression_level_;
    ScopedZstdCStream stream_;
    std::unique_ptr<PixelTranslator> translator_;
    std::unique_ptr<uint8_t, AlignedDeleter> translate_buffer_;
    size_t translate_buffer_size_ = 0;
    // Never cleared: only the pages a packet's compressed bytes reach are ever memory.
    std::unique_ptr<uint8_t, FreeDeleter> output_buffer_;
    size_t output_buffer_size_ = 0;
};

} // namespace base

#endif // BASE_CODEC_VIDEO_ENCODER_ZSTD_H
