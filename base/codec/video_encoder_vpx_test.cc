#include "base/codec/video_encoder_vpx.h"

#include "base/codec/codec_test_util.h"
#include "base/codec/ffmpeg_reference_decoder.h"
#include "base/codec/video_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace base {
namespace {

QRect toRect(const proto::desktop::Rect& rect)
{
    return QRect(rect.x(), rect.y(), rect.width(), rect.height());
}

// Encodes a first frame so that the next one is a partial update.
void encodeFirstFrame(VideoEncoderVPX* encoder, Frame* frame)
{
    proto::desktop::VideoPacket packet;
    ASSERT_TRUE(encoder->encode(frame, &packet));
    ASSERT_TRUE(packet.has_format());
    *frame->updatedRegion() = QRegion();
}

TEST(VideoEncoderVPXTest, Vp8ThreadsNeverExceedIdleProcessors)
{
    const struct
    {
        int hardware;
        int idle;
        int expected;
    } cases[] = {
        { 8, 8, 4 }, { 16, 16, 8 }, { 3, 3, 2 }, { 1, 1, 1 },
        // A busy machine: threads that cannot all run would spin on each other.
        { 8, 2, 2 }, { 8, 1, 1 }, { 16, 0, 1 }, { 8, -30, 1 },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE(testing::Message() << test.hardware << " " << test.idle);
        EXPECT_EQ(VideoEncoderVPX::vp8ThreadCount(test.hardware, test.idle), test.expected);
    }
}

TEST(VideoEncoderVPXTest, Vp8EncodesScreensUpToTheLimitOnOneThread)
{
    const struct
    {
        QSize size;
        int hardware;
        int idle;
        int expected;
    } cases[] = {
        { QSize(1280, 800), 8, 8, 1 },
        { QSize(1920, 1080), 16, 16, 1 },
        // Exactly the limit.
        { QSize(1920, 1200), 8, 8, 1 },
        // Larger screens: threads, still bounded by the idle processors.
        { QSize(2560, 1440), 8, 8, 4 },
        { QSize(3840, 2160), 8, 2, 2 },
        { QSize(3840, 2160), 8, 0, 1 },
        // Sides whose product overflows int.
        { QSize(65534, 65534), 8, 8, 4 },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE(testing::Message() << test.size.width() << "x" << test.size.height() << " "
                                        << test.hardware << " " << test.idle);
        EXPECT_EQ(VideoEncoderVPX::vp8EncoderThreadCount(test.size, test.hardware, test.idle),
                  test.expected);
    }

    // The codec made for a frame takes the count for its size.
    VideoEncoderVPX encoder(proto::desktop::VIDEO_ENCODING_VP8);
    std::unique_ptr<FrameAligned> frame =
        FrameAligned::create(QSize(1280, 800), PixelFormat::ARGB());
    std::memset(frame->frameData(), 0x40, size_t(frame->stride()) * 800);
    *frame->updatedRegion() = QRect(0, 0, 1280, 800);
    encodeFirstFrame(&encoder, frame.get());
    EXPECT_EQ(encoder.threadCount(), 1);
}

TEST(VideoEncoderVPXTest, ImageAndActiveMapFollowFrameSize)
{
    const struct
    {
        QSize size;
        qsizetype image_buffer;
        int columns;
        int rows;
    } cases[] = {
        // y_stride 1920, 1088 rows, uv_stride 960.
        { QSize(1920, 1080), 3133440, 120, 68 },
        // y_stride 1376, 768 rows, uv_stride 688.
        { QSize(1366, 768), 1585152, 86, 48 },
    };

    VideoEncoderVPX encoder(proto::desktop::VIDEO_ENCODING_VP8);
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.size.width());
        std::unique_ptr<FrameAligned> frame = FrameAligned::create(test.size, PixelFormat::ARGB());
        std::memset(frame->frameData(), 0x40, size_t(frame->stride()) * test.size.height());

        proto::desktop::VideoPacket packet;
        ASSERT_TRUE(encoder.encode(frame.get(), &packet));

        EXPECT_EQ(encoder.imageBufferSize(), test.image_buffer);
        EXPECT_EQ(encoder.activeMapColumns(), test.columns);
        EXPECT_EQ(encoder.activeMapRows(), test.rows);
        EXPECT_EQ(encoder.activeMap().count(char(1)), test.columns * test.rows);
    }
}

