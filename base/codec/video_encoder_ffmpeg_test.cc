#include "base/codec/video_encoder_ffmpeg.h"

#include "base/codec/codec_test_util.h"
#include "base/codec/codec_threads.h"
#include "base/codec/ffmpeg_reference_decoder.h"
#include "base/codec/video_decoder_ffmpeg.h"
#include "base/codec/video_encoder_vpx.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

TEST(VideoEncoderFFmpegTest, CodedSizeIsEvenAndAtLeastTwo)
{
    const struct
    {
        QSize captured;
        QSize coded;
    } cases[] = {
        { QSize(1366, 768), QSize(1366, 768) },
        { QSize(1365, 767), QSize(1364, 766) },
        { QSize(1, 1), QSize(2, 2) },
        { QSize(3, 2), QSize(2, 2) },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.captured.width());
        EXPECT_EQ(VideoEncoderFFmpeg::codedSize(test.captured), test.coded);
    }
}

TEST(VideoEncoderFFmpegTest, ChromaSubsamplingPicksPlanarFormat)
{
    const struct
    {
        proto::desktop::VideoEncoding encoding;
        proto::desktop::ChromaSubsampling chroma;
        const char* decoder;
        int pixel_format;
    } cases[] = {
        { proto::desktop::VIDEO_ENCODING_H264, proto::desktop::CHROMA_SUBSAMPLING_420, "h264",
          AV_PIX_FMT_YUV420P },
        { proto::desktop::VIDEO_ENCODING_H264, proto::desktop::CHROMA_SUBSAMPLING_422, "h264",
          AV_PIX_FMT_YUV422P },
        { proto::desktop::VIDEO_ENCODING_H265, proto::desktop::CHROMA_SUBSAMPLING_422, "hevc",
          AV_PIX_FMT_YUV422P },
        // Values without a meaning of their own fall back to 4:2:0.
        { proto::desktop::VIDEO_ENCODING_H265,
          static_cast<proto::desktop::ChromaSubsampling>(7), "hevc", AV_PIX_FMT_YUV420P },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE(testing::Message() << test.decoder << " " << test.chroma);

        VideoEncoderFFmpeg encoder(test.encoding, test.chroma);
        std::unique_ptr<FrameAligned> frame =
            test::makeDesktopFrame(QSize(128, 80), test::Palette::FULL);

        proto::desktop::VideoPacket packet;
        ASSERT_TRUE(encoder.encode(frame.get(), &packet));

        test::FFmpegReferenceDecoder decoder(test.decoder);
        std::unique_ptr<FrameAligned> decoded =
            FrameAligned::create(QSize(128, 80), PixelFormat::ARGB());
        ASSERT_TRUE(decoder.decode(packet.data(), decoded.get()));
        EXPECT_EQ(decoder.lastPixelFormat(), test.pixel_format);
        EXPECT_GT(test::psnr(*frame, *decoded), 30.0);
    }
}

TEST(VideoEncoderFFmpegTest, KeyFrameRequestStartsNewStream)
{
    VideoEncoderFFmpeg encoder(proto::desktop::VIDEO_ENCODING_H264,
                               proto::desktop::CHROMA_SUBSAMPLING_420);
    std::unique_ptr<FrameAligned> frame =
        test::makeDesktopFrame(QSize(128, 80), test::Palette::FULL);

    for (int i = 0; i < 3; ++i)
    {
        proto::desktop::VideoPacket packet;
        ASSERT_TRUE(encoder.encode(frame.get(), &packet));
        test::changeArea(frame.get(), QRect(10 * i, 30, 30, 14), test::Palette::FULL, i);
    }

    encoder.setKeyFrameRequired(true);
    proto::desktop::VideoPacket packet;
    ASSERT_TRUE(encoder.encode(frame.get(), &packet));
    EXPECT_FALSE(encoder.isKeyFrameRequired());

    // A decoder that saw nothing before can start from this packet.
    test::FFmpegReferenceDecoder fresh("h264");
    std::unique_ptr<FrameAligned> decoded =
        FrameAligned::create(QSize(128, 80), PixelFormat::ARGB());
    ASSERT_TRUE(fresh.decode(packet.data(), decoded.get()));
    EXPECT_GT(test::psnr(*frame, *decoded), 30.0);
}

