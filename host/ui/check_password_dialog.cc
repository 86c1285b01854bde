#include "host/ui/check_password_dialog.h"

#include "base/logging.h"
#include "host/system_settings.h"
#include "ui_check_password_dialog.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace host {

CheckPasswordDialog::CheckPasswordDialog(QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::CheckPasswordDialog>())
{
    LOG(INFO) << "Ctor";
    ui_->setupUi(this);

    if (QPushButton* cancel = ui_->button_box->button(QDialogButtonBox::Cancel))
        cancel->setText(tr("Cancel"));

    connect(ui_->button_box, &QDialogButtonBox::clicked, this, &CheckPasswordDialog::onButtonBoxClicked);

    QTimer::singleShot(0, this, [this]() { setFixedHeight(sizeHint().height()); });
}

CheckPasswordDialog::~CheckPasswordDialog()
{
    LOG(INFO) << "Dtor";
}

void CheckPasswordDialog::onButtonBoxClicked(QAbstractButton* button)
{
    if (ui_->button_box->standardButton(button) == QDialogButtonBox::Ok)
    {
        LOG(INFO) << "[ACTION] Accepted by user";
        if (!SystemSettings::checkPassword(ui_->edit_pass->text()))
        {
            LOG(INFO) << "Invalid password entered";
            QMessageBox message_box(QMessageBox::Warning, tr("Warning"), tr("You entered an incorrect password."),
                                    QMessageBox::Ok, this);
            message_box.exec();
            ui_->edit_pass->selectAll();
            ui_->edit_pass->setFocus();
            return;
        }
        accept();
    }
    else
    {
        LOG(INFO) << "[ACTION] Rejected by user";
        reject();
    }
    close();
}

} // namespace host
