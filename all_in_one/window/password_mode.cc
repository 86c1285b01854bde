#include "all_in_one/window/password_mode.h"

#include "all_in_one/window/all_in_one_settings.h"
#include "all_in_one/window/local_host.h"
#include "all_in_one/window/settings_page.h"
#include "all_in_one/window/settings_local_device_tab.h"
#include "base/logging.h"
#include "base/peer/user_list.h"
#include "base/sequence_checker.h"
#include "common/session_type.h"
#include "host/host_storage.h"
#include "host/server/server.h"
#include "host/system_settings.h"
#include "proto/peer.pb.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <exception>
#include <memory>

namespace kelto {

namespace {

QString passwordModeButtonText(int mode)
{
    switch (mode)
    {
        case 1:
            return PasswordModeController::tr("🔐 Fixed Password");
        case 2:
            return PasswordModeController::tr("🔔 Remote Confirmation");
        default:
            return PasswordModeController::tr("🔓 Temporary Password");
    }
}

} // namespace

PasswordModeController::PasswordModeController(AllInOneSettings& settings, QWidget* window)
    : QObject(window),
      settings_(settings),
      window_(window)
{
}

PasswordModeController::~PasswordModeController() = default;

void PasswordModeController::setLocalDeviceTab(SettingsLocalDeviceTab* tab)
{
    DCHECK_ON_OWN_THREAD(this);
    local_device_tab_ = tab;
}

void PasswordModeController::setLocalHost(LocalHost* local_host)
{
    DCHECK_ON_OWN_THREAD(this);
    local_host_ = local_host;
}

void PasswordModeController::message(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                     const QString& text)
{
    settings_controls::showMessage(messenger_, icon, parent, title, text);
}

bool PasswordModeController::setFixedPassword()
{
    DCHECK_ON_OWN_THREAD(this);
    const QString password = local_device_tab_->fixedPasswordEdit()->text();
    if (password.isEmpty())
    {
        message(QMessageBox::Warning, window_, tr("Warning"), tr("Password cannot be empty"));
        return false;
    }

    bool ok = false;
    const QString id_text = local_device_tab_->hostIdEdit()->text();
    const qulonglong host_id = id_text.toULongLong(&ok, 10);
    if (!ok || host_id == 0)
    {
        message(QMessageBox::Warning, window_, tr("Error"),
                tr("Device ID not available, please start the service first"));
        return false;
    }

    const QString name = QLatin1Char('#') + QString::number(host_id);
    base::User account = base::User::create(name, password);
    if (!account.isValid())
    {
        LOG(ERROR) << "Failed to create fixed password user";
        message(QMessageBox::Warning, window_, tr("Error"), tr("Failed to create user, please try again."));
        return false;
    }
    account.sessions = 0;
    for (const common::SessionTypeInfo& type : common::sessionTypes())
    {
        if (type.one_time_default)
            account.sessions |= static_cast<uint32_t>(type.type);
    }
    account.flags = base::User::FLAG_ENABLED;

    host::SystemSettings system_settings(settings_.filePath());
    const std::unique_ptr<base::UserList> users = system_settings.userList();
    std::unique_ptr<base::UserList> rebuilt = base::UserList::createEmpty();
    rebuilt->setSeedKey(users->seedKey());
    for (const base::User& user : users->list())
    {
        if (user.name != name)
            rebuilt->add(user);
    }
    rebuilt->add(account);
    system_settings.setUserList(*rebuilt);

    if (!system_settings.save())
    {
        LOG(ERROR) << "Failed to save fixed password user";
        message(QMessageBox::Warning, window_, tr("Error"),
                tr("Failed to save user: %1").arg(QDir::toNativeSeparators(system_settings.filePath())));
        return false;
    }
    message(QMessageBox::Information, window_, tr("Success"), tr("Fixed password set successfully"));
    local_device_tab_->fixedPasswordEdit()->clear();
    Q_EMIT sig_accountsChanged();
    return true;
}

void PasswordModeController::setModeButton(QPushButton* button, QLabel* label)
{
    DCHECK_ON_OWN_THREAD(this);
    mode_button_ = button;
    mode_label_ = label;
    button->setText(passwordModeButtonText(0));
    QMenu* mode_menu = new QMenu(button);
    mode_menu->setObjectName(QStringLiteral("passwordModeMenu"));
    for (int mode : { 0, 1 })
    {
        QAction* action = mode_menu->addAction(passwordModeButtonText(mode));
        action->setData(mode);
    }
    button->setMenu(mode_menu);
    connect(mode_menu, &QMenu::triggered, this, &PasswordModeController::onModeMenuTriggered);
    updateModeLabel();
}

void PasswordModeController::updateModeLabel()
{
    DCHECK_ON_OWN_THREAD(this);
    if (!mode_label_)
        return;
    switch (settings_.passwordMode())
    {
        case 0:
            mode_label_->setText(tr("Temporary Password"));
            mode_label_->setStyleSheet(QStringLiteral("font-size: 13px; color: #28a745; font-weight: bold;"));
            break;
        case 1:
            mode_label_->setText(tr("Fixed Password"));
            mode_label_->setStyleSheet(QStringLiteral("font-size: 13px; color: #0078d4; font-weight: bold;"));
            break;
        default:
            mode_label_->setText(tr("Unknown"));
            mode_label_->setStyleSheet(QStringLiteral("font-size: 13px; color: #666; font-weight: bold;"));
            break;
    }
}

void PasswordModeController::onModeMenuTriggered(QAction* action)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!action)
        return;
    const int mode = action->data().toInt();
    previous_mode_ = mode_;
    mode_ = mode;
    if (mode_button_)
        mode_button_->setText(action->text());

    settings_.setPasswordMode(mode);
    settings_.save();

    host::SystemSettings system_settings(settings_.filePath());
    system_settings.setPasswordMode(mode);
    system_settings.save();

    if (mode == 1)
    {
        try
        {
            const base::HostId host_id = host::HostStorage().hostId();
            if (host_id == 0)
            {
                LOG(INFO) << "Invalid host ID, cannot check for fixed password user";
            }
            else
            {
                const QString name = QLatin1Char('#') + QString::number(host_id);
                const base::User user = system_settings.userList()->find(name);
                if (user.isValid())
                {
                    LOG(INFO) << "Fixed password user" << name << "found in config";
                }
                else
                {
                    LOG(INFO) << "Fixed password user" << name << "not found, prompting setup";
                    promptForFixedPassword(host_id);
                }
            }
        }
        catch (const std::exception& error)
        {
            LOG(ERROR) << "Failed to check for fixed password user: " << error.what();
        }
    }

    // The page's list shows the stored mode, or its next Save would write the old one back.
    if (local_device_tab_)
        local_device_tab_->showPasswordMode(settings_.passwordMode());

    // The connect page shows the host's current password; back on a temporary one it shows a
    // fresh one, as the settings page's list does.
    if (mode != 1)
        Q_EMIT sig_newTemporaryPasswordWanted();

    LOG(INFO) << "Password mode changed to:" << mode << action->text();
}