TEST(VideoEncoderFFmpegTest, KeyFrameCarriesChangesOfFramesNeverEncoded)
{
    for (proto::desktop::VideoEncoding encoding :
         { proto::desktop::VIDEO_ENCODING_H264, proto::desktop::VIDEO_ENCODING_H265 })
    {
        SCOPED_TRACE(encoding);
        VideoEncoderFFmpeg encoder(encoding, proto::desktop::CHROMA_SUBSAMPLING_420);
        std::unique_ptr<FrameAligned> frame =
            test::makeDesktopFrame(QSize(128, 80), test::Palette::FULL);
        proto::desktop::VideoPacket first;
        ASSERT_TRUE(encoder.encode(frame.get(), &first));

        // The screen changes while its frames are dropped; the next one sent is a key frame
        // whose own updated region says nothing of those changes.
        std::unique_ptr<FrameAligned> changed =
            test::makeDesktopFrame(QSize(128, 80), test::Palette::FULL, 7);
        *changed->updatedRegion() = QRegion();
        encoder.setKeyFrameRequired(true);
        proto::desktop::VideoPacket packet;
        ASSERT_TRUE(encoder.encode(changed.get(), &packet));

        test::FFmpegReferenceDecoder decoder(
            encoding == proto::desktop::VIDEO_ENCODING_H264 ? "h264" : "hevc");
        std::unique_ptr<FrameAligned> decoded =
            FrameAligned::create(QSize(128, 80), PixelFormat::ARGB());
        ASSERT_TRUE(decoder.decode(first.data(), decoded.get()));
        ASSERT_TRUE(decoder.decode(packet.data(), decoded.get()));
        EXPECT_GT(test::psnr(*changed, *decoded), 25.0);
    }
}

// Fills |rect| with one colour and adds it to the frame's updated region.
void fillArea(Frame* frame, const QRect& rect, uint32_t color)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
    {
        uint32_t* row = reinterpret_cast<uint32_t*>(frame->frameDataAtPos(rect.left(), y));
        std::fill(row, row + rect.width(), color);
    }
    *frame->updatedRegion() += rect;
}

uint32_t pixelAt(const Frame& frame, const QPoint& point)
{
    return reinterpret_cast<const uint32_t*>(frame.frameData() + point.y() * frame.stride())
        [point.x()];
}

