#include "base/codec/video_format_check.h"

#include "proto/desktop.pb.h"

#include <gtest/gtest.h>

namespace base {
namespace {

proto::desktop::PixelFormat toProto(uint32_t bits, uint32_t red_max, uint32_t green_max,
                                    uint32_t blue_max, uint32_t red_shift, uint32_t green_shift,
                                    uint32_t blue_shift)
{
    proto::desktop::PixelFormat format;
    format.set_bits_per_pixel(bits);
    format.set_red_max(red_max);
    format.set_green_max(green_max);
    format.set_blue_max(blue_max);
    format.set_red_shift(red_shift);
    format.set_green_shift(green_shift);
    format.set_blue_shift(blue_shift);
    return format;
}

TEST(VideoFormatCheckTest, AcceptsOnlyFormatsThatFitTheirPixel)
{
    const struct
    {
        const char* name;
        proto::desktop::PixelFormat format;
        bool accepted;
    } cases[] = {
        { "Argb", toProto(32, 255, 255, 255, 16, 8, 0), true },
        { "Rgb565", toProto(16, 31, 63, 31, 11, 5, 0), true },
        { "Rgb233", toProto(8, 7, 7, 3, 0, 3, 6), true },
        { "WideChannelsAtTop", toProto(32, 0xFFFF, 1, 1, 16, 0, 1), true },
        { "ChannelPastTop", toProto(32, 0xFFFF, 1, 1, 17, 0, 1), false },
        { "EightBitChannelPastTop", toProto(8, 7, 7, 3, 0, 3, 7), false },
        { "Bits24", toProto(24, 255, 255, 255, 16, 8, 0), false },
        { "Bits12", toProto(12, 15, 15, 15, 8, 4, 0), false },
        { "ZeroMax", toProto(16, 31, 0, 31, 11, 5, 0), false },
        { "MaxTooLarge", toProto(32, 0x10000, 255, 255, 0, 16, 24), false },
        { "ShiftTooLarge", toProto(32, 255, 255, 255, 40, 8, 0), false },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        PixelFormat format;
        EXPECT_EQ(pixelFormatFromProto(test.format, &format), test.accepted);
        EXPECT_EQ(format.isEmpty(), !test.accepted);
        if (test.accepted)
        {
            EXPECT_EQ(format.bytes_per_pixel * 8, int(test.format.bits_per_pixel()));
            EXPECT_TRUE(isValidPixelFormat(format));
        }
    }
}

TEST(VideoFormatCheckTest, FrameSizeLimits)
{
    EXPECT_TRUE(isValidVideoFrameSize(1, 1));
    EXPECT_TRUE(isValidVideoFrameSize(16384, 16384));
    EXPECT_FALSE(isValidVideoFrameSize(16385, 1));
    EXPECT_FALSE(isValidVideoFrameSize(1, 16385));
    EXPECT_FALSE(isValidVideoFrameSize(0, 10));
    EXPECT_FALSE(isValidVideoFrameSize(10, -1));
}

} // namespace
} // namespace base
