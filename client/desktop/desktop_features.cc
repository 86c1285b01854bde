#include "client/desktop/desktop_features.h"

#include "base/logging.h"
#include "client/desktop/desktop_config_dialog.h"

namespace client {

namespace {

struct Feature
{
    // The host's flag.
    const char* flag;
    // The line's head in the log when the dialog is opened.
    const char* log;
    bool DesktopFeatures::*disabled;
    void (DesktopConfigDialog::*enable)(bool enable);
};

// In the order the dialog is told.
const Feature kFeatures[] = {
    { "disable_audio", "enableAudioFeature:", &DesktopFeatures::disable_audio,
      &DesktopConfigDialog::enableAudioFeature },
    { "disable_clipboard", "enableClipboardFeature:", &DesktopFeatures::disable_clipboard,
      &DesktopConfigDialog::enableClipboardFeature },
    { "disable_cursor_shape", "enableCursorShapeFeature:", &DesktopFeatures::disable_cursor_shape,
      &DesktopConfigDialog::enableCursorShapeFeature },
    { "disable_cursor_position", "enableCursorPositionFeature:",
      &DesktopFeatures::disable_cursor_position, &DesktopConfigDialog::enableCursorPositionFeature },
    { "disable_desktop_effects", "enableDesktopEffectsFeature:",
      &DesktopFeatures::disable_desktop_effects, &DesktopConfigDialog::enableDesktopEffectsFeature },
    { "disable_desktop_wallpaper", "enableDesktopWallpaperFeature:",
      &DesktopFeatures::disable_desktop_wallpaper,
      &DesktopConfigDialog::enableDesktopWallpaperFeature },
    { "disable_font_smoothing", "enableFontSmoothingFeature:",
      &DesktopFeatures::disable_font_smoothing, &DesktopConfigDialog::enableFontSmoothingFeature },
    { "disable_clear_clipboard", "enableClearClipboardFeature:",
      &DesktopFeatures::disable_clear_clipboard, &DesktopConfigDialog::enableClearClipboardFeature },
    { "disable_lock_at_disconnect", "enableLockAtDisconnectFeature:",
      &DesktopFeatures::disable_lock_at_disconnect,
      &DesktopConfigDialog::enableLockAtDisconnectFeature },
    { "disable_block_input", "enableBlockInputFeature:", &DesktopFeatures::disable_block_input,
      &DesktopConfigDialog::enableBlockInputFeature },
};

} // namespace

bool DesktopFeatures::readFlag(const std::string& name, bool value)
{
    for (const Feature& feature : kFeatures)
    {
        if (name == feature.flag)
        {
            this->*feature.disabled = value;
            return true;
        }
    }
    return false;
}

void DesktopFeatures::applyTo(DesktopConfigDialog* dialog) const
{
    for (const Feature& feature : kFeatures)
    {
        const bool enable = !(this->*feature.disabled);
        LOG(INFO) << feature.log << enable;
        (dialog->*feature.enable)(enable);
    }
}

} // namespace client
