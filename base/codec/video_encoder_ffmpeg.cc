#include "base/codec/video_encoder_ffmpeg.h"

#include "base/codec/codec_threads.h"
#include "base/desktop/frame.h"
#include "base/logging.h"

#include <QMutex>

#include <libyuv/convert_from_argb.h>

#include <x265.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace base {

namespace {

constexpr int kFrameRate = 30;
constexpr int kGopSize = 300;
// Constant quality: a frame costs what its change needs (a blinking cursor a few hundred
// bytes); a rate target would instead spend its budget on every frame, changed or not. H.264
// holds a screen full of motion to kMaxBitRate. x265's own cap is left off: under it the rate
// control spends from run to run anything between one and six times the bytes on the same
// blink, and it budgets each frame as one of 30 a second whatever the frames' times; the
// encoder holds x265's stream to kMaxBitRate on the real clock itself (see x265RateOffset).
constexpr double kStreamCrf = 26;
// x265 gets a coarser stream than x264 holds with its cap: a refinement sharpens what it
// leaves (see below), and a finer one spent more than twice the bytes and the time on a scroll.
constexpr double kH265StreamCrf = 26;
constexpr int64_t kMaxBitRate = 6000000;
// Quality and rate cap of a refinement pass, and the passes after which a still picture stays
// as it is.
constexpr double kRefinementCrf = 8;
constexpr int64_t kRefinementBoost = 20;
constexpr int kRefinementPasses = 3;
// How far the rate cap may coarsen a frame beyond its quality setting (x264's "crf_max"). A
// scroll at the cap empties x264's rate buffer, and a larger cap given for a refinement pass
// fills it again only frame by frame: the first pass after a scroll was held to a few
// kilobytes, coded coarser than the stream, and three passes ended below the picture the
// stream could have had. A refinement pass is never coarsened much beyond its own quality;
// the stream keeps the cap's full range.
constexpr double kStreamCrfMax = 51;
constexpr double kRefinementCrfMax = 10;
// x265 takes no new settings once open: a refinement pass codes the areas to refine with a
// quantizer this much finer than the picture's. The picture's own follows how much changed
// lately, coarse right after a scroll and fine on a still screen, so one pass does the most.
constexpr int kH265RefinementQpOffset = -15;
// The offset is given as a share of the quantizer range of eight-bit video.
constexpr int kQuantizerRange = 51;
// Areas with an offset of their own in one picture; more are taken whole by their bounds.
constexpr size_t kMaxOffsetAreas = 64;
// Encoder threads at most. Left alone, x264 runs one and a half per processor and x265 a pool
// as wide as the machine; each holds its own coding buffers (x264 about 2 MB at 1920 × 1080),
// and beyond four slices of a screen the gain in time is small. x264 codes a whole screen in a
// fraction of x265's time, and each of its threads brings another into the process: two.
constexpr int kMaxThreads = 4;
constexpr int kMaxH264Threads = 2;

// libx265 keeps tables for every quantizer it has met in one store for the whole process
// (about half a megabyte each, tens of megabytes in all) and frees them only on
// x265_cleanup(), which must not run while any of its encoders is open. The x265 encoders
// open now are counted under this lock, and the last one to close frees the store.
QMutex g_x265_mutex;
int g_x265_open = 0;

// x265's own rate cap counts every frame as one of 30 a second whatever the frames' times, and
// it cannot be changed once open: a scroll that reaches a client at 5 to 10 frames a second was
// held to a third of the cap and near 22 dB, and a refinement pass after it found the cap's
// buffer empty and stayed coarse. The cap is kept here on the real clock instead: a buffer of
// kMaxBitRate bits filled at kMaxBitRate a second, from which every coded picture is paid. A
// frame that would cost more than the buffer holds (foreseen from the bits per changed pixel of
// the last frame) has its quantizer raised over the whole picture, 6 steps for each halving; a
// refinement pass is paid for but never coarsened.
constexpr int kX265MaxRateOffset = 24;
// On a still screen libx265's rate control sees almost nothing change and lowers the quantizer
// frame by frame (from about 30 after a scroll to near 10 after twenty blinks of a cursor): each
// blink or typed character is then coded far finer than the stream, and its frame also spends
// bytes re-coding the unchanged rest of the picture finer than it was sent. Changes too small
// for the host to sharpen later are coded no finer than this instead: the whole picture's
// quantizer is raised from the one the rate control chose for the last picture (which libx265
// reports with each packet). A refinement pass is not affected.
constexpr int kSmallChangeQp = 26;

} // namespace

