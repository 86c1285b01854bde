#include "base/codec/codec_test_util.h"
#include "base/codec/video_codec_conformance.h"
#include "base/codec/video_decoder.h"
#include "base/codec/video_encoder_vpx.h"
#include "base/codec/video_encoder_zstd.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// A burst of whole-picture changes (new text in every frame, as a fast scroll gives), then the
// screen stands still: the refinement passes must lift the client's picture well above what
// the stream left, to a floor about 3 dB under what was measured (VP9 44.7 dB after
// one pass; H.264 34.0 and H.265 28.0 dB after eight, from 15.6 and 15.9 dB).
TEST(VideoEncoderRefinementTest, StillPictureAfterABurstIsSharpened)
{
    const QSize size(1280, 720);
    struct Case
    {
        proto::desktop::VideoEncoding encoding;
        double min_psnr;
    } cases[] = {
        { proto::desktop::VIDEO_ENCODING_VP9, 42.0 },
        { proto::desktop::VIDEO_ENCODING_H264, 31.0 },
        { proto::desktop::VIDEO_ENCODING_H265, 25.0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(proto::desktop::VideoEncoding_Name(c.encoding));
        std::unique_ptr<VideoEncoder> encoder = test::createEncoder(
            { "", c.encoding, PixelFormat::ARGB(), false, test::Palette::FULL });
        std::unique_ptr<VideoDecoder> decoder = VideoDecoder::create(c.encoding);
        std::unique_ptr<FrameAligned> picture = FrameAligned::create(size, PixelFormat::ARGB());
        std::unique_ptr<FrameAligned> frame;
        for (int i = 0; i < 10; ++i)
        {
            frame = test::makeDesktopFrame(size, test::Palette::FULL, i);
            *frame->updatedRegion() = QRegion(QRect(QPoint(0, 0), size));
            proto::desktop::VideoPacket packet;
            ASSERT_TRUE(encoder->encode(frame.get(), &packet));
            ASSERT_TRUE(decoder->decode(packet, picture.get()));
        }
        const double streamed = test::psnr(*picture, *frame);

        ASSERT_GE(encoder->refinementPasses(), 1);
        for (int pass = 0; pass < encoder->refinementPasses(); ++pass)
        {
            *frame->updatedRegion() = QRegion(QRect(QPoint(0, 0), size));
            proto::desktop::VideoPacket packet;
            ASSERT_TRUE(encoder->encodeRefinement(frame.get(), &packet));
            EXPECT_FALSE(packet.has_format());
            ASSERT_TRUE(decoder->decode(packet, picture.get()));
        }
        const double refined = test::psnr(*picture, *frame);
        EXPECT_GE(refined, c.min_psnr);
        EXPECT_GE(refined, streamed + 3.0);
    }
}

TEST(VideoEncoderRefinementTest, Vp8IsNotRefined)
{
    // Reconfiguring VP8's encoder for a pass slows every later small change.
    VideoEncoderVPX encoder(proto::desktop::VIDEO_ENCODING_VP8);
    std::unique_ptr<FrameAligned> frame =
        test::makeDesktopFrame(QSize(64, 32), test::Palette::FULL);
    proto::desktop::VideoPacket packet;
    ASSERT_TRUE(encoder.encode(frame.get(), &packet));
    EXPECT_EQ(encoder.refinementPasses(), 0);
    proto::desktop::VideoPacket refinement;
    EXPECT_FALSE(encoder.encodeRefinement(frame.get(), &refinement));
}

TEST(VideoEncoderRefinementTest, LosslessEncoderHasNothingToRefine)
{
    VideoEncoderZstd encoder(PixelFormat::ARGB(), 8);
    std::unique_ptr<FrameAligned> frame =
        test::makeDesktopFrame(QSize(64, 32), test::Palette::FULL);
    proto::desktop::VideoPacket packet;
    ASSERT_TRUE(encoder.encode(frame.get(), &packet));
    EXPECT_EQ(encoder.refinementPasses(), 0);
    proto::desktop::VideoPacket refinement;
    EXPECT_FALSE(encoder.encodeRefinement(frame.get(), &refinement));
}

} // namespace
} // namespace base