TEST(VideoEncoderFFmpegTest, ChangedAreasReachThePictureAndKeepTheRest)
{
    const struct
    {
        proto::desktop::VideoEncoding encoding;
        proto::desktop::ChromaSubsampling chroma;
    } cases[] = {
        { proto::desktop::VIDEO_ENCODING_H264, proto::desktop::CHROMA_SUBSAMPLING_420 },
        { proto::desktop::VIDEO_ENCODING_H264, proto::desktop::CHROMA_SUBSAMPLING_422 },
        { proto::desktop::VIDEO_ENCODING_H265, proto::desktop::CHROMA_SUBSAMPLING_420 },
    };
    // Areas starting on odd columns and rows (half a chroma sample off), one in the last
    // corner, and a frame that reports nothing.
    const struct
    {
        QRect area;
        uint32_t color;
    } changes[] = {
        { QRect(13, 7, 5, 3), 0xFFE02020 },  { QRect(127, 79, 1, 1), 0xFF2020E0 },
        { QRect(), 0 },                      { QRect(41, 21, 33, 17), 0xFF20C020 },
        { QRect(14, 8, 3, 3), 0xFF2020E0 },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE(testing::Message() << test.encoding << " " << test.chroma);

        VideoEncoderFFmpeg encoder(test.encoding, test.chroma);
        VideoDecoderFFmpeg decoder(test.encoding);
        std::unique_ptr<FrameAligned> frame =
            test::makeDesktopFrame(QSize(128, 80), test::Palette::FULL);
        std::unique_ptr<FrameAligned> decoded =
            FrameAligned::create(QSize(128, 80), PixelFormat::ARGB());

        for (const auto& change : changes)
        {
            SCOPED_TRACE(testing::Message() << change.area.x() << "," << change.area.y());
            if (!change.area.isEmpty())
                fillArea(frame.get(), change.area, change.color);

            proto::desktop::VideoPacket packet;
            ASSERT_TRUE(encoder.encode(frame.get(), &packet));
            ASSERT_TRUE(decoder.decode(packet, decoded.get()));
            EXPECT_GT(test::psnr(*frame, *decoded), 30.0);

            // The middle of an area of at least 3 × 3 has the area's colour.
            if (change.area.width() >= 3 && change.area.height() >= 3)
            {
                const uint32_t pixel = pixelAt(*decoded, change.area.center());
                EXPECT_NEAR(int((pixel >> 16) & 0xFF), int((change.color >> 16) & 0xFF), 40);
                EXPECT_NEAR(int((pixel >> 8) & 0xFF), int((change.color >> 8) & 0xFF), 40);
                EXPECT_NEAR(int(pixel & 0xFF), int(change.color & 0xFF), 40);
            }
            *frame->updatedRegion() = QRegion();
        }
    }
}

TEST(VideoEncoderFFmpegTest, FirstRefinementPassSharpensTheLastPictureOfAScroll)
{
    // A screen whose text changes whole with every frame, as while scrolling, then stands still:
    // the stream leaves the last picture coarse. The host sends the first refinement pass a
    // quarter of a second after the last frame and the next ones a tenth of a second apart, so
    // the picture is sharp within a second only if the first pass makes it so; the later ones
    // keep it there.
    const QSize size(640, 368);
    constexpr int kScrollFrames = 12;
    constexpr double kSharp = 38.0;

    for (proto::desktop::VideoEncoding encoding :
         { proto::desktop::VIDEO_ENCODING_H264, proto::desktop::VIDEO_ENCODING_H265 })
    {
        SCOPED_TRACE(proto::desktop::VideoEncoding_Name(encoding));
        VideoEncoderFFmpeg encoder(encoding, proto::desktop::CHROMA_SUBSAMPLING_420);
        VideoDecoderFFmpeg decoder(encoding);
        std::unique_ptr<FrameAligned> decoded = FrameAligned::create(size, PixelFormat::ARGB());
        std::unique_ptr<FrameAligned> frame;

        for (int i = 0; i < kScrollFrames; ++i)
        {
            frame = test::makeDesktopFrame(size, test::Palette::FULL, i);
            proto::desktop::VideoPacket packet;
            ASSERT_TRUE(encoder.encode(frame.get(), &packet));
            ASSERT_TRUE(decoder.decode(packet, decoded.get()));
        }
        const double streamed = test::psnr(*frame, *decoded);

        ASSERT_GT(encoder.refinementPasses(), 0);
        for (int pass = 0; pass < encoder.refinementPasses(); ++pass)
        {
            SCOPED_TRACE(pass);
            *frame->updatedRegion() = QRect(QPoint(0, 0), size);
            proto::desktop::VideoPacket packet;
            ASSERT_TRUE(encoder.encodeRefinement(frame.get(), &packet));
            ASSERT_TRUE(decoder.decode(packet, decoded.get()));
            EXPECT_GE(test::psnr(*frame, *decoded), kSharp) << "streamed at " << streamed << " dB";
        }
    }
}

