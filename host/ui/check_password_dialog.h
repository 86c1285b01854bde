// Guards the host settings while settings password protection is on: windows run it modally
// (exec) before they show or change protected settings and go on only on Accepted. It accepts
// only a password that matches the stored salted hash; a wrong or empty one shows a warning
// and keeps it open, as many times as the user tries. The password is never logged.
// GUI thread.

#ifndef HOST_UI_CHECK_PASSWORD_DIALOG_H
#define HOST_UI_CHECK_PASSWORD_DIALOG_H

#include <QDialog>

#include <memory>

class QAbstractButton;

namespace Ui {
class CheckPasswordDialog;
} // namespace Ui

namespace host {

class CheckPasswordDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit CheckPasswordDialog(QWidget* parent = nullptr);
    ~CheckPasswordDialog() final;

private Q_SLOTS:
    void onButtonBoxClicked(QAbstractButton* button);

private:
    std::unique_ptr<Ui::CheckPasswordDialog> ui_;

    Q_DISABLE_COPY_MOVE(CheckPasswordDialog)
};

} // namespace host

#endif // HOST_UI_CHECK_PASSWORD_DIALOG_H