VideoEncoderFFmpeg::VideoEncoderFFmpeg(proto::desktop::VideoEncoding encoding,
                                       proto::desktop::ChromaSubsampling chroma_subsampling)
    : VideoEncoder(encoding),
      chroma_subsampling_(chroma_subsampling),
      is_x265_(encoding != proto::desktop::VIDEO_ENCODING_H264)
{
    // Nothing to do here.
}

VideoEncoderFFmpeg::~VideoEncoderFFmpeg()
{
    releaseCodec();
}

void VideoEncoderFFmpeg::setClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock)
{
    clock_ = std::move(clock);
}

// static
QSize VideoEncoderFFmpeg::codedSize(const QSize& size)
{
    return QSize(std::max(size.width() & ~1, 2), std::max(size.height() & ~1, 2));
}

bool VideoEncoderFFmpeg::initialize(const QSize& size)
{
    releaseCodec();

    const char* name =
        (encoding_ == proto::desktop::VIDEO_ENCODING_H264) ? "libx264" : "libx265";

    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec)
    {
        LOG(ERROR) << "Encoder not found:" << name;
        return false;
    }

    codec_context_ = avcodec_alloc_context3(codec);
    if (!codec_context_)
    {
        LOG(ERROR) << "avcodec_alloc_context3 failed";
        return false;
    }

    const QSize coded_size = codedSize(size);

    codec_context_->width = coded_size.width();
    codec_context_->height = coded_size.height();
    codec_context_->time_base = AVRational{ 1, 1000 };
    codec_context_->framerate = AVRational{ kFrameRate, 1 };
    codec_context_->pix_fmt =
        (chroma_subsampling_ == proto::desktop::CHROMA_SUBSAMPLING_422)
            ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
    codec_context_->gop_size = kGopSize;
    codec_context_->max_b_frames = 0;
    codec_context_->bit_rate = 0;
    if (encoding_ == proto::desktop::VIDEO_ENCODING_H264)
    {
        codec_context_->rc_max_rate = kMaxBitRate;
        codec_context_->rc_buffer_size = int(kMaxBitRate);
    }
    av_opt_set_double(codec_context_->priv_data, "crf", streamCrf(), 0);
    if (encoding_ == proto::desktop::VIDEO_ENCODING_H264)
        av_opt_set_double(codec_context_->priv_data, "crf_max", kStreamCrfMax, 0);
    av_opt_set(codec_context_->priv_data, "preset", "ultrafast", 0);
    av_opt_set(codec_context_->priv_data, "tune", "zerolatency", 0);
    // The threads of both libraries sleep while they wait: a load on the machine does not take
    // them away from the frames a person waits for.
    const int threads = sleepingThreadCount(is_x265_ ? kMaxThreads : kMaxH264Threads);
    if (encoding_ == proto::desktop::VIDEO_ENCODING_H264)
    {
        codec_context_->thread_count = threads;
    }
    else
    {
        // One frame in coding at a time: each further frame thread holds a whole frame's
        // coding state (about 19 MB at 1920 × 1080) for a gain only in throughput. The sample
        // adaptive offset stays on: libx265 sets up its buffers for every row of every encoder
        // and gives them back on close only when it is on (about 200 KB lost per encoder at
        // 1920 × 1080 otherwise); limited, it costs a still screen's small changes no more
        // bytes than without it.
        // A small change on a still screen (a blinking cursor): the rate control sees almost
        // nothing change and goes down to a quantizer near 10, where the few blocks of the
        // change cost about a kilobyte. 8 × 8 blocks (instead of 16 × 16) and rate-distortion
        // quantization code it in fewer bytes. A quantizer floor would save more, but it also
        // holds back the refinement passes, which must code fine detail (noise, small text)
        // near the source. The unchanged rest of the picture costs about 4 bytes per row of
        // coding trees: 64-pixel trees save a third of a blink's bytes and are faster than
        // 32-pixel ones. The early skip of unchanged trees stays on: analysing every tree whole
        // took another quarter off a scrolling frame's bytes, but made every frame, a typed
        // character included, cost as much time as a frame of the whole screen (three to four
        // times as long), and the settings cannot differ between a still screen and the
        // frames a person waits for once the encoder is open. Even so, libx265 analyses,
        // filters and estimates every tree of every frame, changed or not: at 1920 × 1080 a
        // frame with one character changed costs about 30 ms of processor time (a third in
        // the analysis of unchanged trees, a fifth in deblocking and the offset filter, a sixth
        // in the look-ahead's cost estimate that rate control needs), and no setting that keeps
        // the per-area offsets takes off more than a sixth of it. Adaptive quantization is on
        // only so that the per-area offsets (a refinement's areas, the rate cap's and a small
        // change's whole-picture offset) reach the picture: libx265 drops them without it, and
        // a fixed quantizer (which would spare the look-ahead) turns it off. At this strength
        // it moves nothing. A picture smaller than one coding tree is refused, so a small one
        // gets smaller trees.
        const int smaller_side = std::min(coded_size.width(), coded_size.height());
        const int ctu = (smaller_side >= 64) ? 64 : (smaller_side >= 32) ? 32 : 16;
        const std::string params =
            "bframes=0:rc-lookahead=0:log-level=error:frame-threads=1:sao=1:limit-sao=1:"
            "min-cu-size=8:rdoq-level=2:aq-mode=1:aq-strength=0.01:ctu=" +
            std::to_string(ctu) + ":pools=" + std::to_string(threads);
        av_opt_set(codec_context_->priv_data, "x265-params", params.c_str(), 0);
    }

    bool opened = false;
    {
        QMutexLocker lock(is_x265_ ? &g_x265_mutex : nullptr);
        opened = avcodec_open2(codec_context_, codec, nullptr) >= 0;
        if (opened && is_x265_)
        {
            ++g_x265_open;
            x265_open_ = true;
        }
    }
    if (!opened)
    {
        LOG(ERROR) << "avcodec_open2 failed for" << name;
        releaseCodec();
        return false;
    }

    frame_ = av_frame_alloc();
    if (!frame_)
    {
        releaseCodec();
        return false;
    }

    frame_->format = codec_context_->pix_fmt;
    frame_->width = coded_size.width();
    frame_->height = coded_size.height();

    if (av_frame_get_buffer(frame_, 32) < 0)
    {
        LOG(ERROR) << "av_frame_get_buffer failed";
        releaseCodec();
        return false;
    }

    av_packet_ = av_packet_alloc();
    if (!av_packet_)
    {
        releaseCodec();
        return false;
    }

    scaler_ = sws_getContext(size.width(), size.height(), AV_PIX_FMT_BGRA,
                             coded_size.width(), coded_size.height(), codec_context_->pix_fmt,
                             SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler_)
    {
        LOG(ERROR) << "sws_getContext failed";
        releaseCodec();
        return false;
    }

    size_ = size;
    pts_ = 0;
    convert_all_ = true;
    bits_per_pixel_ = 0;
    last_qp_ = -1;

    LOG(INFO) << "FFmpeg encoder initialized:" << name
              << " size=" << size.width() << "x" << size.height()
              << " coded=" << coded_size.width() << "x" << coded_size.height()
              << " chroma=" << chroma_subsampling_;
    return true;
}

