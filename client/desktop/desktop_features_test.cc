#include "client/desktop/desktop_features.h"

#include "base/codec/video_codecs.h"
#include "client/desktop/desktop_config_dialog.h"

#include <QCheckBox>

#include <gtest/gtest.h>

namespace client {
namespace {

using Box = QCheckBox* DesktopConfigDialog::Form::*;

// Each host flag turns off exactly its own box of the dialog, and only while it is set.
TEST(DesktopFeaturesTest, EachHostFlagGreysItsOwnBox)
{
    struct Case
    {
        const char* flag;
        Box box;
    };
    const Case cases[] = {
        { "disable_audio", &DesktopConfigDialog::Form::checkbox_audio },
        { "disable_clipboard", &DesktopConfigDialog::Form::checkbox_clipboard },
        { "disable_cursor_shape", &DesktopConfigDialog::Form::checkbox_cursor_shape },
        { "disable_cursor_position", &DesktopConfigDialog::Form::checkbox_enable_cursor_pos },
        { "disable_desktop_effects", &DesktopConfigDialog::Form::checkbox_desktop_effects },
        { "disable_desktop_wallpaper", &DesktopConfigDialog::Form::checkbox_desktop_wallpaper },
        { "disable_font_smoothing", &DesktopConfigDialog::Form::checkbox_font_smoothing },
        { "disable_clear_clipboard", &DesktopConfigDialog::Form::checkbox_clear_clipboard },
        { "disable_lock_at_disconnect", &DesktopConfigDialog::Form::checkbox_lock_at_disconnect },
        { "disable_block_input", &DesktopConfigDialog::Form::checkbox_block_remote_input },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.flag);
        DesktopFeatures features;
        ASSERT_TRUE(features.readFlag(c.flag, true));
        EXPECT_NE(features, DesktopFeatures());

        DesktopConfigDialog dialog(proto::peer::SESSION_TYPE_DESKTOP_MANAGE,
                                   proto::desktop::Config(), base::supportedVideoEncodings());
        features.applyTo(&dialog);
        for (const Case& other : cases)
            EXPECT_EQ((dialog.form().*other.box)->isEnabled(), other.box != c.box) << other.flag;

        // The host may turn a feature back on.
        ASSERT_TRUE(features.readFlag(c.flag, false));
        EXPECT_EQ(features, DesktopFeatures());
        features.applyTo(&dialog);
        EXPECT_TRUE((dialog.form().*c.box)->isEnabled());
    }
}

TEST(DesktopFeaturesTest, OtherFlagsChangeNothing)
{
    DesktopFeatures features;
    for (const char* name : { "", "disable_paste_as_keystrokes", "audio", "DISABLE_AUDIO" })
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(features.readFlag(name, true));
        EXPECT_EQ(features, DesktopFeatures());
    }
}

} // namespace
} // namespace client