TEST(VideoEncoderFFmpegTest, FirstRefinementPassIsSharpAfterAScrollAtTheRateCap)
{
    // A full-screen scroll spends more than H.264's rate cap allows, which empties the codec's
    // rate buffer. The first pass after it must still be sharp: the cap held it to a few
    // kilobytes once, and the picture never got past 36 dB through the host.
    const QSize size(1920, 1080);
    constexpr int kScrollFrames = 12;
    constexpr double kSharp = 38.0;

    VideoEncoderFFmpeg encoder(proto::desktop::VIDEO_ENCODING_H264,
                               proto::desktop::CHROMA_SUBSAMPLING_420);
    VideoDecoderFFmpeg decoder(proto::desktop::VIDEO_ENCODING_H264);
    std::unique_ptr<FrameAligned> decoded = FrameAligned::create(size, PixelFormat::ARGB());
    std::unique_ptr<FrameAligned> frame;
    size_t scroll_bytes = 0;
    for (int i = 0; i < kScrollFrames; ++i)
    {
        frame = test::makeDesktopFrame(size, test::Palette::FULL, i);
        proto::desktop::VideoPacket packet;
        ASSERT_TRUE(encoder.encode(frame.get(), &packet));
        ASSERT_TRUE(decoder.decode(packet, decoded.get()));
        scroll_bytes += packet.data().size();
    }
    // The scroll did run into the cap (6 Mbit/s at 30 frames/s: 25,000 bytes a frame).
    ASSERT_GT(scroll_bytes / kScrollFrames, size_t(25000));
    const double streamed = test::psnr(*frame, *decoded);

    *frame->updatedRegion() = QRect(QPoint(0, 0), size);
    proto::desktop::VideoPacket packet;
    ASSERT_TRUE(encoder.encodeRefinement(frame.get(), &packet));
    ASSERT_TRUE(decoder.decode(packet, decoded.get()));
    EXPECT_GE(test::psnr(*frame, *decoded), kSharp) << "streamed at " << streamed << " dB";

    // The stream goes on under its cap after the pass.
    size_t after_bytes = 0;
    for (int i = 0; i < kScrollFrames; ++i)
    {
        frame = test::makeDesktopFrame(size, test::Palette::FULL, 100 + i);
        proto::desktop::VideoPacket next;
        ASSERT_TRUE(encoder.encode(frame.get(), &next));
        after_bytes += next.data().size();
    }
    EXPECT_LE(after_bytes, scroll_bytes * 5 / 4);
}

TEST(VideoEncoderFFmpegTest, StreamOfChangingScreensKeepsToTheRateCap)
{
    // Every frame a new screen of small tiles in random colours, 30 a second: at its constant
    // quality each frame would cost several times what the cap allows. Over the frames the
    // stream stays within 6 Mbit/s plus one buffer of 6 Mbit (and, for x265, whose cap foresees
    // a frame's cost from the last one, one frame more). (Noise in every pixel is beyond any
    // cap: at the coarsest quantizer x265 still spends more than the cap on it.)
    const QSize size(640, 368);
    constexpr int kFrames = 40;
    constexpr size_t kBytesPerFrame = 6000000 / 8 / 30;
    constexpr size_t kBufferBytes = 6000000 / 8;

    for (proto::desktop::VideoEncoding encoding :
         { proto::desktop::VIDEO_ENCODING_H264, proto::desktop::VIDEO_ENCODING_H265 })
    {
        SCOPED_TRACE(proto::desktop::VideoEncoding_Name(encoding));
        VideoEncoderFFmpeg encoder(encoding, proto::desktop::CHROMA_SUBSAMPLING_420);
        auto now = std::chrono::steady_clock::time_point();
        encoder.setClockForTesting([&now]() { return now; });
        std::unique_ptr<FrameAligned> frame = FrameAligned::create(size, PixelFormat::ARGB());
        uint32_t seed = 1;
        size_t largest = 0;
        size_t total = 0;
        for (int i = 0; i < kFrames; ++i)
        {
            constexpr int kTile = 2;
            for (int y = 0; y < size.height(); y += kTile)
            {
                for (int x = 0; x < size.width(); x += kTile)
                {
                    seed = seed * 1664525u + 1013904223u;
                    for (int dy = 0; dy < kTile; ++dy)
                    {
                        uint32_t* row = reinterpret_cast<uint32_t*>(frame->frameDataAtPos(x, y + dy));
                        std::fill(row, row + kTile, 0xFF000000u | (seed >> 8));
                    }
                }
            }
            *frame->updatedRegion() = QRect(QPoint(0, 0), size);
            now += std::chrono::microseconds(1000000 / 30);
            proto::desktop::VideoPacket packet;
            ASSERT_TRUE(encoder.encode(frame.get(), &packet));
            largest = std::max(largest, packet.data().size());
            total += packet.data().size();
        }
        // Uncapped, frames of this picture are larger than the cap's share.
        EXPECT_GT(largest, kBytesPerFrame);
        EXPECT_LE(total, kBytesPerFrame * kFrames + kBufferBytes + largest) << "largest frame " << largest;
    }
}