TEST(VideoEncoderVPXTest, DirtyRectanglesArePaddedAlignedAndClipped)
{
    const struct
    {
        const char* name;
        proto::desktop::VideoEncoding encoding;
        QSize frame_size;
        QRect updated;
        QRect encoded;
        QRect active_blocks;  // Columns and rows of 16 × 16 blocks.
    } cases[] = {
        { "Vp8", proto::desktop::VIDEO_ENCODING_VP8, QSize(128, 96), QRect(10, 10, 10, 10),
          QRect(6, 6, 18, 18), QRect(0, 0, 2, 2) },
        { "Vp9", proto::desktop::VIDEO_ENCODING_VP9, QSize(128, 96), QRect(10, 10, 10, 10),
          QRect(2, 2, 28, 28), QRect(0, 0, 2, 2) },
        { "Vp8TopLeftCorner", proto::desktop::VIDEO_ENCODING_VP8, QSize(128, 96),
          QRect(0, 0, 1, 1), QRect(0, 0, 6, 6), QRect(0, 0, 1, 1) },
        // The odd frame width leaves an odd width at the right edge.
        { "Vp8OddRightEdge", proto::desktop::VIDEO_ENCODING_VP8, QSize(101, 77),
          QRect(95, 20, 6, 4), QRect(92, 16, 9, 12), QRect(5, 1, 2, 1) },
        { "Vp9BottomEdge", proto::desktop::VIDEO_ENCODING_VP9, QSize(128, 96),
          QRect(40, 90, 8, 6), QRect(32, 82, 26, 14), QRect(2, 5, 2, 1) },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);

        VideoEncoderVPX encoder(test.encoding);
        std::unique_ptr<FrameAligned> frame =
            test::makeDesktopFrame(test.frame_size, test::Palette::FULL);
        ASSERT_NO_FATAL_FAILURE(encodeFirstFrame(&encoder, frame.get()));

        *frame->updatedRegion() = test.updated;
        proto::desktop::VideoPacket packet;
        ASSERT_TRUE(encoder.encode(frame.get(), &packet));

        ASSERT_EQ(packet.dirty_rect_size(), 1);
        EXPECT_EQ(toRect(packet.dirty_rect(0)), test.encoded);

        const QByteArray& map = encoder.activeMap();
        for (int row = 0; row < encoder.activeMapRows(); ++row)
        {
            for (int column = 0; column < encoder.activeMapColumns(); ++column)
            {
                EXPECT_EQ(map[row * encoder.activeMapColumns() + column] != 0,
                          test.active_blocks.contains(column, row))
                    << "block " << column << "," << row;
            }
        }
    }
}

// In a VP8 frame the lowest bit of the first byte is 0 for a key frame.
bool isVp8KeyFrame(const std::string& data)
{
    return !data.empty() && (uint8_t(data[0]) & 1) == 0;
}

// Resident pages of |range| (whole pages only).
size_t residentPageCount(const MemoryRange& range)
{
    const std::vector<bool> pages = base::residentPages(range);
    return size_t(std::count(pages.begin(), pages.end(), true));
}

