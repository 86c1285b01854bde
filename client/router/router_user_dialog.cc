#include "client/router/router_user_dialog.h"

#include "base/logging.h"
#include "common/ui/password_pair_edit.h"
#include "common/ui/password_prompt.h"
#include "proto/router_common.pb.h"
#include "ui_router_user_dialog.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidgetItem>

namespace client {

RouterUserDialog::RouterUserDialog(const base::User& user, const QStringList& existing_names,
                                   QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::RouterUserDialog>()),
      user_(user),
      existing_names_(existing_names)
{
    LOG(INFO) << "Ctor";
    ui_->setupUi(this);
    password_pair_ =
        new common::PasswordPairEdit(ui_->edit_password, ui_->edit_password_retry, this);
    // A single answered login is enough to test passwords offline (see the README).
    ui_->edit_password->setToolTip(tr("Anyone who tries a wrong password for this account gets an answer against which "
           "further passwords can be tested offline, as fast as a computer goes: choose a long "
           "password that is no word or name."));
    connect(password_pair_, &common::PasswordPairEdit::sig_doubleClicked, this,
            [this](QLineEdit* edit) {
                setPasswordEditing(true);
                edit->setFocus();
            });

    if (QPushButton* cancel = ui_->buttonbox->button(QDialogButtonBox::Cancel))
        cancel->setText(tr("Cancel"));

    const struct
    {
        QString text;
        uint32_t value;
    } kinds[] = {
        { tr("Client"), proto::router::SESSION_TYPE_CLIENT },
        { tr("Administrator"), proto::router::SESSION_TYPE_ADMIN },
    };

    const bool existing = user_.isValid();
    for (const auto& kind : kinds)
    {
        auto* item = new QTreeWidgetItem(ui_->tree_sessions);
        item->setText(0, kind.text);
        item->setData(0, Qt::UserRole, kind.value);

        bool checked;
        if (existing)
            checked = (user_.sessions & kind.value) != 0;
        else
            checked = kind.value == proto::router::SESSION_TYPE_CLIENT;
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }

    if (existing)
    {
        ui_->checkbox_disable->setChecked((user_.flags & base::User::FLAG_ENABLED) == 0);
        ui_->edit_username->setText(user_.name);
        setPasswordEditing(false);
    }
    else
    {
        ui_->checkbox_disable->setChecked(false);
    }

    connect(ui_->buttonbox, &QDialogButtonBox::clicked, this,
            &RouterUserDialog::onButtonBoxClicked);
    // A new name needs a new verifier: the SRP record binds the name to the password.
    connect(ui_->edit_username, &QLineEdit::textEdited, this,
            [this]() { setPasswordEditing(true); });
}

RouterUserDialog::~RouterUserDialog()
{
    LOG(INFO) << "Dtor";
}

void RouterUserDialog::setPasswordEditing(bool enable)
{
    password_editing_ = enable;
    if (enable)
        password_pair_->unlock();
    else
        password_pair_->lock();
}

void RouterUserDialog::warn(const QString& text)
{
    QMessageBox::warning(this, tr("Warning"), text, QMessageBox::Ok);
}

bool RouterUserDialog::readForm()
{
    if (!password_editing_)
        return true;

    const QString name = ui_->edit_username->text();
    if (!base::User::isValidUserName(name))
    {
        LOG(ERROR) << "Invalid user name:" << name;
        warn(tr("The user name can not be empty and can contain only alphabet characters, "
                "numbers and _, -, ., @ characters."));
        ui_->edit_username->selectAll();
        ui_->edit_username->setFocus();
        return false;
    }

    for (const QString& existing : std::as_const(existing_names_))
    {
        if (name.compare(existing, Qt::CaseInsensitive) == 0)
        {
            LOG(ERROR) << "User name already exists:" << name;
            warn(tr("The username you entered already exists."));
            ui_->edit_username->selectAll();
            ui_->edit_username->setFocus();
            return false;
        }
    }

    const QString password = ui_->edit_password->text();
    if (!password_pair_->matches())
    {
        LOG(INFO) << "Passwords do not match";
        warn(tr("The passwords you entered do not match."));
        ui_->edit_password->selectAll();
        ui_->edit_password->setFocus();
        return false;
    }

    if (password.isEmpty() || password.length() > kMaxPasswordLength)
    {
        LOG(INFO) << "Invalid password";
        warn(tr("Password can not be empty and should not exceed %n characters.", "",
                kMaxPasswordLength));
        ui_->edit_password->selectAll();
        ui_->edit_password->setFocus();
        return false;
    }

    if (!base::User::isSafePassword(password) &&
        common::askForSaferPassword(this, kSafePasswordLength))
    {
        ui_->edit_password->clear();
        ui_->edit_password_retry->clear();
        ui_->edit_password->setFocus();
        return false;
    }

    const int64_t entry_id = user_.entry_id;
    user_ = base::User::create(name, password);
    user_.entry_id = entry_id;

    if (!user_.isValid())
    {
        LOG(ERROR) << "Unable to create user";
        warn(tr("Unknown internal error when creating or modifying a user."));
        return false;
    }

    return true;
}

void RouterUserDialog::onButtonBoxClicked(QAbstractButton* button)
{
    if (ui_->buttonbox->standardButton(button) != QDialogButtonBox::Ok)
    {
        LOG(INFO) << "[ACTION] Action rejected";
        reject();
        close();
        return;
    }

    if (!readForm())
        return;

    uint32_t sessions = 0;
    for (int i = 0; i < ui_->tree_sessions->topLevelItemCount(); ++i)
    {
        const QTreeWidgetItem* item = ui_->tree_sessions->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked)
            sessions |= item->data(0, Qt::UserRole).toUInt();
    }
    user_.sessions = sessions;
    user_.flags = ui_->checkbox_disable->isChecked() ? 0u : uint32_t(base::User::FLAG_ENABLED);

    LOG(INFO) << "[ACTION] Action accepted";
    accept();
    close();
}

} // namespace client