TEST(VideoEncoderFFmpegTest, RefinementSharpensOnlyTheAreasItIsGiven)
{
    // Two areas changed whole while the screen moved; the refinement is given one of them.
    // The other keeps the picture it had (x265 codes only the areas it is told to refine
    // finer), and what is left of the screen stays as it was.
    const QSize size(640, 368);
    const QRect refined_area(0, 0, 320, 368);
    const QRect other_area(320, 0, 320, 368);

    for (proto::desktop::VideoEncoding encoding :
         { proto::desktop::VIDEO_ENCODING_H264, proto::desktop::VIDEO_ENCODING_H265 })
    {
        SCOPED_TRACE(proto::desktop::VideoEncoding_Name(encoding));
        VideoEncoderFFmpeg encoder(encoding, proto::desktop::CHROMA_SUBSAMPLING_420);
        VideoDecoderFFmpeg decoder(encoding);
        std::unique_ptr<FrameAligned> decoded = FrameAligned::create(size, PixelFormat::ARGB());
        std::unique_ptr<FrameAligned> frame;
        for (int i = 0; i < 8; ++i)
        {
            frame = test::makeDesktopFrame(size, test::Palette::FULL, i);
            proto::desktop::VideoPacket packet;
            ASSERT_TRUE(encoder.encode(frame.get(), &packet));
            ASSERT_TRUE(decoder.decode(packet, decoded.get()));
        }

        // PSNR of one area of the screen: both pictures copied out at that area.
        auto areaPsnr = [&](const QRect& area) {
            std::unique_ptr<FrameAligned> source =
                FrameAligned::create(area.size(), PixelFormat::ARGB());
            std::unique_ptr<FrameAligned> client =
                FrameAligned::create(area.size(), PixelFormat::ARGB());
            const size_t row_bytes = size_t(area.width()) * 4;
            for (int y = 0; y < area.height(); ++y)
            {
                const QPoint from(area.left(), area.top() + y);
                std::memcpy(source->frameDataAtPos(0, y), frame->frameDataAtPos(from), row_bytes);
                std::memcpy(client->frameDataAtPos(0, y), decoded->frameDataAtPos(from), row_bytes);
            }
            return test::psnr(*source, *client);
        };
        const double other_before = areaPsnr(other_area);

        for (int pass = 0; pass < encoder.refinementPasses(); ++pass)
        {
            *frame->updatedRegion() = refined_area;
            proto::desktop::VideoPacket packet;
            ASSERT_TRUE(encoder.encodeRefinement(frame.get(), &packet));
            ASSERT_TRUE(decoder.decode(packet, decoded.get()));
        }
        EXPECT_GE(areaPsnr(refined_area), 38.0);
        // The other area is not made worse by the passes.
        EXPECT_GE(areaPsnr(other_area), other_before - 0.5);
    }
}