// libvpx clears its token block, sized for the worst frame, when the codec is made; the pages
// that no frame wrote are given back, and the stream decodes as before.
TEST(VideoEncoderVPXTest, TokenBlockHoldsOnlyThePagesItsFramesWrote)
{
    const QSize size(1920, 1080);
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    struct Case
    {
        proto::desktop::VideoEncoding encoding;
        const char* decoder;
    };
    for (const Case& codec : { Case{ proto::desktop::VIDEO_ENCODING_VP8, "vp8" },
                              Case{ proto::desktop::VIDEO_ENCODING_VP9, "vp9" } })
    {
        SCOPED_TRACE(codec.decoder);
        std::unique_ptr<FrameAligned> frame = test::makeDesktopFrame(size, test::Palette::FULL);
        VideoEncoderVPX encoder(codec.encoding);
        proto::desktop::VideoPacket first;
        ASSERT_TRUE(encoder.encode(frame.get(), &first));

        ASSERT_TRUE(encoder.tokenBlock().has_value());
        const MemoryRange block = *encoder.tokenBlock();
        const size_t bytes = VideoEncoderVPX::tokenBlockBytes(codec.encoding, size);
        EXPECT_GT(block.size() + page, bytes);
        EXPECT_LE(block.size(), bytes + page);
        const size_t resident = residentPageCount(block);
        EXPECT_LT(resident, block.size() / page / 2) << resident << " of " << block.size() / page;

        test::FFmpegReferenceDecoder reference(codec.decoder);
        std::unique_ptr<FrameAligned> picture = FrameAligned::create(size, PixelFormat::ARGB());
        ASSERT_TRUE(reference.decode(first.data(), picture.get()));
        EXPECT_GT(test::psnr(*frame, *picture), 30.0);
        // Typing after the whole picture, whose tokens were given back.
        for (int step = 1; step <= 3; ++step)
        {
            *frame->updatedRegion() = QRegion();
            test::changeArea(frame.get(), QRect(100 + 40 * step, 100, 40, 24), test::Palette::FULL, step);
            proto::desktop::VideoPacket next;
            ASSERT_TRUE(encoder.encode(frame.get(), &next));
            ASSERT_TRUE(reference.decode(next.data(), picture.get()));
            EXPECT_GT(test::psnr(*frame, *picture), 30.0);
        }
    }
}

TEST(VideoEncoderVPXTest, KeyFrameRequestSendsWholePictureWithoutNewCodec)
{
    VideoEncoderVPX encoder(proto::desktop::VIDEO_ENCODING_VP8);
    std::unique_ptr<FrameAligned> frame =
        test::makeDesktopFrame(QSize(128, 96), test::Palette::FULL);

    proto::desktop::VideoPacket first;
    ASSERT_TRUE(encoder.encode(frame.get(), &first));
    EXPECT_TRUE(isVp8KeyFrame(first.data()));

    *frame->updatedRegion() = QRegion();
    encoder.setKeyFrameRequired(true);

    proto::desktop::VideoPacket packet;
    ASSERT_TRUE(encoder.encode(frame.get(), &packet));
    EXPECT_FALSE(packet.has_format());
    ASSERT_EQ(packet.dirty_rect_size(), 1);
    EXPECT_EQ(toRect(packet.dirty_rect(0)), QRect(0, 0, 128, 96));
    EXPECT_FALSE(isVp8KeyFrame(packet.data()));
    EXPECT_FALSE(encoder.isKeyFrameRequired());
}

TEST(VideoEncoderVPXTest, FailedCodecCreationIsRetried)
{
    // VP8 pictures are at most 16383 pixels wide, so libvpx refuses this configuration.
    const QSize too_wide(16384, 16);
    std::unique_ptr<FrameAligned> wide = FrameAligned::create(too_wide, PixelFormat::ARGB());
    std::memset(wide->frameData(), 0, size_t(wide->stride()) * too_wide.height());

    VideoEncoderVPX encoder(proto::desktop::VIDEO_ENCODING_VP8);

    for (int attempt = 0; attempt < 2; ++attempt)
    {
        SCOPED_TRACE(attempt);
        test::ScopedErrorLog log;
        proto::desktop::VideoPacket packet;
        EXPECT_FALSE(encoder.encode(wide.get(), &packet));
        // Each attempt announces the size again and tries to create the codec again instead
        // of reaching libvpx with a context that was never set up.
        EXPECT_TRUE(packet.has_format());
        EXPECT_TRUE(log.contains("Unable to create VP8 codec"));
        EXPECT_FALSE(log.contains("VP8E_SET_ACTIVEMAP"));
    }

    std::unique_ptr<FrameAligned> frame =
        test::makeDesktopFrame(QSize(64, 48), test::Palette::FULL);
    proto::desktop::VideoPacket packet;
    EXPECT_TRUE(encoder.encode(frame.get(), &packet));
    EXPECT_TRUE(packet.has_format());
    EXPECT_FALSE(packet.data().empty());
}