void VideoEncoderFFmpeg::releaseCodec()
{
    if (scaler_)
    {
        sws_freeContext(scaler_);
        scaler_ = nullptr;
    }

    av_packet_free(&av_packet_);
    av_frame_free(&frame_);

    QMutexLocker lock(is_x265_ ? &g_x265_mutex : nullptr);
    avcodec_free_context(&codec_context_);
    if (x265_open_)
    {
        x265_open_ = false;
        if (--g_x265_open == 0)
            x265_cleanup();
    }
}

bool VideoEncoderFFmpeg::encode(const Frame* frame, proto::desktop::VideoPacket* packet)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    return encodePicture(frame, packet, QRegion(), 0);
}

bool VideoEncoderFFmpeg::encodePicture(const Frame* frame, proto::desktop::VideoPacket* packet,
                                       const QRegion& finer_region, int qp_offset)
{
    fillPacketInfo(frame, packet);

    if (!codec_context_ || frame->size() != size_)
    {
        if (!initialize(frame->size()))
        {
            // Announce the size again with the next frame, whose initialisation is retried.
            last_size_ = QSize(-1, -1);
            return false;
        }
    }

    if (av_frame_make_writable(frame_) < 0)
    {
        LOG(ERROR) << "av_frame_make_writable failed";
        return false;
    }

    if (frame->size() == codedSize(frame->size()))
    {
        // A key frame may follow frames that were never encoded: it takes the whole picture.
        if (key_frame_required_)
            convert_all_ = true;
        convertChangedAreas(frame);
    }
    else
    {
        const uint8_t* src_slices[1] = { frame->frameData() };
        const int src_strides[1] = { frame->stride() };

        sws_scale(scaler_, src_slices, src_strides, 0, frame->size().height(),
                  frame_->data, frame_->linesize);
    }

    if (key_frame_required_)
    {
        frame_->pict_type = AV_PICTURE_TYPE_I;
        frame_->key_frame = 1;
    }
    else
    {
        frame_->pict_type = AV_PICTURE_TYPE_NONE;
        frame_->key_frame = 0;
    }

    frame_->pts = pts_++;

    const bool refinement = !finer_region.isEmpty() && qp_offset != 0;
    const int64_t changed_area = regionArea(frame->constUpdatedRegion());
    int rate_offset = 0;
    if (is_x265_ && !refinement)
        rate_offset = x265RateOffset(changed_area);

    if (is_x265_ && !refinement && !key_frame_required_)
        rate_offset = std::max(rate_offset, smallChangeOffset(changed_area));

    // libx265 keeps the quantizer offsets of a picture only in the pictures of its pool that
    // were made for a picture that had them, and copies into a missing one otherwise: every
    // picture carries them, all zero but for the areas of a refinement.
    if (is_x265_ && !setQuantizerOffset(refinement ? finer_region : QRegion(QRect(QPoint(0, 0), size_)),
                                        refinement ? qp_offset : rate_offset))
    {
        return false;
    }
    int ret = avcodec_send_frame(codec_context_, frame_);
    av_frame_remove_side_data(frame_, AV_FRAME_DATA_REGIONS_OF_INTEREST);
    if (ret < 0)
    {
        LOG(ERROR) << "avcodec_send_frame failed:" << ret;
        return false;
    }

    ret = avcodec_receive_packet(codec_context_, av_packet_);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
        return true;

    if (ret < 0)
    {
        LOG(ERROR) << "avcodec_receive_packet failed:" << ret;
        return false;
    }

    packet->set_data(av_packet_->data, size_t(av_packet_->size));
    if (is_x265_ && !refinement)
    {
        // The quantizer libx265's rate control chose for the picture (without the offsets it
        // was given).
        size_t stats_size = 0;
        const uint8_t* stats =
            av_packet_get_side_data(av_packet_, AV_PKT_DATA_QUALITY_STATS, &stats_size);
        if (stats && stats_size >= 4)
        {
            const int quality = int(uint32_t(stats[0]) | uint32_t(stats[1]) << 8 |
                                    uint32_t(stats[2]) << 16 | uint32_t(stats[3]) << 24);
            last_qp_ = quality / FF_QP2LAMBDA;
        }
    }
    if (is_x265_)
        payX265Rate(double(av_packet_->size) * 8, refinement || key_frame_required_ ? 0 : changed_area,
                    rate_offset);

    proto::desktop::Rect* dirty_rect = packet->add_dirty_rect();
    dirty_rect->set_x(0);
    dirty_rect->set_y(0);
    dirty_rect->set_width(frame->size().width());
    dirty_rect->set_height(frame->size().height());

    av_packet_unref(av_packet_);

    key_frame_required_ = false;
    return true;
}

