// Asks for the password that protects the host settings: a first password when protection is
// being installed, or the old and a new password when it is being changed. It only checks the
// entries (the old one against the stored salted hash); the caller reads newPassword() after an
// accepted run and derives and stores the salt and hash itself. Every refused entry shows a
// warning and keeps the dialog open. GUI thread.

#ifndef HOST_UI_CHANGE_PASSWORD_DIALOG_H
#define HOST_UI_CHANGE_PASSWORD_DIALOG_H

#include <QDialog>
#include <QString>

#include <memory>

class QAbstractButton;

namespace Ui {
class ChangePasswordDialog;
} // namespace Ui

namespace host {

class ChangePasswordDialog final : public QDialog
{
    Q_OBJECT

public:
    enum class Mode
    {
        CREATE_NEW_PASSWORD = 0,
        CHANGE_PASSWORD = 1
    };
    Q_ENUM(Mode)

    explicit ChangePasswordDialog(Mode mode, QWidget* parent = nullptr);
    ~ChangePasswordDialog() final;

    QString newPassword() const;

private Q_SLOTS:
    void onButtonBoxClicked(QAbstractButton* button);

private:
    void warn(const QString& message);

    const Mode mode_;
    std::unique_ptr<Ui::ChangePasswordDialog> ui_;

    Q_DISABLE_COPY_MOVE(ChangePasswordDialog)
};

} // namespace host

#endif // HOST_UI_CHANGE_PASSWORD_DIALOG_H
