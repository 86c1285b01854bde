#include "client/authorization_dialog.h"

#include "base/logging.h"
#include "client/client_settings.h"
#include "ui_authorization_dialog.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace client {

AuthorizationDialog::AuthorizationDialog(QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::AuthorizationDialog>())
{
    LOG(INFO) << "Ctor";
    ui_->setupUi(this);

    if (QPushButton* cancel_button = ui_->buttonbox->button(QDialogButtonBox::Cancel))
        cancel_button->setText(tr("Cancel"));

    ClientSettings settings;
    ui_->checkbox_one_time_password->setChecked(settings.isOneTimePasswordChecked());
    onOneTimePasswordToggled(ui_->checkbox_one_time_password->isChecked());

    connect(ui_->button_show_password, &QPushButton::toggled,
            this, &AuthorizationDialog::onShowPasswordButtonToggled);
    connect(ui_->buttonbox, &QDialogButtonBox::clicked,
            this, &AuthorizationDialog::onButtonBoxClicked);
    connect(ui_->checkbox_one_time_password, &QCheckBox::toggled,
            this, &AuthorizationDialog::onOneTimePasswordToggled);

    fitSize();
}

AuthorizationDialog::~AuthorizationDialog()
{
    LOG(INFO) << "Dtor";
    ClientSettings settings;
    settings.setOneTimePasswordChecked(ui_->checkbox_one_time_password->isChecked());
}

QString AuthorizationDialog::userName() const
{
    return ui_->edit_username->text();
}

void AuthorizationDialog::setUserName(const QString& username)
{
    ui_->edit_username->setText(username);
}

QString AuthorizationDialog::password() const
{
    return ui_->edit_password->text();
}

void AuthorizationDialog::setPassword(const QString& password)
{
    ui_->edit_password->setText(password);
}

void AuthorizationDialog::setOneTimePasswordAllowed(bool allowed)
{
    ui_->checkbox_one_time_password->setVisible(allowed);

    const bool show_username = !allowed || !ui_->checkbox_one_time_password->isChecked();
    ui_->label_username->setVisible(show_username);
    ui_->edit_username->setVisible(show_username);

    fitSize();
}

void AuthorizationDialog::showEvent(QShowEvent* event)
{
    LOG(INFO) << "Show event detected";
    if (ui_->edit_username->text().isEmpty() && !ui_->checkbox_one_time_password->isChecked())
        ui_->edit_username->setFocus();
    else
        ui_->edit_password->setFocus();

    QDialog::showEvent(event);
}

void AuthorizationDialog::onShowPasswordButtonToggled(bool checked)
{
    LOG(INFO) << "[ACTION] Show passowrd button toggled:" << checked;

    if (checked)
    {
        ui_->edit_password->setEchoMode(QLineEdit::Normal);
        ui_->edit_password->setInputMethodHints(Qt::ImhNone);
    }
    else
    {
        ui_->edit_password->setEchoMode(QLineEdit::Password);
        ui_->edit_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                                Qt::ImhNoAutoUppercase |
                                                Qt::ImhNoPredictiveText);
    }

    ui_->edit_password->setFocus();
}

void AuthorizationDialog::onOneTimePasswordToggled(bool checked)
{
    LOG(INFO) << "[ACTION] One time password toggled:" << checked;

    ui_->label_username->setVisible(!checked);
    ui_->edit_username->setVisible(!checked);
    ui_->edit_username->clear();

    fitSize();
}

void AuthorizationDialog::onButtonBoxClicked(QAbstractButton* button)
{
    if (ui_->buttonbox->standardButton(button) == QDialogButtonBox::Ok)
    {
        LOG(INFO) << "[ACTION] Accepted by user";

        if (!ui_->checkbox_one_time_password->isChecked() &&
            ui_->edit_username->text().isEmpty())
        {
            LOG(ERROR) << "Empty user name";
            QMessageBox::warning(this, tr("Warning"), tr("Username cannot be empty."),
                                 QMessageBox::Ok);
            return;
        }

        if (ui_->edit_password->text().isEmpty())
        {
            LOG(ERROR) << "Empty password";
            QMessageBox::warning(this, tr("Warning"), tr("Password cannot be empty."),
                                 QMessageBox::Ok);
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

void AuthorizationDialog::fitSize()
{
    // After the layout has taken the shown or hidden rows into account.
    QTimer::singleShot(0, this, [this]() { setFixedHeight(sizeHint().height()); });
}

} // namespace client