TEST(VideoEncoderVPXTest, PacketsDecodeWithFFmpegsOwnDecoder)
{
    const struct
    {
        proto::desktop::VideoEncoding encoding;
        const char* decoder;
    } cases[] = {
        { proto::desktop::VIDEO_ENCODING_VP8, "vp8" },
        { proto::desktop::VIDEO_ENCODING_VP9, "vp9" },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.decoder);

        VideoEncoderVPX encoder(test.encoding);
        test::FFmpegReferenceDecoder decoder(test.decoder);
        std::unique_ptr<FrameAligned> frame =
            test::makeDesktopFrame(QSize(160, 96), test::Palette::FULL);
        std::unique_ptr<FrameAligned> decoded =
            FrameAligned::create(QSize(160, 96), PixelFormat::ARGB());

        for (int step = 0; step < 3; ++step)
        {
            SCOPED_TRACE(step);
            if (step > 0)
            {
                *frame->updatedRegion() = QRegion();
                test::changeArea(frame.get(), QRect(20 * step, 30, 40, 20), test::Palette::FULL,
                                 step);
            }

            proto::desktop::VideoPacket packet;
            ASSERT_TRUE(encoder.encode(frame.get(), &packet));
            ASSERT_TRUE(decoder.decode(packet.data(), decoded.get()));
            EXPECT_GT(test::psnr(*frame, *decoded), 30.0);
        }
    }
}

TEST(VideoEncoderVPXTest, Vp8SmallChangesTakeOneTokenPartitionAndLargeOnesEight)
{
    // A large change is coded in eight token partitions, which the client's decoder shares
    // among its threads; a small one in a single partition, which saves their sizes. Every
    // picture decodes whatever the count, with this project's decoder and with FFmpeg's own,
    // one after another in the same stream.
    const QSize size(640, 480);
    VideoEncoderVPX encoder(proto::desktop::VIDEO_ENCODING_VP8);
    std::unique_ptr<VideoDecoder> decoder =
        VideoDecoder::create(proto::desktop::VIDEO_ENCODING_VP8);
    test::FFmpegReferenceDecoder reference("vp8");
    std::unique_ptr<FrameAligned> frame = test::makeDesktopFrame(size, test::Palette::FULL);
    std::unique_ptr<FrameAligned> decoded = FrameAligned::create(size, PixelFormat::ARGB());
    std::unique_ptr<FrameAligned> reference_decoded =
        FrameAligned::create(size, PixelFormat::ARGB());

    const struct
    {
        QRect change;
        int partitions;
    } steps[] = {
        { QRect(0, 0, 640, 480), VP8_EIGHT_TOKENPARTITION },   // The first picture, whole.
        { QRect(100, 100, 9, 18), VP8_ONE_TOKENPARTITION },     // A cursor.
        { QRect(0, 100, 640, 200), VP8_EIGHT_TOKENPARTITION },  // A scroll.
        { QRect(300, 200, 120, 40), VP8_ONE_TOKENPARTITION },   // Typing.
        { QRect(0, 0, 640, 480), VP8_EIGHT_TOKENPARTITION },
    };
    int seed = 1;
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.change.width());
        *frame->updatedRegion() = QRegion();
        test::changeArea(frame.get(), step.change, test::Palette::FULL, seed++);
        proto::desktop::VideoPacket packet;
        ASSERT_TRUE(encoder.encode(frame.get(), &packet));
        EXPECT_EQ(encoder.vp8TokenPartitions(), step.partitions);
        ASSERT_TRUE(decoder->decode(packet, decoded.get()));
        ASSERT_TRUE(reference.decode(packet.data(), reference_decoded.get()));
        // Both decoders see the same picture (their conversions to RGB differ a little).
        EXPECT_GT(test::psnr(*decoded, *reference_decoded), 40.0);
    }
    // A small change after the large ones is again cheap.
    const QRect last_change(100, 300, 9, 18);
    *frame->updatedRegion() = QRegion();
    test::changeArea(frame.get(), last_change, test::Palette::FULL, seed);
    proto::desktop::VideoPacket packet;
    ASSERT_TRUE(encoder.encode(frame.get(), &packet));
    EXPECT_EQ(encoder.vp8TokenPartitions(), VP8_ONE_TOKENPARTITION);
    ASSERT_TRUE(decoder->decode(packet, decoded.get()));
    EXPECT_LT(packet.data().size(), size_t(1000));
}

