#include "common/ui/password_pair_edit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>

namespace common {

PasswordPairEdit::PasswordPairEdit(QLineEdit* password, QLineEdit* repeat, QObject* parent)
    : QObject(parent),
      password_(password),
      repeat_(repeat)
{
    for (QLineEdit* edit : { password_, repeat_ })
        edit->installEventFilter(this);
}

PasswordPairEdit::~PasswordPairEdit() = default;

void PasswordPairEdit::lock()
{
    locked_ = true;
    for (QLineEdit* edit : { password_, repeat_ })
    {
        edit->setEnabled(false);
        edit->setEchoMode(QLineEdit::Normal);
        edit->setText(QCoreApplication::translate("PasswordPairEdit", "Double-click to change"));
        edit->setInputMethodHints(Qt::ImhNone);
    }
}

void PasswordPairEdit::unlock()
{
    locked_ = false;
    for (QLineEdit* edit : { password_, repeat_ })
    {
        edit->setEnabled(true);
        edit->clear();
        edit->setEchoMode(QLineEdit::Password);
        edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                  Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    }
}

bool PasswordPairEdit::matches() const
{
    return password_->text() == repeat_->text();
}

bool PasswordPairEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (locked_ && event->type() == QEvent::MouseButtonDblClick &&
        (watched == password_ || watched == repeat_))
    {
        Q_EMIT sig_doubleClicked(static_cast<QLineEdit*>(watched));
    }
    return QObject::eventFilter(watched, event);
}

} // namespace common
