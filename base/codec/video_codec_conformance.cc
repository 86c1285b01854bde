#include "base/codec/video_codec_conformance.h"

#include "base/codec/video_codecs.h"
#include "base/codec/video_format_check.h"

#include <gtest/gtest.h>

namespace base::test {

namespace {

constexpr QSize kSize(320, 200);

QRegion dirtyRegion(const proto::desktop::VideoPacket& packet)
{
    QRegion region;
    for (const proto::desktop::Rect& rect : packet.dirty_rect())
        region += QRect(rect.x(), rect.y(), rect.width(), rect.height());
    return region;
}

} // namespace

void PrintTo(const VideoCodecCase& codec, std::ostream* out)
{
    *out << codec.name;
}

std::unique_ptr<VideoEncoder> createEncoder(const VideoCodecCase& codec)
{
    proto::desktop::Config config;
    config.set_video_encoding(codec.encoding);
    config.set_chroma_subsampling(proto::desktop::CHROMA_SUBSAMPLING_420);
    config.set_compress_ratio(6);
    const VideoCodec* table_row = findVideoCodec(codec.encoding);
    if (table_row && table_row->has_pixel_format)
        pixelFormatToProto(codec.zstd_format, config.mutable_pixel_format());
    return createVideoEncoder(config);
}

VideoCodecConformance::VideoCodecConformance(const VideoCodecCase& codec)
    : codec_(codec),
      encoder_(createEncoder(codec)),
      decoder_(createVideoDecoder(codec.encoding))
{
    EXPECT_TRUE(encoder_);
    EXPECT_TRUE(decoder_);
}

VideoCodecConformance::~VideoCodecConformance() = default;

proto::desktop::VideoPacket VideoCodecConformance::roundTrip(Frame* source)
{
    proto::desktop::VideoPacket packet;

    const bool full_expected = encoder_->isKeyFrameRequired() || source->size() != last_size_;

    EXPECT_TRUE(encoder_->encode(source, &packet));
    EXPECT_EQ(packet.encoding(), codec_.encoding);
    EXPECT_FALSE(encoder_->isKeyFrameRequired());

    const QRect frame_rect(QPoint(0, 0), source->size());

    if (source->size() != last_size_)
    {
        EXPECT_TRUE(packet.has_format());
        const proto::desktop::Rect& video_rect = packet.format().video_rect();
        EXPECT_EQ(QRect(video_rect.x(), video_rect.y(), video_rect.width(), video_rect.height()),
                  frame_rect);

        if (codec_.encoding == proto::desktop::VIDEO_ENCODING_ZSTD)
        {
            const proto::desktop::PixelFormat& format = packet.format().pixel_format();
            EXPECT_EQ(format.bits_per_pixel(), codec_.zstd_format.bits_per_pixel);
            EXPECT_EQ(format.red_max(), codec_.zstd_format.red_max);
            EXPECT_EQ(format.blue_shift(), codec_.zstd_format.blue_shift);
        }

        last_size_ = source->size();
        decoded_ = FrameAligned::create(last_size_, PixelFormat::ARGB());
    }
    else
    {
        EXPECT_FALSE(packet.has_format());
    }

    const QRegion dirty = dirtyRegion(packet);
    for (const QRect& rect : dirty)
        EXPECT_TRUE(frame_rect.contains(rect)) << "dirty rectangle outside the frame";

    const QRegion must_cover = full_expected
        ? QRegion(frame_rect) : source->constUpdatedRegion().intersected(frame_rect);
    EXPECT_TRUE(must_cover.subtracted(dirty).isEmpty()) << "changed pixels not sent";

    if (decoded_)
    {
        EXPECT_TRUE(decoder_->decode(packet, decoded_.get()));
    }

    expectPicture(*source);
    return packet;
}

void VideoCodecConformance::expectPicture(const Frame& source)
{
    ASSERT_TRUE(decoded_);
    ASSERT_EQ(decoded_->size(), source.size());

    if (codec_.lossless)
        EXPECT_TRUE(sameRgb(source, *decoded_)) << "lossless round trip changed pixels";
    else
        EXPECT_GT(psnr(source, *decoded_), kMinPsnr);
}

void VideoCodecConformance::fullFrame(const QSize& size)
{
    if (size.width() < codec_.min_size.width() || size.height() < codec_.min_size.height())
        return;

    SCOPED_TRACE(testing::Message() << "size " << size.width() << "x" << size.height());

    const bool odd = (size.width() & 1) || (size.height() & 1);
    const Palette palette =
        (odd && codec_.stretches_odd_sizes) ? Palette::SMOOTH : codec_.palette;

    std::unique_ptr<FrameAligned> frame = makeDesktopFrame(size, palette);
    proto::desktop::VideoPacket packet = roundTrip(frame.get());

    EXPECT_TRUE(dirtyRegion(packet) == QRegion(QRect(QPoint(0, 0), size)));
}

void VideoCodecConformance::smallDirtyRects()
{
    std::unique_ptr<FrameAligned> frame = makeDesktopFrame(kSize, codec_.palette);
    roundTrip(frame.get());

    const struct
    {
        QRect first;
        QRect second;
    } steps[] = {
        { QRect(37, 41, 10, 10), QRect(100, 90, 20, 5) },
        { QRect(200, 150, 9, 13), QRect(0, 0, 3, 3) },
        // Reaching past the right and bottom edges: the update is clipped to the frame.
        { QRect(310, 190, 30, 30), QRect(151, 3, 1, 1) },
    };

    int seed = 1;
    for (const auto& step : steps)
    {
        SCOPED_TRACE(testing::Message() << "step with seed " << seed);

        *frame->updatedRegion() = QRegion();
        changeArea(frame.get(), step.first, codec_.palette, seed++);
        changeArea(frame.get(), step.second, codec_.palette, seed++);

        roundTrip(frame.get());
    }
}

void VideoCodecConformance::sizeChange()
{
    const QSize sizes[] = { kSize, QSize(256, 160), QSize(352, 240) };

    int seed = 0;
    for (const QSize& size : sizes)
    {
        SCOPED_TRACE(testing::Message() << "size " << size.width() << "x" << size.height());

        std::unique_ptr<FrameAligned> frame = makeDesktopFrame(size, codec_.palette, seed++);
        proto::desktop::VideoPacket packet = roundTrip(frame.get());
        EXPECT_TRUE(packet.has_format());
    }
}

void VideoCodecConformance::keyFrameRequest()
{
    std::unique_ptr<FrameAligned> frame = makeDesktopFrame(kSize, codec_.palette);
    roundTrip(frame.get());

    // Nothing changed and nothing requested: the picture stays as it was.
    *frame->updatedRegion() = QRegion();
    roundTrip(frame.get());

    encoder_->setKeyFrameRequired(true);
    proto::desktop::VideoPacket packet = roundTrip(frame.get());

    EXPECT_TRUE(dirtyRegion(packet) == QRegion(QRect(QPoint(0, 0), kSize)));
}

} // namespace base::test
