#include "base/codec/video_decoder_vpx.h"

#include "base/codec/codec_test_util.h"
#include "base/codec/video_encoder_vpx.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(VideoDecoderVPXThreadsTest, ThreadCountFollowsHardware)
{
    const struct
    {
        int hardware;
        int expected;
    } cases[] = {
        { 1, 1 }, { 2, 1 }, { 3, 1 }, { 4, 2 }, { 6, 2 }, { 7, 2 }, { 8, 4 }, { 16, 4 },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.hardware);
        EXPECT_EQ(VideoDecoderVPX::threadCount(test.hardware), test.expected);
    }
}

class VideoDecoderVPXTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::unique_ptr<FrameAligned> frame =
            test::makeDesktopFrame(QSize(64, 48), test::Palette::FULL);
        VideoEncoderVPX encoder(proto::desktop::VIDEO_ENCODING_VP8);
        ASSERT_TRUE(encoder.encode(frame.get(), &packet_));
    }

    void expectFailure(const proto::desktop::VideoPacket& packet, const QSize& frame_size,
                       const char* error)
    {
        std::unique_ptr<FrameAligned> target = FrameAligned::create(frame_size,
                                                                    PixelFormat::ARGB());
        test::ScopedErrorLog log;
        VideoDecoderVPX decoder(proto::desktop::VIDEO_ENCODING_VP8);
        EXPECT_FALSE(decoder.decode(packet, target.get()));
        EXPECT_TRUE(log.contains(error)) << log.lines().join('\n').toStdString();
    }

    proto::desktop::VideoPacket packet_;
};

TEST_F(VideoDecoderVPXTest, FrameOfOtherSizeFails)
{
    expectFailure(packet_, QSize(32, 24),
                  "Size of the encoded frame doesn't match size in the header");
}

TEST_F(VideoDecoderVPXTest, RectangleOutsideFrameFails)
{
    const struct
    {
        int x, y, width, height;
    } cases[] = {
        { -2, 0, 4, 4 }, { 60, 0, 6, 2 }, { 0, 46, 2, 4 }, { 0, 0, 0, 4 },
        { 0x7FFFFFF0, 0, 0x7FFFFFF0, 1 },
    };

    for (const auto& rect : cases)
    {
        SCOPED_TRACE(rect.x);
        proto::desktop::VideoPacket packet = packet_;
        proto::desktop::Rect* dirty = packet.add_dirty_rect();
        dirty->set_x(rect.x);
        dirty->set_y(rect.y);
        dirty->set_width(rect.width);
        dirty->set_height(rect.height);
        expectFailure(packet, QSize(64, 48), "The rectangle is outside the screen area");
    }
}

TEST_F(VideoDecoderVPXTest, GarbageDataFails)
{
    const std::string garbage[] = { std::string(), std::string("\x01\x02", 2),
                                    std::string(200, '\xA5') };
    for (const std::string& data : garbage)
    {
        SCOPED_TRACE(data.size());
        proto::desktop::VideoPacket packet = packet_;
        packet.set_data(data);

        std::unique_ptr<FrameAligned> target = FrameAligned::create(QSize(64, 48),
                                                                    PixelFormat::ARGB());
        test::ScopedErrorLog log;
        VideoDecoderVPX decoder(proto::desktop::VIDEO_ENCODING_VP8);
        EXPECT_FALSE(decoder.decode(packet, target.get()));
        EXPECT_FALSE(log.lines().isEmpty());
    }
}

TEST(VideoDecoderVPXUnsupportedTest, FailsEveryPacket)
{
    test::ScopedErrorLog log;
    VideoDecoderVPX decoder(proto::desktop::VIDEO_ENCODING_H264);
    EXPECT_TRUE(log.contains("Unsupported video encoding:"));

    proto::desktop::VideoPacket packet;
    packet.set_data("x");
    std::unique_ptr<FrameAligned> target = FrameAligned::create(QSize(8, 8), PixelFormat::ARGB());
    EXPECT_FALSE(decoder.decode(packet, target.get()));
}

} // namespace
} // namespace base
