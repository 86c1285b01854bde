#include "base/codec/video_decoder_ffmpeg.h"

#include "base/codec/codec_threads.h"
#include "base/codec/video_format_check.h"
#include "base/desktop/frame.h"
#include "base/logging.h"

#include <libyuv/convert_argb.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <climits>
#include <cstring>

namespace base {

namespace {

// Decoding threads at most: x264 codes a slice per thread of its own, x265 a 1920 × 1080
// picture in 17 rows of coding trees that follow each other two trees apart.
constexpr int kMaxThreads = 4;

} // namespace

VideoDecoderFFmpeg::VideoDecoderFFmpeg(proto::desktop::VideoEncoding encoding)
{
    const AVCodecID codec_id =
        (encoding == proto::desktop::VIDEO_ENCODING_H264) ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;

    const AVCodec* codec = avcodec_find_decoder(codec_id);
    if (!codec)
    {
        LOG(ERROR) << "Decoder not found for codec id:" << codec_id;
        return;
    }

    codec_context_ = avcodec_alloc_context3(codec);
    if (!codec_context_)
    {
        LOG(ERROR) << "avcodec_alloc_context3 failed";
        return;
    }

    // Slices of one picture (x264's) or its rows (x265's wavefronts) are decoded side by side;
    // threads over whole frames would hold each picture back by a frame per thread.
    codec_context_->thread_type = FF_THREAD_SLICE;
    codec_context_->thread_count = sleepingThreadCount(kMaxThreads);

    if (avcodec_open2(codec_context_, codec, nullptr) < 0)
    {
        LOG(ERROR) << "avcodec_open2 failed for decoder";
        avcodec_free_context(&codec_context_);
        return;
    }

    frame_ = av_frame_alloc();
    av_packet_ = av_packet_alloc();

    LOG(INFO) << "FFmpeg decoder initialized for encoding:" << encoding;
}

VideoDecoderFFmpeg::~VideoDecoderFFmpeg()
{
    if (scaler_)
        sws_freeContext(scaler_);
    av_packet_free(&av_packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&codec_context_);
}

bool VideoDecoderFFmpeg::decode(const proto::desktop::VideoPacket& packet, Frame* frame)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (!codec_context_ || !frame_)
    {
        LOG(ERROR) << "FFmpeg decoder is not initialized";
        return false;
    }

    if (!av_packet_)
        return false;

    av_packet_unref(av_packet_);

    const std::string& data = packet.data();
    if (data.empty())
        return true;

    if (data.size() > size_t(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE) ||
        av_new_packet(av_packet_, int(data.size())) < 0)
    {
        LOG(ERROR) << "av_new_packet failed";
        return false;
    }

    std::memcpy(av_packet_->data, data.data(), data.size());

    int ret = avcodec_send_packet(codec_context_, av_packet_);
    if (ret < 0)
    {
        LOG(ERROR) << "avcodec_send_packet failed:" << ret;
        return false;
    }

    ret = avcodec_receive_frame(codec_context_, frame_);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
        return true;

    if (ret < 0)
    {
        LOG(ERROR) << "avcodec_receive_frame failed:" << ret;
        return false;
    }

    const QSize source_size(frame_->width, frame_->height);
    const QSize target_size = frame->size();

    // The stream names its own picture size: no side beyond what any peer may announce.
    if (!isValidVideoFrameSize(source_size.width(), source_size.height()) ||
        !isValidVideoFrameSize(target_size.width(), target_size.height()))
    {
        LOG(ERROR) << "Invalid decode size: src" << source_size << " dst" << target_size;
        return false;
    }

    // The picture at its own size in 8-bit 4:2:0 or 4:2:2 (what our encoders send): libyuv turns
    // it into BGRA in one pass, several times faster than libswscale's accurate path.
    if (source_size == target_size &&
        (frame_->format == AV_PIX_FMT_YUV420P || frame_->format == AV_PIX_FMT_YUV422P))
    {
        const auto convert = (frame_->format == AV_PIX_FMT_YUV420P) ? libyuv::I420ToARGB
                                                                    : libyuv::I422ToARGB;
        convert(frame_->data[0], frame_->linesize[0], frame_->data[1], frame_->linesize[1],
                frame_->data[2], frame_->linesize[2], frame->frameData(), frame->stride(),
                source_size.width(), source_size.height());
        return true;
    }

    if (!scaler_ || source_size != scaler_source_size_ || target_size != scaler_target_size_ ||
        frame_->format != scaler_source_format_)
    {
        if (scaler_)
        {
            sws_freeContext(scaler_);
            scaler_ = nullptr;
        }

        // Without accurate rounding libswscale's fast path writes wrong colours into the last
        // columns of pictures whose width is not a multiple of 8.
        scaler_ = sws_getContext(source_size.width(), source_size.height(),
                                 static_cast<AVPixelFormat>(frame_->format),
                                 target_size.width(), target_size.height(), AV_PIX_FMT_BGRA,
                                 SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        if (!scaler_)
        {
            LOG(ERROR) << "sws_getContext failed for decoder";
            scaler_source_size_ = QSize(-1, -1);
            scaler_target_size_ = QSize(-1, -1);
            scaler_source_format_ = -1;
            return false;
        }

        scaler_source_size_ = source_size;
        scaler_target_size_ = target_size;
        scaler_source_format_ = frame_->format;
    }

    uint8_t* dst_slices[1] = { frame->frameData() };
    const int dst_strides[1] = { frame->stride() };

    sws_scale(scaler_, frame_->data, frame_->linesize, 0, source_size.height(),
              dst_slices, dst_strides);
    return true;
}

} // namespace base