TEST(VideoEncoderFFmpegTest, FailedInitializationAnnouncesSizeAgain)
{
    // libx265 refuses pictures smaller than one coding tree unit.
    VideoEncoderFFmpeg encoder(proto::desktop::VIDEO_ENCODING_H265,
                               proto::desktop::CHROMA_SUBSAMPLING_420);
    std::unique_ptr<FrameAligned> tiny = test::makeDesktopFrame(QSize(8, 8), test::Palette::FULL);

    for (int attempt = 0; attempt < 2; ++attempt)
    {
        SCOPED_TRACE(attempt);
        test::ScopedErrorLog log;
        proto::desktop::VideoPacket packet;
        EXPECT_FALSE(encoder.encode(tiny.get(), &packet));
        EXPECT_TRUE(packet.has_format());
        EXPECT_TRUE(log.contains("avcodec_open2 failed for"));
    }

    // The first picture that opens the codec still tells the client its size.
    std::unique_ptr<FrameAligned> frame =
        test::makeDesktopFrame(QSize(64, 48), test::Palette::FULL);
    proto::desktop::VideoPacket packet;
    ASSERT_TRUE(encoder.encode(frame.get(), &packet));
    ASSERT_TRUE(packet.has_format());
    EXPECT_EQ(packet.format().video_rect().width(), 64);
    EXPECT_FALSE(packet.data().empty());
}

TEST(VideoDecoderFFmpegTest, EmptyDataLeavesFrameAlone)
{
    VideoDecoderFFmpeg decoder(proto::desktop::VIDEO_ENCODING_H264);
    std::unique_ptr<FrameAligned> frame = FrameAligned::create(QSize(16, 16), PixelFormat::ARGB());
    std::memset(frame->frameData(), 0x33, size_t(frame->stride()) * 16);

    proto::desktop::VideoPacket packet;
    EXPECT_TRUE(decoder.decode(packet, frame.get()));
    for (int i = 0; i < frame->stride() * 16; ++i)
        ASSERT_EQ(frame->frameData()[i], 0x33);
}

// The decoder shares a picture's slices (x264) or rows of coding trees (x265) among its threads:
// each packet still gives its own picture at once, the same as one thread decodes it.
TEST(VideoDecoderFFmpegTest, LargePicturesOnSeveralThreadsMatchOneThreadsAtOnce)
{
    const QSize size(1920, 1080);
    const struct
    {
        proto::desktop::VideoEncoding encoding;
        const char* reference;
    } cases[] = {
        { proto::desktop::VIDEO_ENCODING_H264, "h264" },
        { proto::desktop::VIDEO_ENCODING_H265, "hevc" },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.reference);
        VideoEncoderFFmpeg encoder(test.encoding, proto::desktop::CHROMA_SUBSAMPLING_420);
        VideoDecoderFFmpeg decoder(test.encoding);
        test::FFmpegReferenceDecoder reference(test.reference);
        std::unique_ptr<FrameAligned> frame = test::makeDesktopFrame(size, test::Palette::FULL, 2);
        std::unique_ptr<FrameAligned> decoded = FrameAligned::create(size, PixelFormat::ARGB());
        std::unique_ptr<FrameAligned> expected = FrameAligned::create(size, PixelFormat::ARGB());
        // The whole screen, a band across every row of trees, a typed character.
        const QRect changes[] = { QRect(QPoint(0, 0), size), QRect(0, 200, 1920, 700),
                                  QRect(900, 500, 10, 16) };
        for (int i = 0; i < 3; ++i)
        {
            SCOPED_TRACE(i);
            if (i > 0)
                test::changeArea(frame.get(), changes[i], test::Palette::FULL, 10 + i);
            *frame->updatedRegion() = changes[i];
            proto::desktop::VideoPacket packet;
            ASSERT_TRUE(encoder.encode(frame.get(), &packet));
            std::memset(decoded->frameData(), 0, size_t(decoded->stride()) * size.height());
            ASSERT_TRUE(decoder.decode(packet, decoded.get()));
            ASSERT_TRUE(reference.decode(packet.data(), expected.get()));
            EXPECT_GT(test::psnr(*decoded, *frame), 15.0);
            for (int y = 0; y < size.height(); ++y)
            {
                ASSERT_EQ(std::memcmp(decoded->frameDataAtPos(0, y), expected->frameDataAtPos(0, y),
                                      size_t(size.width()) * 4), 0) << "row " << y;
            }
        }
    }
}

