// A password field and its repeat field in an account or file dialog. When a stored password
// exists the pair is locked: both fields disabled and reading "Double-click to change"; a
// double-click on either reports which one was clicked (sig_doubleClicked), and the dialog
// decides whether to unlock. Unlocked, both fields are enabled, empty and hidden as password
// entry. The dialog keeps its own checks of the entered password; matches() is the repeat check.
// GUI thread only.

#ifndef COMMON_UI_PASSWORD_PAIR_EDIT_H
#define COMMON_UI_PASSWORD_PAIR_EDIT_H

#include <QObject>

class QEvent;
class QLineEdit;

namespace common {

class PasswordPairEdit final : public QObject
{
    Q_OBJECT

public:
    // The pair starts as the dialog's form made it (not locked).
    PasswordPairEdit(QLineEdit* password, QLineEdit* repeat, QObject* parent);
    ~PasswordPairEdit() final;

    void lock();
    void unlock();
    bool isLocked() const { return locked_; }

    // Whether the repeat field holds the password field's text.
    bool matches() const;

Q_SIGNALS:
    // A double-click on a locked field.
    void sig_doubleClicked(QLineEdit* edit);

protected:
    bool eventFilter(QObject* watched, QEvent* event) final;

private:
    QLineEdit* const password_;
    QLineEdit* const repeat_;
    bool locked_ = false;

    Q_DISABLE_COPY_MOVE(PasswordPairEdit)
};

} // namespace common

#endif // COMMON_UI_PASSWORD_PAIR_EDIT_H
