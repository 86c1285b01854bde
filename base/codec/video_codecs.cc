#include "base/codec/video_codecs.h"

#include "base/codec/video_decoder_ffmpeg.h"
#include "base/codec/video_decoder_vpx.h"
#include "base/codec/video_decoder_zstd.h"
#include "base/codec/video_encoder_ffmpeg.h"
#include "base/codec/video_encoder_vpx.h"
#include "base/codec/video_encoder_zstd.h"
#include "base/codec/video_format_check.h"
#include "base/desktop/pixel_format.h"
#include "base/logging.h"

#include <zstd.h>

#include <algorithm>

namespace base {

namespace {

std::unique_ptr<VideoEncoder> createZstdEncoder(const proto::desktop::Config& config)
{
    PixelFormat format;
    if (!pixelFormatFromConfig(config, &format))
        return nullptr;
    return std::make_unique<VideoEncoderZstd>(format, static_cast<int>(config.compress_ratio()));
}

std::unique_ptr<VideoEncoder> createVpxEncoder(const proto::desktop::Config& config)
{
    return std::make_unique<VideoEncoderVPX>(config.video_encoding());
}

std::unique_ptr<VideoEncoder> createFFmpegEncoder(const proto::desktop::Config& config)
{
    return std::make_unique<VideoEncoderFFmpeg>(config.video_encoding(),
                                                config.chroma_subsampling());
}

std::unique_ptr<VideoDecoder> createZstdDecoder(proto::desktop::VideoEncoding /* encoding */)
{
    return std::make_unique<VideoDecoderZstd>();
}

std::unique_ptr<VideoDecoder> createVpxDecoder(proto::desktop::VideoEncoding encoding)
{
    return std::make_unique<VideoDecoderVPX>(encoding);
}

std::unique_ptr<VideoDecoder> createFFmpegDecoder(proto::desktop::VideoEncoding encoding)
{
    return std::make_unique<VideoDecoderFFmpeg>(encoding);
}

const VideoCodec kVideoCodecs[] = {
    { proto::desktop::VIDEO_ENCODING_VP9, "VP9", false, false, createVpxEncoder,
      createVpxDecoder },
    { proto::desktop::VIDEO_ENCODING_VP8, "VP8", false, false, createVpxEncoder,
      createVpxDecoder },
    { proto::desktop::VIDEO_ENCODING_ZSTD, "ZSTD", true, false, createZstdEncoder,
      createZstdDecoder },
    { proto::desktop::VIDEO_ENCODING_H265, "H.265", false, true, createFFmpegEncoder,
      createFFmpegDecoder },
    { proto::desktop::VIDEO_ENCODING_H264, "H.264", false, true, createFFmpegEncoder,
      createFFmpegDecoder },
};

} // namespace

std::span<const VideoCodec> videoCodecs()
{
    return kVideoCodecs;
}

uint32_t supportedVideoEncodings()
{
    uint32_t mask = 0;
    for (const VideoCodec& codec : kVideoCodecs)
        mask |= static_cast<uint32_t>(codec.encoding);
    return mask;
}

const VideoCodec* findVideoCodec(proto::desktop::VideoEncoding encoding)
{
    for (const VideoCodec& codec : kVideoCodecs)
    {
        if (codec.encoding == encoding)
            return &codec;
    }
    return nullptr;
}

QString videoEncodingName(proto::desktop::VideoEncoding encoding)
{
    const std::string& name = proto::desktop::VideoEncoding_Name(encoding);
    if (name.empty())
        return QStringLiteral("proto::desktop::VideoEncoding(UNKNOWN)");
    return QString::fromStdString(name);
}

bool pixelFormatFromConfig(const proto::desktop::Config& config, PixelFormat* format)
{
    if (!config.has_pixel_format())
    {
        *format = PixelFormat::ARGB();
        return true;
    }

    const proto::desktop::PixelFormat& in = config.pixel_format();
    constexpr uint32_t kMaxShift = 31;
    constexpr uint32_t kMaxValue = 0xFFFF;
    if (in.bits_per_pixel() > 32 || in.red_max() > kMaxValue || in.green_max() > kMaxValue ||
        in.blue_max() > kMaxValue || in.red_shift() > kMaxShift ||
        in.green_shift() > kMaxShift || in.blue_shift() > kMaxShift)
    {
        return false;
    }

    *format = PixelFormat(
        static_cast<uint8_t>(in.bits_per_pixel()), static_cast<uint16_t>(in.red_max()),
        static_cast<uint16_t>(in.green_max()), static_cast<uint16_t>(in.blue_max()),
        static_cast<uint8_t>(in.red_shift()), static_cast<uint8_t>(in.green_shift()),
        static_cast<uint8_t>(in.blue_shift()));
    return isValidPixelFormat(*format);
}

std::optional<proto::desktop::Config> videoStreamConfig(const proto::desktop::Config& config)
{
    const VideoCodec* codec = findVideoCodec(config.video_encoding());
    if (!codec)
    {
        LOG(ERROR) << "Unsupported video encoding:" << videoEncodingName(config.video_encoding());
        return std::nullopt;
    }

    proto::desktop::Config stream;
    if (codec->has_pixel_format)
    {
        PixelFormat format;
        if (!pixelFormatFromConfig(config, &format))
        {
            LOG(ERROR) << "Unsupported pixel format:" << format;
            return std::nullopt;
        }
        if (config.has_pixel_format())
            *stream.mutable_pixel_format() = config.pixel_format();
        stream.set_compress_ratio(std::clamp<uint32_t>(
            config.compress_ratio(), 1, static_cast<uint32_t>(ZSTD_maxCLevel())));
    }
    if (codec->has_chroma)
        stream.set_chroma_subsampling(config.chroma_subsampling());

    stream.set_video_encoding(config.video_encoding());
    return stream;
}

std::unique_ptr<VideoEncoder> createVideoEncoder(const proto::desktop::Config& config)
{
    const VideoCodec* codec = findVideoCodec(config.video_encoding());
    return codec ? codec->create_encoder(config) : nullptr;
}

std::unique_ptr<VideoDecoder> createVideoDecoder(proto::desktop::VideoEncoding encoding)
{
    const VideoCodec* codec = findVideoCodec(encoding);
    return codec ? codec->create_decoder(encoding) : nullptr;
}

} // namespace base