TEST(VideoDecoderFFmpegTest, StretchesPictureToFrame)
{
    VideoEncoderFFmpeg encoder(proto::desktop::VIDEO_ENCODING_H264,
                               proto::desktop::CHROMA_SUBSAMPLING_420);
    std::unique_ptr<FrameAligned> frame = FrameAligned::create(QSize(64, 64), PixelFormat::ARGB());
    for (int y = 0; y < 64; ++y)
    {
        for (int x = 0; x < 64; ++x)
            reinterpret_cast<uint32_t*>(frame->frameDataAtPos(x, y))[0] = 0xFF2080C0;
    }

    proto::desktop::VideoPacket packet;
    ASSERT_TRUE(encoder.encode(frame.get(), &packet));

    VideoDecoderFFmpeg decoder(proto::desktop::VIDEO_ENCODING_H264);
    std::unique_ptr<FrameAligned> small = FrameAligned::create(QSize(32, 16), PixelFormat::ARGB());
    ASSERT_TRUE(decoder.decode(packet, small.get()));

    const uint32_t pixel = reinterpret_cast<uint32_t*>(small->frameDataAtPos(16, 8))[0];
    EXPECT_NEAR(int((pixel >> 16) & 0xFF), 0x20, 6);
    EXPECT_NEAR(int((pixel >> 8) & 0xFF), 0x80, 6);
    EXPECT_NEAR(int(pixel & 0xFF), 0xC0, 6);
}

} // namespace
} // namespace base

namespace base {
namespace {

TEST(VideoEncoderFFmpegTest, ClosedEncodersLeaveNothingBehind)
{
    if (test::allocatedBytes() < 0)
        GTEST_SKIP() << "The allocator of this build cannot count its allocated bytes";

    // A small screen keeps the test quick on a loaded machine; the bound is per encoder, so it
    // holds at any size. kelto_codec_memory_bench reports the figure at full HD.
    const QSize size(640, 360);
    constexpr int kEncoders = 3;
    // Bytes an encoder may leave allocated, on average, once it has been destroyed.
    constexpr int64_t kLeftPerEncoder = 64 * 1024;

    for (proto::desktop::VideoEncoding encoding :
         { proto::desktop::VIDEO_ENCODING_H264, proto::desktop::VIDEO_ENCODING_H265 })
    {
        SCOPED_TRACE(proto::desktop::VideoEncoding_Name(encoding));
        const int64_t left = test::bytesLeftPerClosedEncoder(encoding, size, kEncoders);
        ASSERT_GE(left, 0) << "an encode failed";
        EXPECT_LE(left, kLeftPerEncoder);
    }
}

} // namespace
} // namespace base

