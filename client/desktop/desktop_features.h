// What the host has turned off of a desktop session's features, read from the flags of its
// capabilities. The desktop session window keeps one value per connection (a fresh one after an
// internal reset) and greys the config dialog's boxes of the features that are off.
// A plain value; GUI thread only where it touches the dialog.

#ifndef CLIENT_DESKTOP_DESKTOP_FEATURES_H
#define CLIENT_DESKTOP_DESKTOP_FEATURES_H

#include <string>

namespace client {

class DesktopConfigDialog;

struct DesktopFeatures
{
    bool disable_audio = false;
    bool disable_clipboard = false;
    bool disable_cursor_shape = false;
    bool disable_cursor_position = false;
    bool disable_desktop_effects = false;
    bool disable_desktop_wallpaper = false;
    bool disable_font_smoothing = false;
    bool disable_clear_clipboard = false;
    bool disable_lock_at_disconnect = false;
    bool disable_block_input = false;

    // Takes the host's flag |name| ("disable_audio", ...); false, and nothing changed, for a
    // name that is none of the features.
    bool readFlag(const std::string& name, bool value);

    // Enables each of the dialog's feature boxes unless the host turned the feature off,
    // logging each as it goes.
    void applyTo(DesktopConfigDialog* dialog) const;

    bool operator==(const DesktopFeatures&) const = default;
};

} // namespace client

#endif // CLIENT_DESKTOP_DESKTOP_FEATURES_H
