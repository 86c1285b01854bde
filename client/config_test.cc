#include "client/config.h"

#include <gtest/gtest.h>

namespace client {
namespace {

TEST(ConfigTest, Defaults)
{
    const Config config;
    EXPECT_FALSE(config.router_config.has_value());
    EXPECT_EQ(config.port, 8050);
    EXPECT_EQ(config.session_type, 1u);
    EXPECT_TRUE(config.address_or_id.isEmpty());

    const RouterConfig router;
    EXPECT_EQ(router.address, "localhost");
    EXPECT_EQ(router.port, 8060);
    EXPECT_EQ(router.username, "admin");
    EXPECT_FALSE(router.password.isEmpty());
    EXPECT_EQ(router.password, defaultRouterPassword());
}

TEST(ConfigTest, DefaultDesktopConfigs)
{
    struct Case
    {
        const char* name;
        proto::desktop::Config config;
        uint32_t flags;
    } const cases[] = {
        { "manage", defaultDesktopManageConfig(), 271 },
        { "view", defaultDesktopViewConfig(), 12 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.config.flags(), c.flags);
        EXPECT_EQ(c.config.video_encoding(), proto::desktop::VIDEO_ENCODING_VP8);
        EXPECT_EQ(c.config.compress_ratio(), 8u);
        EXPECT_EQ(c.config.audio_encoding(), proto::desktop::AUDIO_ENCODING_OPUS);
        EXPECT_EQ(c.config.chroma_subsampling(), proto::desktop::CHROMA_SUBSAMPLING_420);

        const proto::desktop::PixelFormat& format = c.config.pixel_format();
        EXPECT_EQ(format.bits_per_pixel(), 8u);
        EXPECT_EQ(format.red_max(), 7u);
        EXPECT_EQ(format.green_max(), 7u);
        EXPECT_EQ(format.blue_max(), 3u);
        EXPECT_EQ(format.red_shift(), 5u);
        EXPECT_EQ(format.green_shift(), 2u);
        EXPECT_EQ(format.blue_shift(), 0u);
    }
}

TEST(ConfigTest, Normalization)
{
    struct Case
    {
        uint32_t compress_ratio;
        proto::desktop::AudioEncoding audio;
        uint32_t expected_ratio;
        proto::desktop::AudioEncoding expected_audio;
    } const cases[] = {
        { 0, proto::desktop::AUDIO_ENCODING_OPUS, 8, proto::desktop::AUDIO_ENCODING_OPUS },
        { 1, proto::desktop::AUDIO_ENCODING_OPUS, 1, proto::desktop::AUDIO_ENCODING_OPUS },
        { 22, proto::desktop::AUDIO_ENCODING_RAW, 22, proto::desktop::AUDIO_ENCODING_RAW },
        { 23, proto::desktop::AUDIO_ENCODING_DEFAULT, 8, proto::desktop::AUDIO_ENCODING_OPUS },
        // A negative ratio written by an old peer arrives as a huge unsigned value.
        { static_cast<uint32_t>(-1), proto::desktop::AUDIO_ENCODING_UNKNOWN, 8,
          proto::desktop::AUDIO_ENCODING_UNKNOWN },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.compress_ratio);
        proto::desktop::Config config = defaultDesktopManageConfig();
        config.set_compress_ratio(c.compress_ratio);
        config.set_audio_encoding(c.audio);
        config.set_flags(0x1FF);

        normalizeDesktopConfig(config);
        EXPECT_EQ(config.compress_ratio(), c.expected_ratio);
        EXPECT_EQ(config.audio_encoding(), c.expected_audio);
        EXPECT_EQ(config.flags(), 0x1FFu);  // Nothing else is touched.
    }
}

} // namespace
} // namespace client
