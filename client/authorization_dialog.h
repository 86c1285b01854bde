// Asks for the user name and password when a session is requested without them; optionally
// for a one-time-password connection, in which only the host's temporary password is typed
// (the user-name row is hidden then). The state of that box persists in the client store.
// GUI thread.

#ifndef CLIENT_AUTHORIZATION_DIALOG_H
#define CLIENT_AUTHORIZATION_DIALOG_H

#include <QDialog>

#include <memory>

class QAbstractButton;

namespace Ui {
class AuthorizationDialog;
} // namespace Ui

namespace client {

class AuthorizationDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit AuthorizationDialog(QWidget* parent = nullptr);
    ~AuthorizationDialog() final;

    QString userName() const;
    void setUserName(const QString& username);

    QString password() const;
    void setPassword(const QString& password);

    // The one-time-password box is offered only when allowed (sessions through a router).
    void setOneTimePasswordAllowed(bool allowed);

protected:
    void showEvent(QShowEvent* event) final;

private Q_SLOTS:
    void onShowPasswordButtonToggled(bool checked);
    void onOneTimePasswordToggled(bool checked);
    void onButtonBoxClicked(QAbstractButton* button);

private:
    void fitSize();

    std::unique_ptr<Ui::AuthorizationDialog> ui_;

    Q_DISABLE_COPY_MOVE(AuthorizationDialog)
};

} // namespace client

#endif // CLIENT_AUTHORIZATION_DIALOG_H
