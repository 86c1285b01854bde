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

    // From this many bytes of pixels a packet is compressed with long-distance matching too:
    // the repeats of a large region (lines of text, a window's contents) then count even
    // beyond the level's own window (a scrolled terminal: about a quarter fewer bytes at the
    // same speed); below it the matcher only costs time.
    static constexpr size_t kLongDistanceMinBytes = 256 * 1024;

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
