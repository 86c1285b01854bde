// The client window's update settings: whether the client looks for updates when it starts and
// which update server it asks ("CheckUpdates", "UpdateServer" of the client store). OK stores
// both (the server in lower case); Cancel and closing store nothing. GUI thread, modal.

#ifndef CLIENT_WINDOW_UPDATE_SETTINGS_DIALOG_H
#define CLIENT_WINDOW_UPDATE_SETTINGS_DIALOG_H

#include <QDialog>

class QAbstractButton;
class QCheckBox;
class QDialogButtonBox;
class QLineEdit;

namespace client {

class UpdateSettingsDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit UpdateSettingsDialog(QWidget* parent = nullptr);
    ~UpdateSettingsDialog() final;

private:
    void onButtonBoxClicked(QAbstractButton* button);
    void onCustomServerToggled(bool checked);

    QCheckBox* checkbox_check_updates_;
    QCheckBox* checkbox_custom_server_;
    QLineEdit* edit_server_;
    QDialogButtonBox* button_box_;

    Q_DISABLE_COPY_MOVE(UpdateSettingsDialog)
};

} // namespace client

#endif // CLIENT_WINDOW_UPDATE_SETTINGS_DIALOG_H