void PasswordModeController::promptForFixedPassword(base::HostId host_id)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "=== promptForFixedPassword called for host_id:" << host_id << "===";
    const QString name = QLatin1Char('#') + QString::number(host_id);
    const int previous_mode = previous_mode_;
    LOG(INFO) << "Saving previous password mode:" << previous_mode;

    QDialog dialog(window_);
    dialog.setObjectName(QStringLiteral("fixedPasswordDialog"));
    dialog.setWindowTitle(tr("Set Fixed Password"));
    dialog.setMinimumWidth(400);
    QVBoxLayout* layout = new QVBoxLayout(&dialog);
    QLabel* info = new QLabel(
        tr("Fixed password mode requires a secure password.\n\nPassword requirements:\n"
           "• At least 8 characters\n• Contains uppercase letters (A-Z)\n"
           "• Contains lowercase letters (a-z)\n• Contains numbers (0-9)\n"
           "• Contains special characters (e.g. @#$%)"),
        &dialog);
    info->setWordWrap(true);
    layout->addWidget(info);
    layout->addWidget(new QLabel(tr("Enter password:"), &dialog));
    QLineEdit* password_edit = new QLineEdit(&dialog);
    password_edit->setObjectName(QStringLiteral("passwordEdit"));
    password_edit->setEchoMode(QLineEdit::Password);
    password_edit->setPlaceholderText(tr("Example: KoLute@905"));
    layout->addWidget(password_edit);
    layout->addWidget(new QLabel(tr("Confirm password:"), &dialog));
    QLineEdit* confirm_edit = new QLineEdit(&dialog);
    confirm_edit->setObjectName(QStringLiteral("confirmEdit"));
    confirm_edit->setEchoMode(QLineEdit::Password);
    layout->addWidget(confirm_edit);
    QCheckBox* show_box = new QCheckBox(tr("Show password"), &dialog);
    show_box->setObjectName(QStringLiteral("showPasswordBox"));
    layout->addWidget(show_box);
    QLabel* strength_label = new QLabel(&dialog);
    strength_label->setObjectName(QStringLiteral("strengthLabel"));
    strength_label->setStyleSheet(QStringLiteral("color: gray; font-size: 12px;"));
    layout->addWidget(strength_label);
    QHBoxLayout* buttons = new QHBoxLayout();
    buttons->addStretch();
    QPushButton* ok_button = new QPushButton(tr("OK"), &dialog);
    ok_button->setObjectName(QStringLiteral("okButton"));
    QPushButton* cancel_button = new QPushButton(tr("Cancel"), &dialog);
    cancel_button->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(ok_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);

    connect(show_box, &QCheckBox::toggled, &dialog, [password_edit, confirm_edit](bool checked) {
        const QLineEdit::EchoMode echo = checked ? QLineEdit::Normal : QLineEdit::Password;
        password_edit->setEchoMode(echo);
        confirm_edit->setEchoMode(echo);
    });
    connect(password_edit, &QLineEdit::textChanged, &dialog, [strength_label](const QString& text) {
        if (text.isEmpty())
        {
            strength_label->clear();
            strength_label->setStyleSheet(QStringLiteral("color: gray; font-size: 12px;"));
            return;
        }
        QString reason;
        if (checkStrength(text, reason))
        {
            strength_label->setText(tr("✓ Password strength: Strong"));
            strength_label->setStyleSheet(QStringLiteral("color: green; font-size: 12px;"));
        }
        else
        {
            strength_label->setText(QStringLiteral("✗ ") + reason);
            strength_label->setStyleSheet(QStringLiteral("color: red; font-size: 12px;"));
        }
    });
    connect(ok_button, &QPushButton::clicked, &dialog, [this, &dialog, password_edit, confirm_edit]() {
        QString reason;
        if (!checkStrength(password_edit->text(), reason))
        {
            message(QMessageBox::Warning, &dialog, tr("Insufficient Password Strength"), reason);
            return;
        }
        if (password_edit->text() != confirm_edit->text())
        {
            message(QMessageBox::Warning, &dialog, tr("Passwords Do Not Match"),
                   tr("The passwords entered twice are inconsistent, please re-enter."));
            return;
        }
        dialog.accept();
    });
    connect(cancel_button, &QPushButton::clicked, &dialog, &QDialog::reject);

    if (dialog.exec() != QDialog::Accepted)
    {
        LOG(INFO) << "Password setup cancelled by user";
        message(QMessageBox::Information, window_, tr("Cancelled"),
                 tr("Fixed password setup cancelled.\n\nWill revert to previous password mode."));
        LOG(INFO) << "Reverting to previous password mode:" << previous_mode;
        mode_ = previous_mode;
        settings_.setPasswordMode(previous_mode);
        settings_.save();
        host::SystemSettings system_settings(settings_.filePath());
        system_settings.setPasswordMode(previous_mode);
        system_settings.save();
        if (host::Server* server = local_host_ ? local_host_->server() : nullptr; server)
            server->setPasswordMode(previous_mode);
        if (mode_button_)
            mode_button_->setText(passwordModeButtonText(previous_mode));
        return;
    }

    const QString password = password_edit->text();
    LOG(INFO) << "Password accepted, creating user:" << name;
    base::User account = base::User::create(name, password);
    account.sessions = 127;
    account.flags = base::User::FLAG_ENABLED;
    if (!account.isValid())
    {
        LOG(ERROR) << "Failed to create valid user";
        message(QMessageBox::Critical, window_, tr("Error"), tr("Failed to create user, please try again."));
        return;
    }

    host::SystemSettings system_settings(settings_.filePath());
    system_settings.reload();
    const int32_t stored_mode = system_settings.passwordMode();
    LOG(INFO) << "Current password_mode from config:" << stored_mode;

    const std::unique_ptr<base::UserList> old_list = system_settings.userList();
    QList<base::User> accounts;
    for (const base::User& user : old_list->list())
    {
        if (user.name == name)
        {
            LOG(INFO) << "Replacing existing user:" << user.name;
            continue;
        }
        accounts.append(user);
    }
    accounts.append(account);
    LOG(INFO) << "Added fixed password user:" << name;

    LOG(INFO) << "=== Creating new UserList ===";
    std::unique_ptr<base::UserList> new_list = base::UserList::createEmpty();
    new_list->setSeedKey(old_list->seedKey());
    LOG(INFO) << "=== Adding users to new list ===";
    LOG(INFO) << "Total users to add:" << accounts.size();
    for (const base::User& user : accounts)
    {
        LOG(INFO) << "Adding user:" << user.name << "sessions:" << user.sessions << "flags:" << user.flags;
        new_list->add(user);
    }
    LOG(INFO) << "=== Calling setUserList ===";
    system_settings.setUserList(*new_list);
    LOG(INFO) << "=== Restoring password_mode to:" << stored_mode;
    system_settings.setPasswordMode(stored_mode);
    LOG(INFO) << "=== Calling sync ===";
    system_settings.save();
    LOG(INFO) << "=== Sync completed ===";
    LOG(INFO) << "Config file path:" << system_settings.filePath();

    LOG(INFO) << "=== Verifying user was saved ===";
    system_settings.reload();
    const base::User saved = system_settings.userList()->find(name);
    if (saved.isValid())
    {
        LOG(INFO) << "✓ VERIFIED: User" << name << "successfully saved to config";
        LOG(INFO) << "  User sessions:" << saved.sessions;
        LOG(INFO) << "  User flags:" << saved.flags;
        LOG(INFO) << "  User salt length:" << saved.salt.size();
        LOG(INFO) << "  User verifier length:" << saved.verifier.size();
        message(QMessageBox::Information, window_, tr("Success"), tr("Fixed password set successfully!"));
        LOG(INFO) << "Fixed password setup complete";
    }
    else
    {
        LOG(ERROR) << "✗ ERROR: User" << name << "NOT found after save!";
        message(QMessageBox::Critical, window_, tr("Error"),
                tr("Failed to save user! Please check configuration file permissions.\n\n"
                   "Configuration file: %1")
                    .arg(system_settings.filePath()));
    }
}

// static
bool PasswordModeController::checkStrength(const QString& password, QString& reason)
{
    if (password.size() < 8)
    {
        reason = QObject::tr("Password must be at least 8 characters long");
        return false;
    }
    if (!password.contains(QRegularExpression(QStringLiteral("[A-Z]"))))
    {
        reason = QObject::tr("Password must contain at least one uppercase letter");
        return false;
    }
    if (!password.contains(QRegularExpression(QStringLiteral("[a-z]"))))
    {
        reason = QObject::tr("Password must contain at least one lowercase letter");
        return false;
    }
    if (!password.contains(QRegularExpression(QStringLiteral("[0-9]"))))
    {
        reason = QObject::tr("Password must contain at least one digit");
        return false;
    }
    return true;
}

} // namespace kelto
