#include "all_in_one/window/settings_users_tab.h"

#include "all_in_one/window/all_in_one_settings.h"
#include "base/logging.h"
#include "base/peer/user_list.h"
#include "base/sequence_checker.h"
#include "common/session_type.h"
#include "host/system_settings.h"

#include "ui_settings_users_tab.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kelto {

// static
QList<SettingsUsersTab::SessionTypeRow> SettingsUsersTab::sessionTypeRows()
{
    QList<SessionTypeRow> rows;
    for (const common::SessionTypeInfo* entry : common::accountSessionTypes())
    {
        SessionTypeRow row;
        row.bit = static_cast<uint32_t>(entry->type);
        row.box = QCoreApplication::translate("SessionType", entry->account_label);
        row.tree = QCoreApplication::translate("SessionType", entry->account_plain);
        rows.append(row);
    }
    return rows;
}

SettingsUsersTab::SettingsUsersTab(QWidget* parent)
    : SettingsTab(parent),
      ui_(std::make_unique<Ui::SettingsUsersTab>())
{
    ui_->setupUi(this);
    connect(ui_->addUserButton, &QPushButton::clicked, this, &SettingsUsersTab::addUser);
    connect(ui_->editUserButton, &QPushButton::clicked, this, &SettingsUsersTab::editUser);
    connect(ui_->deleteUserButton, &QPushButton::clicked, this, &SettingsUsersTab::deleteUser);
}

SettingsUsersTab::~SettingsUsersTab() = default;

QTreeWidget* SettingsUsersTab::userTree() const { return ui_->userTree; }

void SettingsUsersTab::show(const AllInOneSettings& settings)
{
    DCHECK_ON_OWN_THREAD(this);
    file_path_ = settings.filePath();
}

void SettingsUsersTab::refresh()
{
    DCHECK_ON_OWN_THREAD(this);
    QTreeWidget* tree = ui_->userTree;
    tree->clear();

    host::SystemSettings system_settings(file_path_);
    const std::unique_ptr<base::UserList> users = system_settings.userList();
    const QList<base::User> list = users->list();
    for (const base::User& user : list)
    {
        QTreeWidgetItem* item = new QTreeWidgetItem(tree);
        item->setText(0, user.name);
        item->setIcon(0, QIcon::fromTheme(QStringLiteral("user")));
        const bool enabled = (user.flags & base::User::FLAG_ENABLED) != 0;
        item->setText(1, enabled ? tr("🟢 Enabled") : tr("🔴 Disabled"));
        item->setIcon(1, QIcon::fromTheme(enabled ? QStringLiteral("security-high") : QStringLiteral("security-low")));
        QStringList sessions;
        for (const SessionTypeRow& type : sessionTypeRows())
        {
            if (user.sessions & type.bit)
                sessions.append(type.tree);
        }
        item->setText(2, sessions.join(QStringLiteral(", ")));
    }
    if (list.isEmpty())
    {
        QTreeWidgetItem* item = new QTreeWidgetItem(tree);
        item->setText(0, tr("No users configured"));
        item->setText(1, tr("Click 'Add User' to create users"));
    }
}

void SettingsUsersTab::addUser()
{
    DCHECK_ON_OWN_THREAD(this);
    showDialog(QString(), {}, false);
}

void SettingsUsersTab::editUser()
{
    DCHECK_ON_OWN_THREAD(this);
    QTreeWidgetItem* item = ui_->userTree->currentItem();
    if (!item)
    {
        message(QMessageBox::Warning, window(), tr("No Selection"), tr("Please select a user to edit."));
        return;
    }
    const QString name = item->text(0);
    host::SystemSettings system_settings(file_path_);
    const std::unique_ptr<base::UserList> users = system_settings.userList();
    for (const base::User& user : users->list())
    {
        if (user.name != name)
            continue;
        QList<uint32_t> sessions;
        for (uint32_t bit = 1; bit != 0 && bit <= user.sessions; bit <<= 1)
        {
            if (user.sessions & bit)
                sessions.append(bit);
        }
        showDialog(name, sessions, true);
        return;
    }
    message(QMessageBox::Warning, window(), tr("Error"), tr("User not found in settings."));
}

