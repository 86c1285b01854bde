// Edits one desktop configuration: the video codec among those the caller allows (with chroma
// subsampling for H.264/H.265, colour depth and compression ratio for zstd), audio, and the
// feature and appearance flags; the controls that need a managed host are hidden in view
// sessions. OK emits the edited configuration (sig_configChanged) and accepts; the dialog never
// stores or sends anything itself. GUI thread.

#ifndef CLIENT_DESKTOP_DESKTOP_CONFIG_DIALOG_H
#define CLIENT_DESKTOP_DESKTOP_CONFIG_DIALOG_H

#include "proto/desktop.pb.h"
#include "proto/peer.pb.h"

#include <QDialog>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QSlider;

namespace client {

class DesktopConfigDialog final : public QDialog
{
    Q_OBJECT

public:
    // |video_encodings|: mask of the allowed proto::desktop::VideoEncoding bits.
    DesktopConfigDialog(proto::peer::SessionType session_type,
                        const proto::desktop::Config& config, uint32_t video_encodings,
                        QWidget* parent = nullptr);
    ~DesktopConfigDialog() final;

    // The pixel format of a colour-depth item (0 true colour … 4 eight colours).
    static proto::desktop::PixelFormat pixelFormatOfDepth(int depth);

    // Switches a feature box on or off as the host allows it.
    void enableAudioFeature(bool enable);
    void enableClipboardFeature(bool enable);
    void enableCursorShapeFeature(bool enable);
    void enableCursorPositionFeature(bool enable);
    void enableDesktopEffectsFeature(bool enable);
    void enableDesktopWallpaperFeature(bool enable);
    void enableFontSmoothingFeature(bool enable);
    void enableClearClipboardFeature(bool enable);
    void enableLockAtDisconnectFeature(bool enable);
    void enableBlockInputFeature(bool enable);

    // The form, for the window and tests.
    struct Form
    {
        QGroupBox* groupbox_codec = nullptr;
        QComboBox* combo_codec = nullptr;
        QLabel* label_chroma = nullptr;
        QComboBox* combo_chroma = nullptr;
        QLabel* label_color_depth = nullptr;
        QComboBox* combobox_color_depth = nullptr;
        QLabel* label_compress_ratio = nullptr;
        QLabel* label_fast = nullptr;
        QSlider* slider_compress_ratio = nullptr;
        QLabel* label_best = nullptr;
        QGroupBox* groupbox_features = nullptr;
        QCheckBox* checkbox_audio = nullptr;
        QCheckBox* checkbox_clipboard = nullptr;
        QCheckBox* checkbox_cursor_shape = nullptr;
        QCheckBox* checkbox_enable_cursor_pos = nullptr;
        QGroupBox* groupbox_appearance = nullptr;
        QCheckBox* checkbox_desktop_effects = nullptr;
        QCheckBox* checkbox_desktop_wallpaper = nullptr;
        QCheckBox* checkbox_font_smoothing = nullptr;
        QGroupBox* groupbox_other = nullptr;
        QCheckBox* checkbox_clear_clipboard = nullptr;
        QCheckBox* checkbox_lock_at_disconnect = nullptr;
        QCheckBox* checkbox_block_remote_input = nullptr;
        QDialogButtonBox* button_box = nullptr;
    };
    const Form& form() const { return ui_; }

Q_SIGNALS:
    void sig_configChanged(const proto::desktop::Config& config);

private Q_SLOTS:
    void onCodecChanged(int item_index);
    void onCompressionRatioChanged(int value);
    void onButtonBoxClicked(QAbstractButton* button);

private:
    void buildForm();

    Form ui_;
    proto::desktop::Config config_;

    Q_DISABLE_COPY_MOVE(DesktopConfigDialog)
};

} // namespace client

#endif // CLIENT_DESKTOP_DESKTOP_CONFIG_DIALOG_H
