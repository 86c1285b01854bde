#include "base/codec/codec_test_util.h"
#include "base/codec/video_codec_conformance.h"
#include "base/codec/video_decoder.h"
#include "base/codec/video_encoder_vpx.h"
#include "base/codec/video_encoder_zstd.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace base {
namespace {

// A burst of whole-picture changes (new text in every frame, as a fast scroll gives), then the
// screen stands still: the refinement passes must lift the client's picture well above what
// the stream left, to a floor about 3 dB under what was measured (VP9 44.7 dB after
// one pass; H.264 42.5 dB after three from 16.9 dB; H.265 took eight passes to 44.3 dB before its
// passes coded the sharpened areas with a finer quantizer, and now takes three).
TEST(VideoEncoderRefinementTest, StillPictureAfterABurstIsSharpened)
{
    const QSize size(1280, 720);
    struct Case
    {
        proto::desktop::VideoEncoding encoding;
        double min_psnr;
    } cases[] = {
        { proto::desktop::VIDEO_ENCODING_VP8, 42.0 },
        { proto::desktop::VIDEO_ENCODING_VP9, 42.0 },
        { proto::desktop::VIDEO_ENCODING_H264, 39.5 },
        { proto::desktop::VIDEO_ENCODING_H265, 41.0 },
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

// A still screen where only a text cursor blinks: each blink must cost about what its few
// pixels need, not a share of a rate target nor a pass over every block of the screen. The
// bounds sit a little above what was measured at 640x360 (VP8 105, VP9 111, H.264 232 on one
// processor to 242 on several, H.265 206 bytes), so that a setting that makes the still screen
// dearer shows here. The figures at 1920x1080, with the history of the settings they led to,
// are kelto_codec_bench's BM_BlinkingCursor (see bench/README.md).
TEST(VideoEncoderIdleTest, BlinkingCursorCostsLittle)
{
    const QSize size(640, 360);
    const QRect cursor(300, 200, 9, 18);
    constexpr int kBlinks = 20;
    const struct
    {
        proto::desktop::VideoEncoding encoding;
        double max_bytes_per_blink;
    } cases[] = {
        { proto::desktop::VIDEO_ENCODING_VP8, 120 },
        { proto::desktop::VIDEO_ENCODING_VP9, 130 },
        { proto::desktop::VIDEO_ENCODING_H264, 280 },
        { proto::desktop::VIDEO_ENCODING_H265, 230 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(proto::desktop::VideoEncoding_Name(c.encoding));
        std::unique_ptr<VideoEncoder> encoder = test::createEncoder(
            { "", c.encoding, PixelFormat::ARGB(), false, test::Palette::FULL });
        const double bytes = test::blinkingCursorBytes(encoder.get(), size, cursor, kBlinks);
        ASSERT_GE(bytes, 0) << "an encode failed";
        EXPECT_LE(bytes, c.max_bytes_per_blink);
    }
}

// After a sharpening pass the stream goes on at its own rate: a small change that follows
// costs what it did before the pass, not what the pass's fine quantizer would spend on it.
TEST(VideoEncoderRefinementTest, SmallChangesAfterAPassCostWhatTheyDidBefore)
{
    const QSize size(640, 360);
    const QRect cursor(300, 200, 9, 18);
    for (proto::desktop::VideoEncoding encoding :
         { proto::desktop::VIDEO_ENCODING_VP8, proto::desktop::VIDEO_ENCODING_VP9 })
    {
        SCOPED_TRACE(proto::desktop::VideoEncoding_Name(encoding));
        VideoEncoderVPX encoder(encoding);
        std::unique_ptr<FrameAligned> frame = test::makeDesktopFrame(size, test::Palette::FULL, 1);
        *frame->updatedRegion() = QRegion(QRect(QPoint(0, 0), size));
        proto::desktop::VideoPacket first;
        ASSERT_TRUE(encoder.encode(frame.get(), &first));

        // Each blink draws a block of the cursor's size in a colour of its own, so that every
        // one is a change of the same weight.
        int shade = 0;
        auto blinks = [&](int count) {
            size_t bytes = 0;
            for (int i = 0; i < count; ++i)
            {
                const uint32_t colour = 0xFF000000u | uint32_t((shade++ * 37) % 256) << 8;
                for (int y = cursor.top(); y <= cursor.bottom(); ++y)
                {
                    uint32_t* row =
                        reinterpret_cast<uint32_t*>(frame->frameDataAtPos(cursor.left(), y));
                    std::fill(row, row + cursor.width(), colour);
                }
                *frame->updatedRegion() = cursor;
                proto::desktop::VideoPacket packet;
                EXPECT_TRUE(encoder.encode(frame.get(), &packet));
                bytes += packet.data().size();
            }
            return bytes;
        };
        const size_t before = blinks(10);

        *frame->updatedRegion() = QRegion(QRect(QPoint(0, 0), size));
        proto::desktop::VideoPacket refinement;
        ASSERT_TRUE(encoder.encodeRefinement(frame.get(), &refinement));
        EXPECT_FALSE(refinement.data().empty());

        const size_t after = blinks(10);
        EXPECT_LE(after, before * 3 / 2 + 200);
    }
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
