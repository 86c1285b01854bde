// VP8 and VP9 encoder over libvpx, tuned for screen content: only the changed areas of the
// captured frame are converted to I420, and an active map tells libvpx which 16 × 16 blocks
// changed. Used by the host's desktop session on its own thread only.
// Invariant: codec_ and image_ are both valid for last_size_, or last_size_ is (-1,-1) so that
// the next frame builds them again.

#ifndef BASE_CODEC_VIDEO_ENCODER_VPX_H
#define BASE_CODEC_VIDEO_ENCODER_VPX_H

#include "base/codec/cleared_block.h"
#include "base/codec/video_encoder.h"

#include <QByteArray>
#include <QRegion>

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <memory>

namespace base {

class VideoEncoderVPX final : public VideoEncoder
{
public:
    // |encoding| is VIDEO_ENCODING_VP8 or VIDEO_ENCODING_VP9.
    explicit VideoEncoderVPX(proto::desktop::VideoEncoding encoding);
    ~VideoEncoderVPX() final;

    bool encode(const Frame* frame, proto::desktop::VideoPacket* packet) final;
    // One pass over the updated region at kRefinementQuantizer, then the stream's range again.
    // The stream's rate control keeps a still picture at the coarse end of its range however
    // often it is encoded again; only a fixed quantizer sharpens it.
    bool encodeRefinement(const Frame* frame, proto::desktop::VideoPacket* packet) final;
    int refinementPasses() const final { return 1; }

    // The stream's quantizer range (libvpx's 0–63 scale), which a whole picture (the first one
    // a client shows, or one asked for) is given.
    static constexpr unsigned int kMinQuantizer = 10;
    static constexpr unsigned int kMaxQuantizer = 30;
    // Frames that change at least kCoarseMinArea pixels may be coded up to
    // coarseMaxQuantizer(): the picture of a scroll or a new slide goes on changing or is
    // sharpened once it stands still, and a sharpening pass covers every change of this size.
    static constexpr qint64 kCoarseMinArea = kRefinementMinArea;
    // VP8 codes text at a given quantizer with about twice VP9's bytes, so it goes further.
    static constexpr unsigned int coarseMaxQuantizer(proto::desktop::VideoEncoding encoding)
    {
        return encoding == proto::desktop::VIDEO_ENCODING_VP8 ? 63 : 56;
    }
    // Smaller changes (typing, a blinking cursor) are sent once and never sharpened, so they
    // keep the top of the range. VP8's start there: its rate control spends whatever a still
    // screen leaves it on each blink of a cursor (a third more bytes at the bottom of the range
    // than at the top).
    static constexpr unsigned int smallChangeMinQuantizer(proto::desktop::VideoEncoding encoding)
    {
        return encoding == proto::desktop::VIDEO_ENCODING_VP8 ? kMaxQuantizer : kMinQuantizer;
    }
    // A sharpening pass brings the picture to 38 dB on fine coloured detail (VP9 on noise of
    // 4-pixel grain: 38.9 dB here, 37.2 at quantizer 8, 40.3 at 4), not beyond: the 4:2:0
    // picture the client shows is held by its halved colour planes, and finer quantizers cost
    // several times the bytes for a fraction of a decibel (a 1080p photo with VP8: 167 KB for
    // 36.2 dB here, 372 KB for 36.7 dB at quantizer 4).
    static constexpr unsigned int kRefinementQuantizer = 6;
    // True when |region| covers at least kCoarseMinArea pixels.
    static bool isLargeChange(const QRegion& region);
    // The quantizer of the last encoded frame (0–63), -1 without a codec.
    int lastQuantizer() const;

    // One byte per 16 × 16 block, row-major, 1 where the last frame changed.
    const QByteArray& activeMap() const { return active_map_data_; }
    int activeMapColumns() const { return int(active_map_.cols); }
    int activeMapRows() const { return int(active_map_.rows); }
    // Bytes behind the I420 image (luma and both chroma planes, with alignment padding).
    qsizetype imageBufferSize() const { return image_buffer_.size(); }
    // libvpx threads of the current codec.
    int threadCount() const { return int(config_.g_threads); }

    // VP8 threads for a machine with |hardware_threads| of which |idle_processors| are free:
    // half the hardware threads, but never more than can run at once (VP8's threads spin
    // while they wait for each other).
    static int vp8ThreadCount(int hardware_threads, int idle_processors);

    // VP8 threads for frames of |size|: one up to kVp8SingleThreadArea pixels, else
    // vp8ThreadCount(). Most frames of a desktop change a few blocks; then the encoder's work is
    // the same pass over every block whatever the thread count, and its threads only add the
    // hand-over of each block row between them (spinning, and stalling for a whole time slice
    // when the machine gets busy after the codec was made). A single thread keeps a small
    // change's encoding short and steady; only larger screens gain from threads.
    static int vp8EncoderThreadCount(const QSize& size, int hardware_threads,
                                     int idle_processors);
    static constexpr qint64 kVp8SingleThreadArea = qint64(1920) * 1200;