void VideoEncoderFFmpeg::convertChangedAreas(const Frame* frame)
{
    const QRect frame_rect(QPoint(0, 0), frame->size());
    QRegion region;
    if (convert_all_)
    {
        region = frame_rect;
    }
    else
    {
        // Chroma covers two pixels across (and two rows down in 4:2:0): widen each area to
        // whole chroma samples.
        for (const QRect& rect : frame->constUpdatedRegion())
        {
            const int left = rect.left() & ~1;
            const int top = rect.top() & ~1;
            const int right = rect.right() | 1;
            const int bottom = rect.bottom() | 1;
            region += QRect(QPoint(left, top), QPoint(right, bottom));
        }
        region &= frame_rect;
    }

    const bool chroma_422 = (chroma_subsampling_ == proto::desktop::CHROMA_SUBSAMPLING_422);
    const int bytes_per_pixel = frame->format().bytes_per_pixel;

    for (const QRect& rect : region)
    {
        const int x = rect.x();
        const int y = rect.y();
        const uint8_t* source = frame->frameData() + x * bytes_per_pixel + y * frame->stride();
        const int chroma_row = chroma_422 ? y : y / 2;
        uint8_t* y_plane = frame_->data[0] + y * frame_->linesize[0] + x;
        uint8_t* u_plane = frame_->data[1] + chroma_row * frame_->linesize[1] + x / 2;
        uint8_t* v_plane = frame_->data[2] + chroma_row * frame_->linesize[2] + x / 2;

        if (chroma_422)
        {
            libyuv::ARGBToI422(source, frame->stride(), y_plane, frame_->linesize[0], u_plane,
                               frame_->linesize[1], v_plane, frame_->linesize[2], rect.width(),
                               rect.height());
        }
        else
        {
            libyuv::ARGBToI420(source, frame->stride(), y_plane, frame_->linesize[0], u_plane,
                               frame_->linesize[1], v_plane, frame_->linesize[2], rect.width(),
                               rect.height());
        }
    }

    convert_all_ = false;
}

