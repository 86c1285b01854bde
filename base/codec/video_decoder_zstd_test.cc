#include "base/codec/video_decoder_zstd.h"

#include "base/codec/codec_test_util.h"
#include "base/codec/video_encoder_zstd.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <climits>

namespace base {
namespace {

constexpr QSize kSize(64, 48);

class VideoDecoderZstdTest : public testing::Test
{
protected:
    void SetUp() override
    {
        source_ = test::makeDesktopFrame(kSize, test::Palette::FULL);
        target_ = FrameAligned::create(kSize, PixelFormat::ARGB());

        VideoEncoderZstd encoder(PixelFormat::ARGB(), 3);
        ASSERT_TRUE(encoder.encode(source_.get(), &packet_));
        ASSERT_TRUE(packet_.has_format());
    }

    // Decodes |packet| with a new decoder; expects failure with |error| in the log.
    void expectFailure(const proto::desktop::VideoPacket& packet, const char* error)
    {
        test::ScopedErrorLog log;
        VideoDecoderZstd decoder;
        EXPECT_FALSE(decoder.decode(packet, target_.get()));
        EXPECT_TRUE(log.contains(error)) << log.lines().join('\n').toStdString();
    }

    std::unique_ptr<FrameAligned> source_;
    std::unique_ptr<FrameAligned> target_;
    proto::desktop::VideoPacket packet_;
};

TEST_F(VideoDecoderZstdTest, PacketWithoutFormatFirstFails)
{
    packet_.clear_format();
    expectFailure(packet_, "A packet with image information was not received");
}

TEST_F(VideoDecoderZstdTest, InvalidFormatFails)
{
    const struct
    {
        const char* name;
        void (*change)(proto::desktop::VideoPacketFormat* format);
    } cases[] = {
        { "ZeroWidth", [](auto* f) { f->mutable_video_rect()->set_width(0); } },
        { "NegativeHeight", [](auto* f) { f->mutable_video_rect()->set_height(-48); } },
        { "WidthTooLarge", [](auto* f) { f->mutable_video_rect()->set_width(16385); } },
        { "HeightTooLarge", [](auto* f) { f->mutable_video_rect()->set_height(INT_MAX); } },
        { "NoPixelFormat", [](auto* f) { f->clear_pixel_format(); } },
        { "Bits24", [](auto* f) { f->mutable_pixel_format()->set_bits_per_pixel(24); } },
        { "Bits64", [](auto* f) { f->mutable_pixel_format()->set_bits_per_pixel(64); } },
        { "ZeroMax", [](auto* f) { f->mutable_pixel_format()->set_green_max(0); } },
        { "MaxAbove16Bits", [](auto* f) { f->mutable_pixel_format()->set_red_max(0x10000); } },
        { "ShiftPastPixel", [](auto* f) { f->mutable_pixel_format()->set_blue_shift(32); } },
        { "HugeShift", [](auto* f) { f->mutable_pixel_format()->set_blue_shift(0xFFFFFFFF); } },
        { "ChannelOverflows", [](auto* f) { f->mutable_pixel_format()->set_red_shift(30); } },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        proto::desktop::VideoPacket packet = packet_;
        test.change(packet.mutable_format());
        expectFailure(packet, "Invalid video format");
    }
}

TEST_F(VideoDecoderZstdTest, BadFormatDropsEarlierPicture)
{
    VideoDecoderZstd decoder;
    ASSERT_TRUE(decoder.decode(packet_, target_.get()));

    proto::desktop::VideoPacket bad = packet_;
    bad.mutable_format()->mutable_pixel_format()->set_bits_per_pixel(24);
    EXPECT_FALSE(decoder.decode(bad, target_.get()));

    proto::desktop::VideoPacket next = packet_;
    next.clear_format();
    test::ScopedErrorLog log;
    EXPECT_FALSE(decoder.decode(next, target_.get()));
    EXPECT_TRUE(log.contains("A packet with image information was not received"));
}

TEST_F(VideoDecoderZstdTest, TruncatedDataFailsWithoutWaiting)
{
    const size_t size = packet_.data().size();
    const size_t lengths[] = { 0, 1, 4, size / 2, size - 1 };

    for (size_t length : lengths)
    {
        SCOPED_TRACE(length);
        proto::desktop::VideoPacket packet = packet_;
        packet.mutable_data()->resize(length);

        test::ScopedErrorLog log;
        VideoDecoderZstd decoder;
        EXPECT_FALSE(decoder.decode(packet, target_.get()));
        EXPECT_FALSE(log.lines().isEmpty());
    }
}

TEST_F(VideoDecoderZstdTest, DataLeftAfterTheLastRectangleFails)
{
    std::string second_frame(ZSTD_compressBound(4), '\0');
    second_frame.resize(ZSTD_compress(second_frame.data(), second_frame.size(), "abcd", 4, 1));

    const struct
    {
        const char* name;
        std::string appended;
        int last_rect_rows_removed;
    } cases[] = {
        { "SecondFrame", second_frame, 0 },
        { "Garbage", std::string(7, '\x11'), 0 },
        { "ContentBeyondRectangles", std::string(), 1 },
    };

    ASSERT_GT(packet_.dirty_rect_size(), 0);
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        proto::desktop::VideoPacket packet = packet_;
        packet.mutable_data()->append(test.appended);
        proto::desktop::Rect* last = packet.mutable_dirty_rect(packet.dirty_rect_size() - 1);
        last->set_height(last->height() - test.last_rect_rows_removed);

        test::ScopedErrorLog log;
        VideoDecoderZstd decoder;
        EXPECT_FALSE(decoder.decode(packet, target_.get()));
        EXPECT_FALSE(log.lines().isEmpty());
    }

    VideoDecoderZstd decoder;
    EXPECT_TRUE(decoder.decode(packet_, target_.get()));
}

TEST_F(VideoDecoderZstdTest, CorruptDataFails)
{
    std::string* data = packet_.mutable_data();
    for (size_t i = 0; i < data->size(); i += 3)
        (*data)[i] = char((*data)[i] ^ 0x5A);

    test::ScopedErrorLog log;
    VideoDecoderZstd decoder;
    EXPECT_FALSE(decoder.decode(packet_, target_.get()));
    EXPECT_FALSE(log.lines().isEmpty());
}

TEST_F(VideoDecoderZstdTest, RectangleOutsideFrameFails)
{
    const struct
    {
        const char* name;
        int x, y, width, height;
    } cases[] = {
        { "NegativeX", -1, 0, 10, 10 },
        { "NegativeY", 0, -2, 10, 10 },
        { "ZeroWidth", 0, 0, 0, 10 },
        { "NegativeHeight", 0, 0, 10, -1 },
        { "PastRight", 60, 0, 5, 1 },
        { "PastBottom", 0, 40, 1, 9 },
        { "SumOverflows", INT_MAX, 0, INT_MAX, 1 },
        { "HugeHeight", 0, 1, 1, INT_MAX },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        proto::desktop::VideoPacket packet = packet_;
        proto::desktop::Rect* rect = packet.mutable_dirty_rect(0);
        rect->set_x(test.x);
        rect->set_y(test.y);
        rect->set_width(test.width);
        rect->set_height(test.height);
        expectFailure(packet, "The rectangle is outside the screen area");
    }
}

TEST_F(VideoDecoderZstdTest, TargetSmallerThanPictureFails)
{
    target_ = FrameAligned::create(QSize(32, 48), PixelFormat::ARGB());
    expectFailure(packet_, "The rectangle is outside the screen area");
}

} // namespace
} // namespace base
