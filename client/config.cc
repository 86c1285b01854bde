#include "client/config.h"

#ifndef KELTO_DEFAULT_ROUTER_PASSWORD
#error "KELTO_DEFAULT_ROUTER_PASSWORD must be set by the build"
#endif

namespace client {

namespace {

constexpr uint32_t kDefaultCompressRatio = 8;
constexpr uint32_t kMaxCompressRatio = 22;

proto::desktop::Config defaultDesktopConfig(uint32_t flags)
{
    proto::desktop::Config config;
    config.set_flags(flags);
    config.set_video_encoding(proto::desktop::VIDEO_ENCODING_VP8);

    // RGB332: one byte per pixel.
    proto::desktop::PixelFormat* format = config.mutable_pixel_format();
    format->set_bits_per_pixel(8);
    format->set_red_max(7);
    format->set_green_max(7);
    format->set_blue_max(3);
    format->set_red_shift(5);
    format->set_green_shift(2);
    format->set_blue_shift(0);

    config.set_compress_ratio(kDefaultCompressRatio);
    config.set_audio_encoding(proto::desktop::AUDIO_ENCODING_OPUS);
    normalizeDesktopConfig(config);
    return config;
}

} // namespace

RouterConfig::RouterConfig()
    : address(QStringLiteral("localhost")),
      port(8060),
      username(QStringLiteral("admin")),
      password(defaultRouterPassword())
{
    // Nothing else.
}

QString defaultRouterPassword()
{
    return QStringLiteral(KELTO_DEFAULT_ROUTER_PASSWORD);
}

proto::desktop::Config defaultDesktopManageConfig()
{
    return defaultDesktopConfig(proto::desktop::ENABLE_CURSOR_SHAPE |
                                proto::desktop::ENABLE_CLIPBOARD |
                                proto::desktop::DISABLE_EFFECTS |
                                proto::desktop::DISABLE_WALLPAPER |
                                proto::desktop::CLEAR_CLIPBOARD);
}

proto::desktop::Config defaultDesktopViewConfig()
{
    return defaultDesktopConfig(proto::desktop::DISABLE_EFFECTS |
                                proto::desktop::DISABLE_WALLPAPER);
}

void normalizeDesktopConfig(proto::desktop::Config& config)
{
    if (config.compress_ratio() == 0 || config.compress_ratio() > kMaxCompressRatio)
        config.set_compress_ratio(kDefaultCompressRatio);

    if (config.audio_encoding() == proto::desktop::AUDIO_ENCODING_DEFAULT)
        config.set_audio_encoding(proto::desktop::AUDIO_ENCODING_OPUS);
}

} // namespace client