    // VP8 frames that change at most this many 16 × 16 blocks are coded in one token
    // partition, larger ones in eight.
    static constexpr qsizetype kVp8SinglePartitionBlocks = 64;
    // Token partitions of the last VP8 frame (a vp8e_token_partitions value).
    int vp8TokenPartitions() const { return token_partitions_; }

    // Bytes of the block in which libvpx keeps a frame's coefficient tokens for frames of
    // |size|, tokens of 16 bytes: VP8 24 blocks of 16 tokens per 16 × 16 macroblock, VP9 one
    // token per pixel of three full planes and 4 more per macroblock.
    static size_t tokenBlockBytes(proto::desktop::VideoEncoding encoding, const QSize& size);
    // The current codec's token block, when it was found (and its pages given back).
    const std::optional<MemoryRange>& tokenBlock() const { return token_block_; }
    // Bytes at the start of the token block that stayed resident when its pages were last given
    // back: the run of pages there that the stream's frames had written since the time before.
    // VP8 writes a frame's tokens from the block's start, so the next change of the same size
    // (a window opened after the last one was sharpened) writes into pages that are still there
    // instead of faulting them in again one by one, which on a virtual machine costs such a
    // change more than its coding; and the block never holds more than the stream's frames made
    // resident. VP9 spreads a frame's tokens over the whole block (a region per row of 64-pixel
    // blocks), so its run stays short.
    size_t keptTokenBytes() const { return kept_token_bytes_; }

    // libvpx's speed (cpu-used) for VP9.
    static constexpr int kVp9Speed = 6;
    // libvpx's speed for the VP9 frames a person waits for: a whole picture, and a change of at
    // least kCoarseMinArea that starts a movement (the frame before it was not one). Its
    // fastest: a whole-screen change costs about a third less encoding time than at kVp9Speed.
    // A movement that goes on (a scroll, a drag) and small changes keep kVp9Speed, whose frames
    // cost fewer bytes, and so do sharpening passes, which no one waits for.
    static constexpr int kVp9MovingSpeed = 9;
    // The speed the codec encoded its last frame at (VP8: always 16).
    int speed() const { return speed_; }

private:
    struct CodecDeleter
    {
        void operator()(vpx_codec_ctx_t* codec) const;
    };
    using ScopedCodec = std::unique_ptr<vpx_codec_ctx_t, CodecDeleter>;

    void createImage(const QSize& size);
    void createActiveMap(const QSize& size);
    // Sets the codec up for frames of |size|: the settings VP8 and VP9 share, then each one's
    // own threads, profile, speed and controls.
    bool createCodec(const QSize& size);
    // vpx_codec_enc_init() of |algo|, which finds the token block it cleared and gives its pages
    // back.
    vpx_codec_err_t initCodec(vpx_codec_iface_t* algo, const QSize& size);
    // Gives the token block's pages back but for its first |keep| bytes (its contents matter
    // only within a frame).
    void releaseTokenPages(size_t keep);
    // The run of resident pages at the token block's start, in bytes.
    size_t residentTokenPrefix() const;
    void prepareImageAndActiveMap(bool full, const Frame* frame,
                                  proto::desktop::VideoPacket* packet);
    void resetCodec();
    // One token partition for a frame with few active blocks, eight otherwise.
    bool setVp8TokenPartitions();
    bool setQuantizerRange(unsigned int min_quantizer, unsigned int max_quantizer);
    // The stream's range for the frame about to be encoded, kept for after a refinement.
    bool setStreamQuantizerRange(unsigned int min_quantizer, unsigned int max_quantizer);
    bool setSpeed(int speed);

    vpx_codec_enc_cfg_t config_;
    ScopedCodec codec_;
    QByteArray active_map_data_;
    vpx_active_map_t active_map_;
    std::unique_ptr<vpx_image_t> image_;
    QByteArray image_buffer_;
    int token_partitions_ = VP8_EIGHT_TOKENPARTITION;
    // The current codec's token block, when it was found.
    std::optional<MemoryRange> token_block_;
    // The stream's range of the last frame; a refinement is being encoded.
    unsigned int stream_min_quantizer_ = kMinQuantizer;
    unsigned int stream_max_quantizer_ = kMaxQuantizer;
    bool refining_ = false;
    int speed_ = 0;
    // The last stream frame was a change of at least kCoarseMinArea.
    bool moving_ = false;
    size_t kept_token_bytes_ = 0;
};

} // namespace base

#endif // BASE_CODEC_VIDEO_ENCODER_VPX_H
