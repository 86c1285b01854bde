#include "common/ui/password_prompt.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace common {

bool askForSaferPassword(QWidget* parent, int min_length)
{
    const QString unsafe = QCoreApplication::translate(
        "common::PasswordPrompt", "Password you entered does not meet the security requirements!");
    const QString safe = QCoreApplication::translate(
        "common::PasswordPrompt",
        "The password must contain lowercase and uppercase characters, numbers and should not "
        "be shorter than %n characters.",
        "", min_length);
    const QString question = QCoreApplication::translate(
        "common::PasswordPrompt", "Do you want to enter a different password?");

    QMessageBox message_box(QMessageBox::Warning,
                            QCoreApplication::translate("common::PasswordPrompt", "Warning"),
                            QStringLiteral("<b>%1</b><br/>%2<br/>%3").arg(unsafe, safe, question),
                            QMessageBox::Yes | QMessageBox::No, parent);
    message_box.setTextFormat(Qt::RichText);
    message_box.button(QMessageBox::Yes)->setText(QCoreApplication::translate("common::PasswordPrompt", "Yes"));
    message_box.button(QMessageBox::No)->setText(QCoreApplication::translate("common::PasswordPrompt", "No"));
    return message_box.exec() == QMessageBox::Yes;
}

} // namespace common
