#include "base/codec/video_encoder_zstd.h"

#include "base/codec/codec_test_util.h"
#include "base/codec/pixel_translator.h"
#include "base/codec/video_decoder.h"

#include <gtest/gtest.h>
#include <zstd.h>

namespace base {
namespace {

std::string decompress(const std::string& data)
{
    const unsigned long long size = ZSTD_getFrameContentSize(data.data(), data.size());
    std::string content;
    if (size != ZSTD_CONTENTSIZE_UNKNOWN && size != ZSTD_CONTENTSIZE_ERROR)
    {
        content.resize(size);
        EXPECT_EQ(ZSTD_decompress(content.data(), content.size(), data.data(), data.size()),
                  content.size());
        return content;
    }

    // The encoder streams without a pledged size; decode the stream then.
    ZSTD_DStream* stream = ZSTD_createDStream();
    ZSTD_initDStream(stream);
    ZSTD_inBuffer input = { data.data(), data.size(), 0 };
    char chunk[4096];
    while (input.pos < input.size)
    {
        ZSTD_outBuffer output = { chunk, sizeof(chunk), 0 };
        const size_t ret = ZSTD_decompressStream(stream, &output, &input);
        EXPECT_FALSE(ZSTD_isError(ret));
        if (ZSTD_isError(ret))
            break;
        content.append(chunk, output.pos);
    }
    ZSTD_freeDStream(stream);
    return content;
}

class VideoEncoderZstdTest : public testing::Test
{
protected:
    std::unique_ptr<FrameAligned> frame_ =
        test::makeDesktopFrame(QSize(64, 48), test::Palette::FULL);
};

TEST_F(VideoEncoderZstdTest, PacketHoldsRectanglesInOrder)
{
    VideoEncoderZstd encoder(PixelFormat::RGB565(), 3);

    proto::desktop::VideoPacket first;
    ASSERT_TRUE(encoder.encode(frame_.get(), &first));

    const QRect a(2, 4, 10, 10);
    const QRect b(30, 30, 20, 5);
    *frame_->updatedRegion() = QRegion(a) + QRegion(b);

    proto::desktop::VideoPacket packet;
    ASSERT_TRUE(encoder.encode(frame_.get(), &packet));
    EXPECT_FALSE(packet.has_format());
    ASSERT_EQ(packet.dirty_rect_size(), 2);
    EXPECT_EQ(packet.dirty_rect(0).y(), a.y());
    EXPECT_EQ(packet.dirty_rect(1).y(), b.y());

    const std::string content = decompress(packet.data());
    ASSERT_EQ(content.size(), 10u * 10 * 2 + 20u * 5 * 2);

    // The first rectangle's 200 bytes come first, row by row without padding.
    std::unique_ptr<PixelTranslator> translator =
        PixelTranslator::create(PixelFormat::ARGB(), PixelFormat::RGB565());
    std::string expected(content.size(), '\0');
    uint8_t* out = reinterpret_cast<uint8_t*>(expected.data());
    translator->translate(frame_->frameDataAtPos(a.topLeft()), frame_->stride(), out, 20, 10, 10);
    translator->translate(frame_->frameDataAtPos(b.topLeft()), frame_->stride(), out + 200, 40,
                          20, 5);
    EXPECT_EQ(content, expected);
}

TEST_F(VideoEncoderZstdTest, EmptyRegionGivesEmptyFrame)
{
    VideoEncoderZstd encoder(PixelFormat::ARGB(), 3);

    proto::desktop::VideoPacket first;
    ASSERT_TRUE(encoder.encode(frame_.get(), &first));
    EXPECT_TRUE(first.has_format());

    *frame_->updatedRegion() = QRegion();
    proto::desktop::VideoPacket packet;
    ASSERT_TRUE(encoder.encode(frame_.get(), &packet));

    EXPECT_EQ(packet.dirty_rect_size(), 0);
    EXPECT_FALSE(packet.data().empty());
    EXPECT_TRUE(decompress(packet.data()).empty());
}

TEST_F(VideoEncoderZstdTest, UnsupportedFormatFailsEveryFrame)
{
    VideoEncoderZstd encoder(PixelFormat(24, 255, 255, 255, 16, 8, 0), 3);

    for (int i = 0; i < 2; ++i)
    {
        test::ScopedErrorLog log;
        proto::desktop::VideoPacket packet;
        EXPECT_FALSE(encoder.encode(frame_.get(), &packet));
        EXPECT_TRUE(log.contains("Unsupported pixel format"));
    }
}

// Regions on both sides of the long-distance threshold come back exact through the client's
// decoder, whole pictures and a partial update alike.
TEST(VideoEncoderZstdRoundTripTest, SmallAndLargeRegionsDecodeExactly)
{
    const struct
    {
        QSize size;
        QRect changed;
    } cases[] = {
        { QSize(64, 48), QRect(8, 8, 16, 16) },
        { QSize(1920, 1080), QRect(100, 80, 1200, 790) },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.size.width());
        VideoEncoderZstd encoder(PixelFormat::ARGB(), 8);
        std::unique_ptr<VideoDecoder> decoder =
            VideoDecoder::create(proto::desktop::VIDEO_ENCODING_ZSTD);
        std::unique_ptr<FrameAligned> frame =
            test::makeDesktopFrame(test.size, test::Palette::FULL, 1);
        std::unique_ptr<FrameAligned> picture = FrameAligned::create(test.size, PixelFormat::ARGB());

        proto::desktop::VideoPacket first;
        ASSERT_TRUE(encoder.encode(frame.get(), &first));
        ASSERT_TRUE(decoder->decode(first, picture.get()));
        EXPECT_TRUE(test::sameRgb(*picture, *frame));

        *frame->updatedRegion() = QRegion();
        test::changeArea(frame.get(), test.changed, test::Palette::FULL, 5);
        proto::desktop::VideoPacket update;
        ASSERT_TRUE(encoder.encode(frame.get(), &update));
        EXPECT_FALSE(update.has_format());
        ASSERT_TRUE(decoder->decode(update, picture.get()));
        EXPECT_TRUE(test::sameRgb(*picture, *frame));
    }
}

// A client's encoder holds, between packets, the converted picture, the packet and tables
// fitted to the picture: no second copy of the picture inside the library.
TEST(VideoEncoderZstdMemoryTest, HoldsNoCopyOfThePictureBetweenPackets)
{
    if (test::allocatedBytes() < 0)
        GTEST_SKIP() << "The allocator of this build cannot count its allocated bytes";

    const QSize size(1920, 1080);
    const int64_t picture = int64_t(size.width()) * size.height() * 4;
    std::unique_ptr<FrameAligned> frame = test::makeDesktopFrame(size, test::Palette::FULL, 1);
    const int levels[] = { 1, 8 };
    for (int level : levels)
    {
        SCOPED_TRACE(level);
        const int64_t before = test::allocatedBytes();
        VideoEncoderZstd encoder(PixelFormat::ARGB(), level);
        proto::desktop::VideoPacket packet;
        ASSERT_TRUE(encoder.encode(frame.get(), &packet));
        packet.Clear();
        // The converted picture and the packet buffer are a picture each; the tables at
        // these levels are under one more.
        EXPECT_LE(test::allocatedBytes() - before, 3 * picture);
    }
}

TEST(VideoEncoderZstdLevelTest, LimitsCompressionLevel)
{
    const struct
    {
        int requested;
        int expected;
    } cases[] = {
        { -5, 1 }, { 0, 1 }, { 1, 1 }, { 12, 12 }, { 1000, ZSTD_maxCLevel() },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.requested);
        EXPECT_EQ(VideoEncoderZstd(PixelFormat::ARGB(), test.requested).compressionLevel(),
                  test.expected);
    }
}

} // namespace
} // namespace base
