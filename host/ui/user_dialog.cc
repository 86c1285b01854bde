#include "host/ui/user_dialog.h"

#include "base/logging.h"
#include "common/ui/icons.h"
#include "common/ui/password_pair_edit.h"
#include "common/ui/password_prompt.h"
#include "common/session_type.h"
#include "ui_user_dialog.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>

namespace host {

namespace {

// The longest password that an account may have.
constexpr int kMaxPasswordLength = 64;
// Shorter passwords than this (or without upper case, lower case and digits) are questioned.
constexpr int kSafePasswordLength = 8;

} // namespace

UserDialog::UserDialog(const base::User& user, const QStringList& exist_names, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::UserDialog>()),
      user_(user),
      exist_names_(exist_names)
{
    LOG(INFO) << "Ctor";
    ui_->setupUi(this);
    password_pair_ = new common::PasswordPairEdit(ui_->edit_password, ui_->edit_password_repeat, this);
    // A single answered login is enough to test passwords offline (see the README).
    ui_->edit_password->setToolTip(tr("Anyone who tries a wrong password for this account gets an answer against which "
           "further passwords can be tested offline, as fast as a computer goes: choose a long "
           "password that is no word or name."));
    connect(password_pair_, &common::PasswordPairEdit::sig_doubleClicked, this, &UserDialog::onPasswordDoubleClicked);

    if (QPushButton* cancel = ui_->button_box->button(QDialogButtonBox::Cancel))
        cancel->setText(tr("Cancel"));

    const bool existing = user_.isValid();
    if (existing)
    {
        ui_->checkbox_disable_user->setChecked(!(user_.flags & base::User::FLAG_ENABLED));
        ui_->edit_username->setText(user_.name);
        setAccountChanged(false);
    }
    else
    {
        ui_->checkbox_disable_user->setChecked(false);
    }

    for (const common::SessionTypeInfo* entry : common::accountSessionTypes())
    {
        const uint32_t session_type = static_cast<uint32_t>(entry->type);
        auto* item = new QTreeWidgetItem(ui_->tree_sessions);
        item->setText(0, common::sessionTypeToString(session_type));
        item->setIcon(0, common::sessionTypeToIcon(session_type));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setData(0, Qt::UserRole, session_type);
        const bool allowed = !existing || (user_.sessions & session_type);
        item->setCheckState(0, allowed ? Qt::Checked : Qt::Unchecked);
    }
    // Every session type in view without scrolling.
    QTreeWidget* sessions = ui_->tree_sessions;
    int rows_height = 2 * sessions->frameWidth();
    if (!sessions->isHeaderHidden())
        rows_height += sessions->header()->sizeHint().height();
    for (int row = 0; row < sessions->topLevelItemCount(); ++row)
        rows_height += sessions->sizeHintForRow(row);
    sessions->setMinimumHeight(rows_height);
    resize(size().expandedTo(sizeHint()));

    connect(ui_->button_check_all, &QAbstractButton::pressed, this, &UserDialog::onCheckAllButtonPressed);
    connect(ui_->button_check_none, &QAbstractButton::pressed, this, &UserDialog::onCheckNoneButtonPressed);
    connect(ui_->button_box, &QDialogButtonBox::clicked, this, &UserDialog::onButtonBoxClicked);
    // A new name needs a new verifier, so editing it asks for a new password as well.
    connect(ui_->edit_username, &QLineEdit::textEdited, this, [this]() {
        if (!account_changed_)
            setAccountChanged(true);
    });
}

UserDialog::~UserDialog()
{
    LOG(INFO) << "Dtor";
}

void UserDialog::onPasswordDoubleClicked(QLineEdit* edit)
{
    setAccountChanged(true);
    // Unlocked, the clicked field takes the typing.
    edit->setFocus();
}

void UserDialog::setAccountChanged(bool changed)
{
    LOG(INFO) << "[ACTION] Account changed";
    account_changed_ = changed;
    if (changed)
        password_pair_->unlock();
    else
        password_pair_->lock();
}

void UserDialog::warn(const QString& message)
{
    QMessageBox message_box(QMessageBox::Warning, tr("Warning"), message, QMessageBox::Ok, this);
    message_box.exec();
}

void UserDialog::onCheckAllButtonPressed()
{
    LOG(INFO) << "[ACTION] Check all button pressed";
    for (int i = 0; i < ui_->tree_sessions->topLevelItemCount(); ++i)
        ui_->tree_sessions->topLevelItem(i)->setCheckState(0, Qt::Checked);
}

void UserDialog::onCheckNoneButtonPressed()
{
    LOG(INFO) << "[ACTION] Check none button pressed";
    for (int i = 0; i < ui_->tree_sessions->topLevelItemCount(); ++i)
        ui_->tree_sessions->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
}

void UserDialog::onButtonBoxClicked(QAbstractButton* button)
{
    if (ui_->button_box->standardButton(button) != QDialogButtonBox::Ok)
    {
        LOG(INFO) << "[ACTION] Rejected by user";
        reject();
        close();
        return;
    }

    LOG(INFO) << "[ACTION] Accepted by user";

    if (account_changed_)
    {
        const QString username = ui_->edit_username->text();
        const QString password = ui_->edit_password->text();

        if (!base::User::isValidUserName(username))
        {
            LOG(ERROR) << "Invalid user name:" << username;
            warn(tr("The user name can not be empty and can contain only alphabet characters, numbers and _, -, "
                    "., @ characters."));
            ui_->edit_username->selectAll();
            ui_->edit_username->setFocus();
            return;
        }

        if (exist_names_.contains(username, Qt::CaseInsensitive))
        {
            LOG(ERROR) << "User name already exists:" << username;
            warn(tr("The username you entered already exists."));
            ui_->edit_username->selectAll();
            ui_->edit_username->setFocus();
            return;
        }

        if (!password_pair_->matches())
        {
            LOG(ERROR) << "Passwords do not match";
            warn(tr("The passwords you entered do not match."));
            ui_->edit_password->selectAll();
            ui_->edit_password->setFocus();
            return;
        }

        if (password.isEmpty() || password.length() > kMaxPasswordLength)
        {
            LOG(ERROR) << "Invalid password";
            warn(tr("Password can not be empty and should not exceed %n characters.", "", kMaxPasswordLength));
            ui_->edit_password->selectAll();
            ui_->edit_password->setFocus();
            return;
        }

        if (!base::User::isSafePassword(password) &&
            common::askForSaferPassword(this, kSafePasswordLength))
        {
            ui_->edit_password->clear();
            ui_->edit_password_repeat->clear();
            ui_->edit_password->setFocus();
            return;
        }

        base::User user = base::User::create(username, password);
        if (!user.isValid())
        {
            LOG(ERROR) << "Unable to create user";
            warn(tr("Unknown internal error when creating or modifying a user."));
            return;
        }
        user_ = user;
    }

    uint32_t sessions = 0;
    for (int i = 0; i < ui_->tree_sessions->topLevelItemCount(); ++i)
    {
        const QTreeWidgetItem* item = ui_->tree_sessions->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked)
            sessions |= item->data(0, Qt::UserRole).toUInt();
    }
    user_.sessions = sessions;
    user_.flags = ui_->checkbox_disable_user->isChecked() ? 0u : static_cast<uint32_t>(base::User::FLAG_ENABLED);

    accept();
    close();
}

} // namespace host
