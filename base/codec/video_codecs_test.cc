#include "base/codec/video_codecs.h"

#include "base/codec/video_decoder.h"
#include "base/codec/video_encoder.h"
#include "base/codec/video_format_check.h"
#include "base/desktop/pixel_format.h"

#include <gtest/gtest.h>

#include <zstd.h>

namespace base {
namespace {

using proto::desktop::VideoEncoding;

proto::desktop::PixelFormat protoFormat(const PixelFormat& format)
{
    proto::desktop::PixelFormat out;
    pixelFormatToProto(format, &out);
    return out;
}

TEST(VideoCodecsTest, TableHoldsEveryEncodingInTheDialogsOrder)
{
    struct Row
    {
        VideoEncoding encoding;
        const char* name;
        bool has_pixel_format;
        bool has_chroma;
    };
    const Row expected[] = {
        { proto::desktop::VIDEO_ENCODING_VP9, "VP9", false, false },
        { proto::desktop::VIDEO_ENCODING_VP8, "VP8", false, false },
        { proto::desktop::VIDEO_ENCODING_ZSTD, "ZSTD", true, false },
        { proto::desktop::VIDEO_ENCODING_H265, "H.265", false, true },
        { proto::desktop::VIDEO_ENCODING_H264, "H.264", false, true },
    };

    ASSERT_EQ(videoCodecs().size(), std::size(expected));
    uint32_t mask = 0;
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        const VideoCodec& codec = videoCodecs()[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(codec.encoding, expected[i].encoding);
        EXPECT_STREQ(codec.name, expected[i].name);
        EXPECT_EQ(codec.has_pixel_format, expected[i].has_pixel_format);
        EXPECT_EQ(codec.has_chroma, expected[i].has_chroma);
        EXPECT_EQ(findVideoCodec(codec.encoding), &codec);

        std::unique_ptr<VideoEncoder> encoder = [&] {
            proto::desktop::Config config;
            config.set_video_encoding(codec.encoding);
            config.set_compress_ratio(8);
            return createVideoEncoder(config);
        }();
        ASSERT_TRUE(encoder);
        EXPECT_EQ(encoder->encoding(), codec.encoding);
        EXPECT_TRUE(createVideoDecoder(codec.encoding));

        mask |= static_cast<uint32_t>(codec.encoding);
    }
    EXPECT_EQ(supportedVideoEncodings(), mask);

    // Every encoding the protocol defines has its row: a new value without one fails here.
    for (int bit = 0; bit < 32; ++bit)
    {
        const int value = int(1u << bit);
        if (proto::desktop::VideoEncoding_IsValid(value))
            EXPECT_TRUE(supportedVideoEncodings() & uint32_t(value)) << value;
        else
            EXPECT_FALSE(supportedVideoEncodings() & uint32_t(value)) << value;
    }
}

TEST(VideoCodecsTest, UnknownEncodingsHaveNothing)
{
    for (int value : { 0, 3, 32, 1 << 30 })
    {
        SCOPED_TRACE(value);
        const auto encoding = static_cast<VideoEncoding>(value);
        EXPECT_EQ(findVideoCodec(encoding), nullptr);
        EXPECT_FALSE(createVideoDecoder(encoding));
        proto::desktop::Config config;
        config.set_video_encoding(encoding);
        EXPECT_FALSE(createVideoEncoder(config));
        EXPECT_FALSE(videoStreamConfig(config));
    }
    EXPECT_EQ(videoEncodingName(static_cast<VideoEncoding>(3)),
              QStringLiteral("proto::desktop::VideoEncoding(UNKNOWN)"));
    EXPECT_EQ(videoEncodingName(proto::desktop::VIDEO_ENCODING_H265),
              QStringLiteral("VIDEO_ENCODING_H265"));
}

// The stream keeps what the codec takes and nothing else, so viewers that differ only in
// settings their codec ignores share one stream.
TEST(VideoCodecsTest, StreamConfigKeepsWhatTheCodecTakes)
{
    const proto::desktop::PixelFormat rgb565 = protoFormat(PixelFormat(16, 31, 63, 31, 11, 5, 0));
    // Channels past the pixel: passes the range checks, fails the format check.
    const proto::desktop::PixelFormat outside = protoFormat(PixelFormat(8, 7, 7, 3, 6, 3, 0));
    proto::desktop::PixelFormat huge_max = rgb565;
    huge_max.set_red_max(0x10000);
    const uint32_t max_level = static_cast<uint32_t>(ZSTD_maxCLevel());

    struct Case
    {
        const char* name;
        VideoEncoding encoding;
        const proto::desktop::PixelFormat* format;
        uint32_t ratio;
        bool accepted;
        bool keeps_format;
        uint32_t stream_ratio;
        proto::desktop::ChromaSubsampling stream_chroma;
        bool encoder;
    };
    const Case cases[] = {
        { "zstd keeps format and ratio", proto::desktop::VIDEO_ENCODING_ZSTD, &rgb565, 5, true,
          true, 5, proto::desktop::CHROMA_SUBSAMPLING_420, true },
        { "zstd ratio 0 becomes 1", proto::desktop::VIDEO_ENCODING_ZSTD, nullptr, 0, true, false,
          1, proto::desktop::CHROMA_SUBSAMPLING_420, true },
        { "zstd ratio above zstd's levels", proto::desktop::VIDEO_ENCODING_ZSTD, nullptr, 1000,
          true, false, max_level, proto::desktop::CHROMA_SUBSAMPLING_420, true },
        { "zstd format outside the pixel", proto::desktop::VIDEO_ENCODING_ZSTD, &outside, 5,
          false, false, 0, proto::desktop::CHROMA_SUBSAMPLING_420, false },
        { "zstd maximum beyond 16 bits", proto::desktop::VIDEO_ENCODING_ZSTD, &huge_max, 5,
          false, false, 0, proto::desktop::CHROMA_SUBSAMPLING_420, false },
        { "vp8 drops format, ratio and chroma", proto::desktop::VIDEO_ENCODING_VP8, &outside, 5,
          true, false, 0, proto::desktop::CHROMA_SUBSAMPLING_420, true },
        { "vp9 drops format, ratio and chroma", proto::desktop::VIDEO_ENCODING_VP9, &rgb565, 5,
          true, false, 0, proto::desktop::CHROMA_SUBSAMPLING_420, true },
        { "h264 keeps chroma only", proto::desktop::VIDEO_ENCODING_H264, &rgb565, 5, true, false,
          0, proto::desktop::CHROMA_SUBSAMPLING_422, true },
        { "h265 keeps chroma only", proto::desktop::VIDEO_ENCODING_H265, &outside, 5, true,
          false, 0, proto::desktop::CHROMA_SUBSAMPLING_422, true },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        proto::desktop::Config config;
        config.set_video_encoding(c.encoding);
        if (c.format)
            *config.mutable_pixel_format() = *c.format;
        config.set_compress_ratio(c.ratio);
        config.set_chroma_subsampling(proto::desktop::CHROMA_SUBSAMPLING_422);
        config.set_flags(proto::desktop::ENABLE_CURSOR_SHAPE);

        EXPECT_EQ(createVideoEncoder(config) != nullptr, c.encoder);

        std::optional<proto::desktop::Config> stream = videoStreamConfig(config);
        ASSERT_EQ(stream.has_value(), c.accepted);
        if (!stream)
            continue;
        EXPECT_EQ(stream->video_encoding(), c.encoding);
        EXPECT_EQ(stream->has_pixel_format(), c.keeps_format);
        if (c.keeps_format)
            EXPECT_EQ(stream->pixel_format().SerializeAsString(), c.format->SerializeAsString());
        EXPECT_EQ(stream->compress_ratio(), c.stream_ratio);
        EXPECT_EQ(stream->chroma_subsampling(), c.stream_chroma);
        EXPECT_EQ(stream->flags(), 0u);
    }
}

} // namespace
} // namespace base
