// H.264 and H.265 encoder over libavcodec ("libx264", "libx265"). The picture handed to the
// codec is kept from frame to frame: for an even-sized screen only the changed areas of each
// captured BGRA frame are turned into planar YUV (libyuv); an odd-sized one, which the codec
// sees shrunk to even sides, goes whole through libswscale. Low-latency settings: no B-frames, no look-ahead, one
// coded picture per captured frame. Used by the host's desktop session on its own thread only.
// Invariant: either all codec objects are open for size_, or none is.

#ifndef BASE_CODEC_VIDEO_ENCODER_FFMPEG_H
#define BASE_CODEC_VIDEO_ENCODER_FFMPEG_H

#include "base/codec/video_encoder.h"

#include <QRegion>
#include <QSize>

#include <chrono>
#include <functional>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace base {

class VideoEncoderFFmpeg final : public VideoEncoder
{
public:
    // |encoding| is VIDEO_ENCODING_H264 or VIDEO_ENCODING_H265.
    VideoEncoderFFmpeg(proto::desktop::VideoEncoding encoding,
                       proto::desktop::ChromaSubsampling chroma_subsampling);
    ~VideoEncoderFFmpeg() final;

    bool encode(const Frame* frame, proto::desktop::VideoPacket* packet) final;
    // The same picture again: each pass codes what the last one left, at a higher quality
    // where the codec allows it.
    bool encodeRefinement(const Frame* frame, proto::desktop::VideoPacket* packet) final;
    int refinementPasses() const final;

    // The clock the rate cap of x265 runs on (the steady clock unless set).
    void setClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock);

    // The size the codec works at: the captured size rounded down to even values, at least 2.
    static QSize codedSize(const QSize& size);

private:
    bool initialize(const QSize& size);
    void releaseCodec();
    // One coded picture of |frame|; for x265, |finer_region| is coded with the quantizer moved
    // by |qp_offset|.
    bool encodePicture(const Frame* frame, proto::desktop::VideoPacket* packet,
                       const QRegion& finer_region, int qp_offset);
    void convertChangedAreas(const Frame* frame);
    // The next picture codes |region| with its quantizer moved by |offset| (x265).
    bool setQuantizerOffset(const QRegion& region, int offset);
    // The constant quality of the stream (lower is finer).
    double streamCrf() const;
    // x265: the quantizer offset of the whole next picture that keeps the stream within the
    // rate cap on the real clock, and the payment of a coded picture's bits.
    int x265RateOffset(int64_t changed_area);
    void payX265Rate(double bits, int64_t changed_area, int rate_offset);
    // x265: the quantizer offset of a stream frame that changed |changed_area| pixels, which
    // keeps a change too small to be sharpened later from being coded finer than the stream.
    int smallChangeOffset(int64_t changed_area) const;

    const proto::desktop::ChromaSubsampling chroma_subsampling_;
    const bool is_x265_;
    // codec_context_ is an open x265 encoder, counted among those of the process.
    bool x265_open_ = false;
    // The rate cap's buffer on the real clock (bits, below zero after an overdraft), when it was
    // last filled, and the bits per changed pixel of the last frame at the stream's quality.
    double rate_fill_bits_ = 6000000;
    std::chrono::steady_clock::time_point rate_time_;
    bool rate_clock_started_ = false;
    std::function<std::chrono::steady_clock::time_point()> clock_ = &std::chrono::steady_clock::now;
    double bits_per_pixel_ = 0;
    // x265: the quantizer the rate control chose for the last stream frame, -1 before one.
    int last_qp_ = -1;
    QSize size_{ -1, -1 };
    int64_t pts_ = 0;
    AVCodecContext* codec_context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* av_packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    // The codec's picture does not hold the screen yet: convert the whole next frame.
    bool convert_all_ = true;
};

} // namespace base

#endif // BASE_CODEC_VIDEO_ENCODER_FFMPEG_H
