#include "base/codec/pixel_translator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace base {
namespace {

constexpr PixelFormat kRgb233(8, 7, 7, 3, 0, 3, 6);

struct TranslateCase
{
    const char* name;
    PixelFormat source;
    PixelFormat target;
    uint32_t source_pixel;
    uint32_t expected;
};

const TranslateCase kCases[] = {
    // The fourth byte of a 32-bit pixel carries no channel and is dropped.
    { "ArgbIdentity", PixelFormat::ARGB(), PixelFormat::ARGB(), 0xAA123456, 0x00123456 },
    { "ArgbTo565Red255", PixelFormat::ARGB(), PixelFormat::RGB565(), 0x00FF0000, 31u << 11 },
    // (31 × 4 + 127) / 255 rounds to 0.
    { "ArgbTo565Red4", PixelFormat::ARGB(), PixelFormat::RGB565(), 0x00040000, 0 },
    { "ArgbTo565Mixed", PixelFormat::ARGB(), PixelFormat::RGB565(), 0x00808080,
      (16u << 11) | (32u << 5) | 16u },
    { "ArgbTo8White", PixelFormat::ARGB(), kRgb233, 0x00FFFFFF, 0xFF },
    { "ArgbTo8Blue", PixelFormat::ARGB(), kRgb233, 0x000000FF, 3u << 6 },
    // From 16 bits the value is scaled with truncation: 16 × 255 / 31 = 131.
    { "565ToArgbBlue16", PixelFormat::RGB565(), PixelFormat::ARGB(), 16, 131 },
    { "565ToArgbWhite", PixelFormat::RGB565(), PixelFormat::ARGB(), 0xFFFF, 0x00FFFFFF },
    { "565To8", PixelFormat::RGB565(), kRgb233, 0xF800, 7 },
    { "8ToArgb", kRgb233, PixelFormat::ARGB(), 0xFF, 0x00FFFFFF },
    { "8ToArgbGreen", kRgb233, PixelFormat::ARGB(), 4u << 3, (4u * 255 / 7) << 8 },
    { "8To565", kRgb233, PixelFormat::RGB565(), 7, 31u << 11 },
    { "8To8", kRgb233, kRgb233, 0x5A, 0x5A },
    { "565To565", PixelFormat::RGB565(), PixelFormat::RGB565(), 0x1234, 0x1234 },
};

uint32_t readPixel(const uint8_t* data, int bytes)
{
    uint32_t value = 0;
    std::memcpy(&value, data, size_t(bytes));
    return value;
}

TEST(PixelTranslatorTest, TranslatesPixels)
{
    for (const TranslateCase& test : kCases)
    {
        SCOPED_TRACE(test.name);

        std::unique_ptr<PixelTranslator> translator =
            PixelTranslator::create(test.source, test.target);
        ASSERT_TRUE(translator);

        uint8_t source[4] = {};
        std::memcpy(source, &test.source_pixel, test.source.bytes_per_pixel);
        uint8_t target[4] = {};

        translator->translate(source, 4, target, 4, 1, 1);
        EXPECT_EQ(readPixel(target, test.target.bytes_per_pixel), test.expected);
    }
}

TEST(PixelTranslatorTest, FollowsStridesAndLeavesPaddingAlone)
{
    std::unique_ptr<PixelTranslator> translator =
        PixelTranslator::create(PixelFormat::ARGB(), PixelFormat::RGB565());
    ASSERT_TRUE(translator);

    // A 3 × 2 rectangle out of a 5-pixel wide source into a target with 4 bytes of padding.
    constexpr int kSourceStride = 5 * 4;
    constexpr int kTargetStride = 3 * 2 + 4;
    std::vector<uint32_t> source(5 * 2, 0x00FFFFFF);
    source[1] = 0x00FF0000;
    source[5 + 2] = 0x000000FF;
    std::vector<uint8_t> target(kTargetStride * 2, 0xEE);

    translator->translate(reinterpret_cast<const uint8_t*>(source.data()), kSourceStride,
                          target.data(), kTargetStride, 3, 2);

    EXPECT_EQ(readPixel(&target[0], 2), 0xFFFFu);
    EXPECT_EQ(readPixel(&target[2], 2), 0xF800u);
    EXPECT_EQ(readPixel(&target[kTargetStride + 4], 2), 0x001Fu);
    for (int i = 6; i < kTargetStride; ++i)
        EXPECT_EQ(target[size_t(i)], 0xEE) << "padding byte " << i;
}

TEST(PixelTranslatorTest, RefusesUnsupportedByteCounts)
{
    const PixelFormat rgb24(24, 255, 255, 255, 16, 8, 0);
    const PixelFormat empty;

    EXPECT_FALSE(PixelTranslator::create(PixelFormat::ARGB(), rgb24));
    EXPECT_FALSE(PixelTranslator::create(rgb24, PixelFormat::ARGB()));
    EXPECT_FALSE(PixelTranslator::create(empty, PixelFormat::ARGB()));
    EXPECT_FALSE(PixelTranslator::create(PixelFormat::ARGB(), empty));
}

} // namespace
} // namespace base