namespace base {
namespace {

int threadsOfThisProcess()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    return -1;
}

// Each encoder thread holds coding state of its own (megabytes at 1920 x 1080), so a bound that
// got lost on the way into a library costs every client's session memory: left alone, libx265
// runs a pool as wide as the machine and x264 one and a half threads per processor.
TEST(VideoEncoderThreadsTest, EncodersOfALargeScreenKeepToTheirBound)
{
    const QSize size(1920, 1080);
    const int half = (QThread::idealThreadCount() + 1) / 2;
    const struct
    {
        proto::desktop::VideoEncoding encoding;
        int most;  // Threads the encoder may add to the process.
    } cases[] = {
        { proto::desktop::VIDEO_ENCODING_VP8, half },
        { proto::desktop::VIDEO_ENCODING_VP9, half },
        // x264: two coding threads, each with another beside it; libx265: four coding threads,
        // and its frame and lookahead threads.
        { proto::desktop::VIDEO_ENCODING_H264, 4 },
        { proto::desktop::VIDEO_ENCODING_H265, 4 + 2 },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(proto::desktop::VideoEncoding_Name(test.encoding));
        const int before = threadsOfThisProcess();
        ASSERT_GT(before, 0);
        std::unique_ptr<VideoEncoder> encoder;
        if (test.encoding == proto::desktop::VIDEO_ENCODING_VP8 ||
            test.encoding == proto::desktop::VIDEO_ENCODING_VP9)
            encoder = std::make_unique<VideoEncoderVPX>(test.encoding);
        else
            encoder = std::make_unique<VideoEncoderFFmpeg>(test.encoding, proto::desktop::CHROMA_SUBSAMPLING_420);
        std::unique_ptr<FrameAligned> frame = test::makeDesktopFrame(size, test::Palette::FULL, 1);
        for (int i = 0; i < 3; ++i)
        {
            test::changeArea(frame.get(), QRect(0, 0, 1920, 360 * (i + 1)), test::Palette::FULL, i);
            proto::desktop::VideoPacket packet;
            ASSERT_TRUE(encoder->encode(frame.get(), &packet));
        }
        const int added = threadsOfThisProcess() - before;
        EXPECT_LE(added, test.most);
        encoder.reset();
    }
}

// A person waits for the frames of a desktop session whatever else the machine runs, and x264's
// and libx265's threads sleep while they wait: a load on every processor leaves the H.264 and
// H.265 encoders all their threads, where VP8's spinning threads must give way.
TEST(VideoEncoderThreadsTest, SleepingCodecThreadsAreKeptWhileEveryProcessorIsBusy)
{
    const int processors = processorCount();
    if (processors < 2)
        GTEST_SKIP() << "One processor: one thread either way";

    // A busy loop on every processor, until the end of the test. The bound only keeps a hung
    // test from spinning for ever: it is far beyond the test's own time limit, since a spinner
    // ending while the encoders start would take its thread off the count being measured.
    std::atomic<bool> stop{ false };
    std::vector<std::thread> spinners;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(15);
    for (int i = 0; i < processors; ++i)
    {
        spinners.emplace_back([&stop, deadline] {
            while (!stop.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < deadline)
            {
            }
        });
    }
    struct Stop
    {
        std::atomic<bool>& stop;
        std::vector<std::thread>& spinners;
        ~Stop()
        {
            stop = true;
            for (std::thread& spinner : spinners)
                spinner.join();
        }
    } stop_spinners{ stop, spinners };

    // The load is seen: what VP8 would get.
    for (int i = 0; i < 200 && idleProcessorCount() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(idleProcessorCount(), 1);

    const QSize size(1920, 1080);
    const struct
    {
        proto::desktop::VideoEncoding encoding;
        int least;  // Threads the encoder adds to the process at least.
    } cases[] = {
        // x264: two slices of the picture, each thread with another beside it; libx265: a
        // pool of four and its frame thread.
        { proto::desktop::VIDEO_ENCODING_H264, 2 * sleepingThreadCount(2) },
        { proto::desktop::VIDEO_ENCODING_H265, sleepingThreadCount(4) + 1 },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(proto::desktop::VideoEncoding_Name(test.encoding));
        const int before = threadsOfThisProcess();
        ASSERT_GT(before, 0);
        VideoEncoderFFmpeg encoder(test.encoding, proto::desktop::CHROMA_SUBSAMPLING_420);
        std::unique_ptr<FrameAligned> frame = test::makeDesktopFrame(size, test::Palette::FULL, 1);
        proto::desktop::VideoPacket packet;
        ASSERT_TRUE(encoder.encode(frame.get(), &packet));
        EXPECT_GE(threadsOfThisProcess() - before, test.least);
    }
}

} // namespace
} // namespace base
