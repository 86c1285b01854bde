// Edits one router account for the router management window: name, password, whether it is
// disabled and which kinds of router sessions it may open. An empty record adds an account;
// a complete one is modified, its password fields locked until the user double-clicks one of
// them or edits the name. After acceptance user() is a complete record (a fresh salt and
// verifier whenever a name or password was entered) with the entry id it came with.
// GUI thread; one modal run per dialog.

#ifndef CLIENT_ROUTER_ROUTER_USER_DIALOG_H
#define CLIENT_ROUTER_ROUTER_USER_DIALOG_H

#include "base/peer/user.h"

#include <QDialog>
#include <QStringList>

#include <memory>

class QAbstractButton;

namespace Ui {
class RouterUserDialog;
} // namespace Ui

namespace common {
class PasswordPairEdit;
} // namespace common

namespace client {

class RouterUserDialog final : public QDialog
{
    Q_OBJECT

public:
    // |existing_names| are the names the account's name must differ from, ignoring case (for
    // a modified account the caller leaves its own name out).
    RouterUserDialog(const base::User& user, const QStringList& existing_names,
                     QWidget* parent = nullptr);
    ~RouterUserDialog() final;

    const base::User& user() const { return user_; }

    static constexpr int kMaxPasswordLength = 64;
    static constexpr int kSafePasswordLength = 8;

private:
    void onButtonBoxClicked(QAbstractButton* button);
    // Checks the form and fills user_; false when the dialog has to stay open.
    bool readForm();
    void setPasswordEditing(bool enable);
    void warn(const QString& text);

    std::unique_ptr<Ui::RouterUserDialog> ui_;
    base::User user_;
    QStringList existing_names_;
    bool password_editing_ = true;
    common::PasswordPairEdit* password_pair_;

    Q_DISABLE_COPY_MOVE(RouterUserDialog)
};

} // namespace client

#endif // CLIENT_ROUTER_ROUTER_USER_DIALOG_H
