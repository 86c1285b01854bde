// The address book's default desktop configurations: the same values as the client's, written
// into an existing configuration so that fields the defaults do not cover keep their values.

#ifndef CONSOLE_DESKTOP_DEFAULTS_H
#define CONSOLE_DESKTOP_DEFAULTS_H

#include "proto/address_book.pb.h"

namespace console {

// Sets flags, video_encoding, audio_encoding, compress_ratio and pixel_format.
void fillDesktopManageDefaults(proto::desktop::Config* config);
void fillDesktopViewDefaults(proto::desktop::Config* config);

// The configuration a new group starts with: both desktop defaults, inheriting credentials and
// desktop settings, not port forwarding.
void fillNewGroupConfig(proto::address_book::ComputerGroupConfig* config);

} // namespace console

#endif // CONSOLE_DESKTOP_DEFAULTS_H
