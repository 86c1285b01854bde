#include "base/codec/video_codec_conformance.h"

#include <gtest/gtest.h>

namespace base::test {
namespace {

const VideoCodecCase kCodecs[] = {
    { "Zstd32", proto::desktop::VIDEO_ENCODING_ZSTD, PixelFormat::ARGB(), true, Palette::FULL },
    { "Zstd16", proto::desktop::VIDEO_ENCODING_ZSTD, PixelFormat::RGB565(), true,
      Palette::PRIMARIES },
    { "Zstd8", proto::desktop::VIDEO_ENCODING_ZSTD, PixelFormat(8, 7, 7, 3, 0, 3, 6), true,
      Palette::PRIMARIES },
    { "VP8", proto::desktop::VIDEO_ENCODING_VP8, {}, false, Palette::FULL },
    { "VP9", proto::desktop::VIDEO_ENCODING_VP9, {}, false, Palette::FULL },
    { "H264", proto::desktop::VIDEO_ENCODING_H264, {}, false, Palette::FULL, QSize(1, 1), true },
    { "H265", proto::desktop::VIDEO_ENCODING_H265, {}, false, Palette::FULL, QSize(32, 32),
      true },
};

class VideoCodecConformanceTest : public testing::TestWithParam<VideoCodecCase>
{
protected:
    VideoCodecConformance conformance_{ GetParam() };
};

TEST_P(VideoCodecConformanceTest, FullFrame)
{
    ASSERT_NO_FATAL_FAILURE(conformance_.fullFrame(QSize(320, 200)));
}

TEST_P(VideoCodecConformanceTest, SmallDirtyRects)
{
    ASSERT_NO_FATAL_FAILURE(conformance_.smallDirtyRects());
}

TEST_P(VideoCodecConformanceTest, SizeChange)
{
    ASSERT_NO_FATAL_FAILURE(conformance_.sizeChange());
}

TEST_P(VideoCodecConformanceTest, OddSizes)
{
    const QSize sizes[] = { QSize(1, 1), QSize(33, 17), QSize(101, 77), QSize(45, 33) };
    for (const QSize& size : sizes)
    {
        // A new size on the same encoder, as when the remote screen is resized.
        ASSERT_NO_FATAL_FAILURE(conformance_.fullFrame(size));
    }
}

TEST_P(VideoCodecConformanceTest, KeyFrameRequest)
{
    ASSERT_NO_FATAL_FAILURE(conformance_.keyFrameRequest());
}

INSTANTIATE_TEST_SUITE_P(AllCodecs, VideoCodecConformanceTest, testing::ValuesIn(kCodecs),
                         [](const testing::TestParamInfo<VideoCodecCase>& info)
                         {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace base::test
