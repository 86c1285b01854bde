#include "base/codec/ffmpeg_reference_decoder.h"

#include "base/desktop/frame.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <libyuv/convert_argb.h>

#include <cstring>

namespace base::test {

FFmpegReferenceDecoder::FFmpegReferenceDecoder(const char* name)
{
    const AVCodec* codec = avcodec_find_decoder_by_name(name);
    EXPECT_TRUE(codec) << name;
    if (!codec)
        return;

    context_ = avcodec_alloc_context3(codec);
    context_->thread_count = 1;
    EXPECT_EQ(avcodec_open2(context_, codec, nullptr), 0);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
}

FFmpegReferenceDecoder::~FFmpegReferenceDecoder()
{
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

bool FFmpegReferenceDecoder::decode(const std::string& data, Frame* target)
{
    if (!context_ || av_new_packet(packet_, int(data.size())) < 0)
        return false;

    std::memcpy(packet_->data, data.data(), data.size());
    const int sent = avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
    if (sent < 0 || avcodec_receive_frame(context_, frame_) < 0)
        return false;

    if (frame_->width != target->size().width() || frame_->height != target->size().height())
        return false;

    // libyuv rather than libswscale, so that the check does not share the conversion code of
    // the decoders under test.
    switch (frame_->format)
    {
        case AV_PIX_FMT_YUV420P:
            return libyuv::I420ToARGB(frame_->data[0], frame_->linesize[0],
                                      frame_->data[1], frame_->linesize[1],
                                      frame_->data[2], frame_->linesize[2],
                                      target->frameData(), target->stride(),
                                      frame_->width, frame_->height) == 0;
        case AV_PIX_FMT_YUV422P:
            return libyuv::I422ToARGB(frame_->data[0], frame_->linesize[0],
                                      frame_->data[1], frame_->linesize[1],
                                      frame_->data[2], frame_->linesize[2],
                                      target->frameData(), target->stride(),
                                      frame_->width, frame_->height) == 0;
        default:
            ADD_FAILURE() << "unexpected pixel format " << frame_->format;
            return false;
    }
}

int FFmpegReferenceDecoder::lastPixelFormat() const
{
    return frame_ ? frame_->format : -1;
}

} // namespace base::test
