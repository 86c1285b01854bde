#include "console/desktop_defaults.h"

#include "client/config.h"

namespace console {

namespace {

void fillFrom(const proto::desktop::Config& defaults, proto::desktop::Config* config)
{
    config->set_flags(defaults.flags());
    config->set_video_encoding(defaults.video_encoding());
    config->set_audio_encoding(defaults.audio_encoding());
    config->set_compress_ratio(defaults.compress_ratio());
    *config->mutable_pixel_format() = defaults.pixel_format();
}

} // namespace

void fillDesktopManageDefaults(proto::desktop::Config* config)
{
    fillFrom(client::defaultDesktopManageConfig(), config);
}

void fillDesktopViewDefaults(proto::desktop::Config* config)
{
    fillFrom(client::defaultDesktopViewConfig(), config);
}

void fillNewGroupConfig(proto::address_book::ComputerGroupConfig* config)
{
    fillDesktopManageDefaults(config->mutable_session_config()->mutable_desktop_manage());
    fillDesktopViewDefaults(config->mutable_session_config()->mutable_desktop_view());
    auto* inherit = config->mutable_inherit();
    inherit->set_credentials(true);
    inherit->set_desktop_manage(true);
    inherit->set_desktop_view(true);
    inherit->set_port_forwarding(false);
}

} // namespace console
