// Creates or edits one host account: its name, its password (turned into an SRP salt and
// verifier, never kept as text), whether it is enabled and which session types it may open.
// The configuration dialog runs it modally and reads user() after an accepted run.
//
// An existing account opens with its name and password fields locked ("Double-click to
// change"): its salt and verifier stay as they are unless the name is edited or a password
// field is double-clicked, after which a new password is required. The name must not be one of
// |exist_names| in any letter case. Flags are written as exactly 0 or 1. GUI thread.

#ifndef HOST_UI_USER_DIALOG_H
#define HOST_UI_USER_DIALOG_H

#include "base/peer/user.h"

#include <QDialog>
#include <QStringList>

#include <memory>

class QAbstractButton;
class QLineEdit;

namespace Ui {
class UserDialog;
} // namespace Ui

namespace common {
class PasswordPairEdit;
} // namespace common

namespace host {

class UserDialog final : public QDialog
{
    Q_OBJECT

public:
    UserDialog(const base::User& user, const QStringList& exist_names, QWidget* parent = nullptr);
    ~UserDialog() final;

    const base::User& user() const { return user_; }

private Q_SLOTS:
    void onCheckAllButtonPressed();
    void onCheckNoneButtonPressed();
    void onButtonBoxClicked(QAbstractButton* button);

private:
    void onPasswordDoubleClicked(QLineEdit* edit);
    void setAccountChanged(bool changed);
    void warn(const QString& message);

    std::unique_ptr<Ui::UserDialog> ui_;
    base::User user_;
    const QStringList exist_names_;
    // True while the name and password are being set anew.
    bool account_changed_ = true;
    common::PasswordPairEdit* password_pair_;

    Q_DISABLE_COPY_MOVE(UserDialog)
};

} // namespace host

#endif // HOST_UI_USER_DIALOG_H
