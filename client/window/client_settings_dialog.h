// The client's settings: the router connection (whether one is used, its address, user name
// and password, in the "router_config" store) and the display name announced to hosts ("client"
// store). OK checks every field first and writes nothing unless all pass; a bad field gets a
// warning and the focus. GUI thread, modal.

#ifndef CLIENT_WINDOW_CLIENT_SETTINGS_DIALOG_H
#define CLIENT_WINDOW_CLIENT_SETTINGS_DIALOG_H

#include <QDialog>

class QAbstractButton;
class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QTabWidget;

namespace client {

class ClientSettingsDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit ClientSettingsDialog(QWidget* parent = nullptr);
    ~ClientSettingsDialog() final;

public Q_SLOTS:
    void onButtonBoxClicked(QAbstractButton* button);

protected:
    void closeEvent(QCloseEvent* event) final;

private:
    void enableRouterWidgets(bool enable);
    void showWarning(const QString& text, QLineEdit* field);

    QTabWidget* tabbar_;
    QCheckBox* checkbox_enable_router_;
    QLabel* label_address_;
    QLineEdit* edit_address_;
    QLabel* label_username_;
    QLineEdit* edit_username_;
    QLabel* label_password_;
    QLineEdit* edit_password_;
    QLineEdit* edit_display_name_;
    QDialogButtonBox* buttonbox_;

    Q_DISABLE_COPY_MOVE(ClientSettingsDialog)
};

} // namespace client

#endif // CLIENT_WINDOW_CLIENT_SETTINGS_DIALOG_H
