// The round trips that every video encoder/decoder pair must pass: a full frame, small dirty
// rectangles, a size change, odd sizes and a key-frame request. Each scenario encodes
// synthetic desktop pictures, checks the packet header that all encoders share, decodes the
// packets in order into a frame of the announced size and compares the picture (bit-exact for
// lossless codecs, a PSNR floor for the others). Failures are reported through GoogleTest; call
// the scenarios inside ASSERT_NO_FATAL_FAILURE.

#ifndef BASE_CODEC_VIDEO_CODEC_CONFORMANCE_H
#define BASE_CODEC_VIDEO_CODEC_CONFORMANCE_H

#include "base/codec/codec_test_util.h"
#include "base/codec/video_decoder.h"
#include "base/codec/video_encoder.h"
#include "base/desktop/pixel_format.h"

#include <memory>
#include <ostream>

namespace base::test {

struct VideoCodecCase
{
    const char* name;
    proto::desktop::VideoEncoding encoding;
    PixelFormat zstd_format;  // The client's format for the zstd encoder; unused by others.
    bool lossless;
    Palette palette;
    // Smallest picture the codec accepts; libx265 needs one coding tree unit (32 × 32 with
    // the fastest preset).
    QSize min_size = QSize(1, 1);
    // The codec works at even sizes and stretches odd ones: sharp edges move by up to a pixel,
    // so odd sizes are checked with smooth content.
    bool stretches_odd_sizes = false;
};

void PrintTo(const VideoCodecCase& codec, std::ostream* out);

// The encoder the host would build for |codec| (zstd at compression level 6, 4:2:0 chroma).
std::unique_ptr<VideoEncoder> createEncoder(const VideoCodecCase& codec);

class VideoCodecConformance
{
public:
    // Lowest PSNR accepted from a lossy codec on text-like content, in dB.
    static constexpr double kMinPsnr = 30.0;

    explicit VideoCodecConformance(const VideoCodecCase& codec);
    ~VideoCodecConformance();

    // Skips sizes below the codec's minimum.
    void fullFrame(const QSize& size);
    void smallDirtyRects();
    void sizeChange();
    void keyFrameRequest();

    // Encodes |source|, checks the header, decodes into the picture of the announced size and
    // compares it with |source|. The packet is returned for checks of the caller's own.
    proto::desktop::VideoPacket roundTrip(Frame* source);

    VideoEncoder* encoder() { return encoder_.get(); }
    const Frame* decoded() const { return decoded_.get(); }

private:
    void expectPicture(const Frame& source);

    const VideoCodecCase codec_;
    std::unique_ptr<VideoEncoder> encoder_;
    std::unique_ptr<VideoDecoder> decoder_;
    std::unique_ptr<FrameAligned> decoded_;
    QSize last_size_{ -1, -1 };
};

} // namespace base::test

#endif // BASE_CODEC_VIDEO_CODEC_CONFORMANCE_H
