#include "base/codec/video_decoder.h"

#include "base/codec/video_decoder_ffmpeg.h"
#include "base/codec/video_decoder_vpx.h"
#include "base/codec/video_decoder_zstd.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(VideoDecoderTest, CreatePicksDecoderByEncoding)
{
    EXPECT_TRUE(dynamic_cast<VideoDecoderZstd*>(
        VideoDecoder::create(proto::desktop::VIDEO_ENCODING_ZSTD).get()));
    EXPECT_TRUE(dynamic_cast<VideoDecoderVPX*>(
        VideoDecoder::create(proto::desktop::VIDEO_ENCODING_VP8).get()));
    EXPECT_TRUE(dynamic_cast<VideoDecoderVPX*>(
        VideoDecoder::create(proto::desktop::VIDEO_ENCODING_VP9).get()));
    EXPECT_TRUE(dynamic_cast<VideoDecoderFFmpeg*>(
        VideoDecoder::create(proto::desktop::VIDEO_ENCODING_H264).get()));
    EXPECT_TRUE(dynamic_cast<VideoDecoderFFmpeg*>(
        VideoDecoder::create(proto::desktop::VIDEO_ENCODING_H265).get()));

    EXPECT_FALSE(VideoDecoder::create(proto::desktop::VIDEO_ENCODING_UNKNOWN));
    EXPECT_FALSE(VideoDecoder::create(static_cast<proto::desktop::VideoEncoding>(3)));
}

} // namespace
} // namespace base