TEST(VideoEncoderVPXTest, OnlyLargeChangesGoCoarseAndPassesUseTheirOwnQuantizer)
{
    // A burst of whole-picture changes empties the rate buffer: those frames may go as coarse
    // as the coarse ceiling (a pass sharpens them once the picture stands still), but a small
    // change right after them, which no pass will sharpen, stays within the stream's range.
    // A pass codes at its own fixed quantizer, and the stream goes on as before it.
    for (const proto::desktop::VideoEncoding encoding :
         { proto::desktop::VIDEO_ENCODING_VP8, proto::desktop::VIDEO_ENCODING_VP9 })
    {
        SCOPED_TRACE(proto::desktop::VideoEncoding_Name(encoding));
        const QSize size(320, 240);
        VideoEncoderVPX encoder(encoding);
        std::unique_ptr<VideoDecoder> decoder = VideoDecoder::create(encoding);
        std::unique_ptr<FrameAligned> frame = test::makeDesktopFrame(size, test::Palette::FULL);
        std::unique_ptr<FrameAligned> decoded = FrameAligned::create(size, PixelFormat::ARGB());
        auto encodeChange = [&](const QRect& change, int seed, bool refinement) {
            *frame->updatedRegion() = QRegion();
            test::changeArea(frame.get(), change, test::Palette::FULL, seed);
            proto::desktop::VideoPacket packet;
            const bool encoded = refinement ? encoder.encodeRefinement(frame.get(), &packet)
                                            : encoder.encode(frame.get(), &packet);
            EXPECT_TRUE(encoded);
            EXPECT_TRUE(decoder->decode(packet, decoded.get()));
            return encoder.lastQuantizer();
        };

        EXPECT_FALSE(VideoEncoderVPX::isLargeChange(QRect(0, 0, 63, 64)));
        EXPECT_TRUE(VideoEncoderVPX::isLargeChange(QRegion(0, 0, 64, 32) + QRect(0, 100, 64, 32)));

        int coarsest = 0;
        for (int i = 0; i < 8; ++i)
        {
            const int quantizer = encodeChange(QRect(QPoint(0, 0), size), i, false);
            EXPECT_LE(quantizer, int(VideoEncoderVPX::coarseMaxQuantizer(encoding)));
            coarsest = std::max(coarsest, quantizer);
        }
        EXPECT_GT(coarsest, int(VideoEncoderVPX::kMaxQuantizer));

        const int small = encodeChange(QRect(100, 100, 40, 20), 20, false);
        EXPECT_LE(small, int(VideoEncoderVPX::kMaxQuantizer));
        EXPECT_GE(small, int(VideoEncoderVPX::smallChangeMinQuantizer(encoding)));
        EXPECT_EQ(encodeChange(QRect(0, 0, 200, 200), 21, true),
                  int(VideoEncoderVPX::kRefinementQuantizer));
        EXPECT_LE(encodeChange(QRect(10, 10, 40, 20), 22, false),
                  int(VideoEncoderVPX::kMaxQuantizer));
    }
}

// A sharpening pass gives the token pages back, but not those the stream's frames wrote before
// it: the next whole-screen change writes into pages that are still there (on a virtual machine
// faulting them in again costs such a change more than its coding), and the block holds no more
// than the stream's frames made resident.
TEST(VideoEncoderVPXTest, WholeScreenChangeAfterAPassWritesIntoResidentTokenPages)
{
    const QSize size(1920, 1080);
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    VideoEncoderVPX encoder(proto::desktop::VIDEO_ENCODING_VP8);
    test::FFmpegReferenceDecoder reference("vp8");
    std::unique_ptr<FrameAligned> picture = FrameAligned::create(size, PixelFormat::ARGB());

    for (int step = 0; step < 5; ++step)
    {
        SCOPED_TRACE(step);
        // Two desktops in turn, as windows opened and closed over the whole screen.
        std::unique_ptr<FrameAligned> frame =
            test::makeDesktopFrame(size, test::Palette::FULL, step % 2);
        *frame->updatedRegion() = QRect(QPoint(0, 0), size);
        std::optional<MemoryRange> block = encoder.tokenBlock();
        const size_t before_change = block ? residentPageCount(*block) : 0;
        proto::desktop::VideoPacket change;
        ASSERT_TRUE(encoder.encode(frame.get(), &change));
        ASSERT_TRUE(reference.decode(change.data(), picture.get()));
        block = encoder.tokenBlock();
        ASSERT_TRUE(block.has_value());
        const size_t after_change = residentPageCount(*block);
        // The first change is the whole picture of a new codec, the second the first change
        // after a pass; from the third on the change finds its pages resident.
        if (step >= 2)
            EXPECT_LE(after_change - before_change, after_change / 20) << "pages faulted in";

        proto::desktop::VideoPacket pass;
        ASSERT_TRUE(encoder.encodeRefinement(frame.get(), &pass));
        ASSERT_TRUE(reference.decode(pass.data(), picture.get()));
        EXPECT_GT(test::psnr(*frame, *picture), 30.0);
        const size_t after_pass = residentPageCount(*block);
        EXPECT_EQ(after_pass * page, encoder.keptTokenBytes());
        EXPECT_LE(after_pass, after_change);
        EXPECT_LT(after_pass, block->size() / page / 2);
        if (step >= 1)
            EXPECT_GT(after_pass, 0u);
    }
}