void SettingsUsersTab::deleteUser()
{
    DCHECK_ON_OWN_THREAD(this);
    QTreeWidgetItem* item = ui_->userTree->currentItem();
    if (!item)
    {
        message(QMessageBox::Warning, window(), tr("No Selection"), tr("Please select a user to delete."));
        return;
    }
    const QString name = item->text(0);
    if (QMessageBox::question(window(), tr("Delete User"), tr("Are you sure you want to delete user '%1'?").arg(name),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    {
        return;
    }

    host::SystemSettings system_settings(file_path_);
    const std::unique_ptr<base::UserList> users = system_settings.userList();
    // The seed key stays: the answers for unknown names must not change with the accounts.
    std::unique_ptr<base::UserList> kept = base::UserList::createEmpty();
    kept->setSeedKey(users->seedKey());
    bool removed = false;
    for (const base::User& user : users->list())
    {
        if (user.name == name)
            removed = true;
        else
            kept->add(user);
    }
    if (!removed)
    {
        message(QMessageBox::Warning, window(), tr("Error"), tr("User not found in settings."));
        return;
    }
    system_settings.setUserList(*kept);
    if (!system_settings.save())
    {
        message(QMessageBox::Warning, window(), tr("Error"),
                tr("Failed to delete user: %1").arg(tr("the settings file could not be written.")));
        return;
    }
    refresh();
    message(QMessageBox::Information, window(), tr("User Deleted"), tr("User '%1' has been deleted.").arg(name));
}

void SettingsUsersTab::showDialog(const QString& name, const QList<uint32_t>& sessions, bool editing)
{
    QDialog dialog(window());
    dialog.setObjectName(QStringLiteral("userDialog"));
    dialog.setWindowTitle(editing ? tr("Edit User") : tr("Add User"));
    dialog.resize(400, 300);
    QVBoxLayout* layout = new QVBoxLayout(&dialog);

    layout->addWidget(new QLabel(tr("Username:"), &dialog));
    QLineEdit* name_edit = new QLineEdit(name, &dialog);
    name_edit->setObjectName(QStringLiteral("userNameEdit"));
    name_edit->setReadOnly(editing);
    layout->addWidget(name_edit);

    layout->addWidget(new QLabel(tr("Password:"), &dialog));
    QLineEdit* password_edit = new QLineEdit(&dialog);
    password_edit->setObjectName(QStringLiteral("userPasswordEdit"));
    password_edit->setEchoMode(QLineEdit::Password);
    // A single answered login is enough to test passwords offline (see the README).
    password_edit->setToolTip(tr("Anyone who tries a wrong password for this account gets an answer against which "
           "further passwords can be tested offline, as fast as a computer goes: choose a long "
           "password that is no word or name."));
    if (editing)
        password_edit->setPlaceholderText(tr("Leave empty to keep current password"));
    layout->addWidget(password_edit);

    layout->addWidget(new QLabel(tr("Confirm Password:"), &dialog));
    QLineEdit* confirm_edit = new QLineEdit(&dialog);
    confirm_edit->setObjectName(QStringLiteral("userConfirmEdit"));
    confirm_edit->setEchoMode(QLineEdit::Password);
    layout->addWidget(confirm_edit);

    QGroupBox* group = new QGroupBox(tr("Allowed Session Types"), &dialog);
    QVBoxLayout* group_layout = new QVBoxLayout(group);
    QList<std::pair<QCheckBox*, uint32_t>> boxes;
    for (const SessionTypeRow& type : sessionTypeRows())
    {
        QCheckBox* box = new QCheckBox(type.box, group);
        box->setObjectName(QStringLiteral("sessionBox%1").arg(type.bit));
        box->setChecked(editing && sessions.contains(type.bit));
        group_layout->addWidget(box);
        boxes.append({ box, type.bit });
    }
    layout->addWidget(group);

    QHBoxLayout* buttons = new QHBoxLayout();
    buttons->addStretch();
    QPushButton* ok = new QPushButton(tr("OK"), &dialog);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setStyleSheet(QStringLiteral("background-color: #28a745; color: white;"));
    QPushButton* cancel = new QPushButton(tr("Cancel"), &dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setStyleSheet(QStringLiteral("background-color: #dc3545; color: white;"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    connect(ok, &QPushButton::clicked, &dialog, [&]() {
        DialogFields fields;
        fields.name = name_edit->text();
        fields.password = password_edit->text();
        fields.confirmation = confirm_edit->text();
        for (const auto& [box, bit] : boxes)
        {
            if (box->isChecked())
                fields.sessions |= bit;
        }
        if (saveFromDialog(&dialog, fields, name, editing))
            dialog.accept();
    });
    dialog.exec();
}

bool SettingsUsersTab::saveFromDialog(QWidget* dialog, const DialogFields& fields, const QString& original_name,
                                      bool editing)
{
    if (fields.name.isEmpty())
    {
        message(QMessageBox::Warning, dialog, tr("Validation Error"), tr("Username cannot be empty."));
        return false;
    }
    if (fields.password != fields.confirmation)
    {
        message(QMessageBox::Warning, dialog, tr("Validation Error"), tr("Passwords do not match."));
        return false;
    }
    if (!editing && fields.password.isEmpty())
    {
        message(QMessageBox::Warning, dialog, tr("Validation Error"), tr("Password is required for new users."));
        return false;
    }

    host::SystemSettings system_settings(file_path_);
    const std::unique_ptr<base::UserList> users = system_settings.userList();

    base::User record;
    bool found = false;
    if (editing)
    {
        for (const base::User& user : users->list())
        {
            if (user.name == original_name)
            {
                record = user;
                found = true;
                break;
            }
        }
    }

    record.name = fields.name;
    // Only a new account starts enabled; an edit keeps the account's own state.
    if (!found)
        record.flags = base::User::FLAG_ENABLED;
    record.sessions = fields.sessions;
    if (!fields.password.isEmpty())
    {
        const base::User derived = base::User::create(fields.name, fields.password);
        if (!derived.isValid())
        {
            LOG(ERROR) << "Failed to save user: " << "Failed to generate password hash";
            message(QMessageBox::Critical, window(), tr("Error"),
                    tr("Failed to save user: %1").arg(tr("Failed to generate password hash")));
            return false;
        }
        record.group = derived.group;
        record.salt = derived.salt;
        record.verifier = derived.verifier;
    }

    QString title;
    QString text;
    if (editing && found)
    {
        std::unique_ptr<base::UserList> rebuilt = base::UserList::createEmpty();
        rebuilt->setSeedKey(users->seedKey());
        for (const base::User& user : users->list())
            rebuilt->add(user.name == original_name ? record : user);
        system_settings.setUserList(*rebuilt);
        title = tr("User Updated");
        text = tr("User has been updated.");
    }
    else
    {
        // The host finds accounts by name regardless of case: adding "ALICE" beside "alice" would
        // replace her account.
        for (const base::User& user : users->list())
        {
            if (user.name.compare(fields.name, Qt::CaseInsensitive) == 0)
            {
                message(QMessageBox::Warning, dialog, tr("Error"), tr("User '%1' already exists.").arg(fields.name));
                return false;
            }
        }
        users->add(record);
        system_settings.setUserList(*users);
        title = tr("User Added");
        text = tr("User has been added.");
    }

    if (!system_settings.save())
    {
        LOG(ERROR) << "Failed to save user: " << "settings file not written";
        message(QMessageBox::Warning, dialog, tr("Error"),
                tr("Failed to save user: %1").arg(QDir::toNativeSeparators(system_settings.filePath())));
        return false;
    }
    message(QMessageBox::Information, dialog, title, text);
    refresh();
    return true;
}

} // namespace kelto