bool VideoEncoderFFmpeg::encodeRefinement(const Frame* frame, proto::desktop::VideoPacket* packet)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (!codec_context_ || frame->size() != size_)
        return false;

    if (is_x265_)
    {
        // libx265 takes no new quality once open: the areas to refine get a finer quantizer
        // than the stream's for this one picture instead.
        return encodePicture(frame, packet, frame->constUpdatedRegion(),
                             kH265RefinementQpOffset);
    }

    // The same picture again at a higher quality and with room in the rate cap; libx264 takes
    // both between two frames.
    av_opt_set_double(codec_context_->priv_data, "crf", kRefinementCrf, 0);
    av_opt_set_double(codec_context_->priv_data, "crf_max", kRefinementCrfMax, 0);
    codec_context_->rc_max_rate = kMaxBitRate * kRefinementBoost;
    codec_context_->rc_buffer_size = int(kMaxBitRate * kRefinementBoost);
    const bool encoded = encode(frame, packet);
    av_opt_set_double(codec_context_->priv_data, "crf", kStreamCrf, 0);
    av_opt_set_double(codec_context_->priv_data, "crf_max", kStreamCrfMax, 0);
    codec_context_->rc_max_rate = kMaxBitRate;
    codec_context_->rc_buffer_size = int(kMaxBitRate);
    return encoded;
}

bool VideoEncoderFFmpeg::setQuantizerOffset(const QRegion& region, int offset)
{
    // Each area is one entry; a region of many small pieces is taken whole by its bounds.
    std::vector<QRect> rects(region.begin(), region.end());
    if (rects.size() > kMaxOffsetAreas)
        rects.assign(1, region.boundingRect());

    AVFrameSideData* side_data = av_frame_new_side_data(
        frame_, AV_FRAME_DATA_REGIONS_OF_INTEREST, rects.size() * sizeof(AVRegionOfInterest));
    if (!side_data)
    {
        LOG(ERROR) << "av_frame_new_side_data failed";
        return false;
    }

    // The codec sees the picture at its coded size; the offset is a share of its quantizer
    // range (51 for eight bits).
    const QRect coded(QPoint(0, 0), codedSize(size_));
    AVRegionOfInterest* areas = reinterpret_cast<AVRegionOfInterest*>(side_data->data);
    for (size_t i = 0; i < rects.size(); ++i)
    {
        const QRect rect = rects[i] & coded;
        areas[i].self_size = sizeof(AVRegionOfInterest);
        areas[i].top = rect.top();
        areas[i].bottom = rect.top() + rect.height();
        areas[i].left = rect.left();
        areas[i].right = rect.left() + rect.width();
        areas[i].qoffset = AVRational{ offset, kQuantizerRange };
    }
    return true;
}

int VideoEncoderFFmpeg::x265RateOffset(int64_t changed_area)
{
    const auto now = clock_();
    if (rate_clock_started_)
    {
        const double seconds = std::chrono::duration<double>(now - rate_time_).count();
        rate_fill_bits_ = std::min(double(kMaxBitRate), rate_fill_bits_ + seconds * double(kMaxBitRate));
    }
    rate_time_ = now;
    rate_clock_started_ = true;

    const double foreseen = bits_per_pixel_ * double(changed_area);
    // At worst a frame may have its share of the rate at 30 frames a second.
    const double room = std::max(rate_fill_bits_, double(kMaxBitRate) / kFrameRate);
    if (foreseen <= room)
        return 0;
    return std::clamp(int(std::ceil(6.0 * std::log2(foreseen / room))), 0, kX265MaxRateOffset);
}

void VideoEncoderFFmpeg::payX265Rate(double bits, int64_t changed_area, int rate_offset)
{
    rate_fill_bits_ -= bits;
    // What the frame would have cost at the stream's own quality, per changed pixel.
    if (changed_area > 0)
        bits_per_pixel_ = bits * std::exp2(rate_offset / 6.0) / double(changed_area);
}

int VideoEncoderFFmpeg::smallChangeOffset(int64_t changed_area) const
{
    if (changed_area <= 0 || changed_area >= kRefinementMinArea || last_qp_ < 0)
        return 0;
    return std::clamp(kSmallChangeQp - last_qp_, 0, kX265MaxRateOffset);
}

double VideoEncoderFFmpeg::streamCrf() const
{
    return encoding_ == proto::desktop::VIDEO_ENCODING_H264 ? kStreamCrf : kH265StreamCrf;
}

int VideoEncoderFFmpeg::refinementPasses() const
{
    return kRefinementPasses;
}

} // namespace base