// VP9 codes the frames a person waits for (a whole picture, the first frame of a movement) at
// its fastest speed; a movement that goes on, small changes and sharpening passes at the slower
// one, which spends fewer bytes. FFmpeg's decoder follows the stream.
TEST(VideoEncoderVPXTest, Vp9CodesWaitedForFramesAtItsFastestSpeed)
{
    const QSize size(320, 240);
    VideoEncoderVPX encoder(proto::desktop::VIDEO_ENCODING_VP9);
    test::FFmpegReferenceDecoder reference("vp9");
    std::unique_ptr<FrameAligned> frame = test::makeDesktopFrame(size, test::Palette::FULL);
    std::unique_ptr<FrameAligned> picture = FrameAligned::create(size, PixelFormat::ARGB());

    struct Step
    {
        const char* name;
        QRect change;
        bool pass;
        bool key;
        int speed;
    };
    const Step steps[] = {
        { "whole picture", QRect(QPoint(0, 0), size), false, false, VideoEncoderVPX::kVp9MovingSpeed },
        { "typing", QRect(100, 100, 20, 16), false, false, VideoEncoderVPX::kVp9Speed },
        { "window opened", QRect(20, 20, 200, 150), false, false, VideoEncoderVPX::kVp9MovingSpeed },
        { "its pass", QRect(20, 20, 200, 150), true, false, VideoEncoderVPX::kVp9Speed },
        { "window opened after the pass", QRect(40, 40, 200, 150), false, false, VideoEncoderVPX::kVp9MovingSpeed },
        { "cursor", QRect(200, 10, 8, 16), false, false, VideoEncoderVPX::kVp9Speed },
        { "whole picture asked for", QRect(50, 50, 8, 8), false, true, VideoEncoderVPX::kVp9MovingSpeed },
        { "scroll starts", QRect(0, 30, 320, 180), false, false, VideoEncoderVPX::kVp9MovingSpeed },
        { "scroll goes on", QRect(0, 30, 320, 180), false, false, VideoEncoderVPX::kVp9Speed },
        { "and on", QRect(0, 30, 320, 180), false, false, VideoEncoderVPX::kVp9Speed },
        { "typing again", QRect(10, 200, 30, 16), false, false, VideoEncoderVPX::kVp9Speed },
        { "scroll again", QRect(0, 30, 320, 180), false, false, VideoEncoderVPX::kVp9MovingSpeed },
        { "pass over the whole picture", QRect(QPoint(0, 0), size), true, false, VideoEncoderVPX::kVp9Speed },
    };
    for (int i = 0; i < int(std::size(steps)); ++i)
    {
        const Step& step = steps[i];
        SCOPED_TRACE(step.name);
        *frame->updatedRegion() = QRegion();
        // A pass codes the picture that stood still again, as the session asks for it.
        if (step.pass)
            *frame->updatedRegion() = step.change;
        else if (i > 0)
            test::changeArea(frame.get(), step.change, test::Palette::FULL, i);
        encoder.setKeyFrameRequired(step.key);
        proto::desktop::VideoPacket packet;
        ASSERT_TRUE(step.pass ? encoder.encodeRefinement(frame.get(), &packet)
                              : encoder.encode(frame.get(), &packet));
        EXPECT_EQ(encoder.speed(), step.speed);
        ASSERT_TRUE(reference.decode(packet.data(), picture.get()));
    }
}

} // namespace
} // namespace base
