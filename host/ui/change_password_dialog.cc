#include "host/ui/change_password_dialog.h"

#include "base/logging.h"
#include "host/system_settings.h"
#include "ui_change_password_dialog.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace host {

ChangePasswordDialog::ChangePasswordDialog(Mode mode, QWidget* parent)
    : QDialog(parent),
      mode_(mode),
      ui_(std::make_unique<Ui::ChangePasswordDialog>())
{
    LOG(INFO) << "Ctor (" << static_cast<int>(mode) << ")";
    ui_->setupUi(this);

    if (QPushButton* cancel = ui_->button_box->button(QDialogButtonBox::Cancel))
        cancel->setText(tr("Cancel"));

    if (mode_ == Mode::CREATE_NEW_PASSWORD)
    {
        ui_->label_old_pass->setVisible(false);
        ui_->edit_old_pass->setVisible(false);
    }

    connect(ui_->button_box, &QDialogButtonBox::clicked, this, &ChangePasswordDialog::onButtonBoxClicked);

    // The hidden row must leave no gap: the height follows the layout once it has settled.
    QTimer::singleShot(0, this, [this]() { setFixedHeight(sizeHint().height()); });
}

ChangePasswordDialog::~ChangePasswordDialog()
{
    LOG(INFO) << "Dtor";
}

QString ChangePasswordDialog::newPassword() const
{
    return ui_->edit_new_pass->text();
}

void ChangePasswordDialog::warn(const QString& message)
{
    QMessageBox message_box(QMessageBox::Warning, tr("Warning"), message, QMessageBox::Ok, this);
    message_box.exec();
}

void ChangePasswordDialog::onButtonBoxClicked(QAbstractButton* button)
{
    if (ui_->button_box->standardButton(button) != QDialogButtonBox::Ok)
    {
        LOG(INFO) << "[ACTION] Rejected by user";
        reject();
        close();
        return;
    }

    LOG(INFO) << "[ACTION] Accepted by user";
    const QString new_password = ui_->edit_new_pass->text();
    const QString new_password_repeat = ui_->edit_new_pass_repeat->text();

    if (mode_ == Mode::CHANGE_PASSWORD)
    {
        const QString old_password = ui_->edit_old_pass->text();
        if (old_password.isEmpty())
        {
            LOG(ERROR) << "Old password not entered";
            warn(tr("You must enter your old password."));
            ui_->edit_old_pass->setFocus();
            return;
        }
        if (!SystemSettings::checkPassword(old_password))
        {
            LOG(ERROR) << "Incorrect password entered";
            warn(tr("You entered an incorrect old password."));
            ui_->edit_old_pass->selectAll();
            ui_->edit_old_pass->setFocus();
            return;
        }
        if (new_password.isEmpty())
        {
            LOG(ERROR) << "New password cannot be empty";
            warn(tr("New password cannot be empty."));
            ui_->edit_new_pass->setFocus();
            return;
        }
        if (new_password != new_password_repeat)
        {
            LOG(ERROR) << "Password entered do not match";
            warn(tr("The passwords entered do not match."));
            ui_->edit_new_pass->selectAll();
            ui_->edit_new_pass->setFocus();
            return;
        }
    }
    else
    {
        bool refused = false;
        if (new_password.isEmpty())
        {
            LOG(ERROR) << "Password cannot be empty";
            warn(tr("Password cannot be empty."));
            refused = true;
        }
        else if (new_password != new_password_repeat)
        {
            LOG(ERROR) << "Password entered do not match";
            warn(tr("The passwords entered do not match."));
            refused = true;
        }
        if (refused)
        {
            ui_->edit_new_pass->selectAll();
            ui_->edit_new_pass->setFocus();
            return;
        }
    }

    accept();
    close();
}

} // namespace host
