// The desktop-manage and desktop-view pages of the property dialogs. Both dialog kinds use the
// same form (DesktopSettingsForm); the group class reads and writes a ComputerGroupConfig, the
// computer class a Computer. Reading happens once after the dialog made its pages; writing only
// from the dialog's save step.

#ifndef CONSOLE_DESKTOP_PAGE_H
#define CONSOLE_DESKTOP_PAGE_H

#include "console/dialog_tabs.h"
#include "proto/address_book.pb.h"
#include "proto/peer.pb.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QSlider;
class QTabWidget;

namespace console {

// The controls of one desktop configuration and the rules between them.
class DesktopSettingsForm final : public QWidget
{
    Q_OBJECT

public:
    // |has_inherit_box|: false on the root group's pages, where the box is hidden.
    DesktopSettingsForm(bool has_inherit_box, QWidget* parent);

    void read(proto::peer::SessionType type, bool inherit, const proto::desktop::Config& config);
    // Stores into |config| and returns the state of the inherit box (false when hidden).
    bool write(proto::peer::SessionType type, proto::desktop::Config* config) const;

    // The pixel format of colour depth 0 (32 bit) to 4 (3 bit).
    static proto::desktop::PixelFormat pixelFormatOfDepth(int depth);

public Q_SLOTS:
    void onCodecChanged(int item_index);
    void onCompressionRatioChanged(int value);

private:
    void applyInheritRule(bool inherit);

    bool has_inherit_box_;
    proto::desktop::Config config_;
    QTabWidget* tab_widget_;
    QCheckBox* checkbox_inherit_config_;
    QGroupBox* groupbox_codec_;
    QComboBox* combo_codec_;
    QLabel* label_color_depth_;
    QComboBox* combobox_color_depth_;
    QLabel* label_compress_ratio_;
    QLabel* label_fast_;
    QSlider* slider_compress_ratio_;
    QLabel* label_best_;
    QGroupBox* groupbox_features_;
    QCheckBox* checkbox_audio_;
    QCheckBox* checkbox_clipboard_;
    QCheckBox* checkbox_cursor_shape_;
    QCheckBox* checkbox_cursor_position_;
    QGroupBox* groupbox_appearance_;
    QCheckBox* checkbox_desktop_effects_;
    QCheckBox* checkbox_desktop_wallpaper_;
    QCheckBox* checkbox_font_smoothing_;
    QGroupBox* groupbox_other_;
    QCheckBox* checkbox_clear_clipboard_;
    QCheckBox* checkbox_lock_at_disconnect_;
    QCheckBox* checkbox_block_remote_input_;
};

class ComputerGroupDialogDesktop final : public ComputerGroupDialogTab
{
    Q_OBJECT

public:
    ComputerGroupDialogDesktop(int type, bool is_root_group, QWidget* parent);

    void readConfig(proto::peer::SessionType session_type,
                    const proto::address_book::ComputerGroupConfig& config);
    void writeConfig(proto::peer::SessionType session_type,
                     proto::address_book::ComputerGroupConfig* config);

private:
    DesktopSettingsForm* form_;
};

class ComputerDialogDesktop final : public ComputerDialogTab
{
    Q_OBJECT

public:
    ComputerDialogDesktop(int type, QWidget* parent);

    void readConfig(proto::peer::SessionType session_type, const proto::address_book::Computer& computer);
    void writeConfig(proto::peer::SessionType session_type, proto::address_book::Computer* computer);

private:
    DesktopSettingsForm* form_;
};

} // namespace console

#endif // CONSOLE_DESKTOP_PAGE_H
