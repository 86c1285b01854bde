// The main window's side of the settings page: it builds the page, shows the window's copy of
// the settings in it, saves what the page stores and answers the controls that apply at once.

#include "all_in_one/main_window.h"

#include "all_in_one/settings_general_tab.h"
#include "all_in_one/settings_local_device_tab.h"
#include "all_in_one/settings_page.h"
#include "all_in_one/settings_remote_control_tab.h"
#include "all_in_one/settings_users_tab.h"
#include "all_in_one/ui_control.h"
#include "base/logging.h"
#include "base/peer/user_list.h"
#include "client/client_settings.h"
#include "client/router/router_manager.h"
#include "host/host_storage.h"
#include "host/server.h"
#include "host/system_settings.h"
#include "proto/peer.pb.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <QDialog>
#include <QMenu>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

QString passwordModeButtonText(int mode)
{
    switch (mode)
    {
        case 1:
            return MainWindow::tr("🔐 Fixed Password");
        case 2:
            return MainWindow::tr("🔔 Remote Confirmation");
        default:
            return MainWindow::tr("🔓 Temporary Password");
    }
}

} // namespace

void MainWindow::onRouterManagement()
{
    LOG(INFO) << "[ACTION] Router management";
    client::RouterConfig router_config;
    router_config.address = settings_.routerAddress();
    router_config.port = static_cast<uint16_t>(settings_.routerPort());
    router_config.username = settings_.routerUserName();
    router_config.password = settings_.routerPassword();
    if (router_config.address.isEmpty() || router_config.port == 0)
    {
        warn(tr("Warning"), tr("Please configure server before connecting."));
        return;
    }
    client::openRouterManager(router_config);
}

// ---------------------------------------------------------------------------------------------
// Settings page.

QTabWidget* MainWindow::settingsTabs() const { return settings_view_ ? settings_view_->tabs() : nullptr; }
QTreeWidget* MainWindow::userTree() const { return settings_view_ ? settings_view_->usersTab()->userTree() : nullptr; }
void MainWindow::refreshUserTree() { settings_view_->usersTab()->refresh(); }
void MainWindow::onAddUser() { settings_view_->usersTab()->addUser(); }
void MainWindow::onEditUser() { settings_view_->usersTab()->editUser(); }
void MainWindow::onDeleteUser() { settings_view_->usersTab()->deleteUser(); }

void MainWindow::setupSettingsPage()
{
    settings_view_ = new kelto::SettingsPage();
    settings_page_ = settings_view_;
    kelto::SettingsGeneralTab* general = settings_view_->generalTab();
    kelto::SettingsRemoteControlTab* remote_control = settings_view_->remoteControlTab();
    kelto::SettingsLocalDeviceTab* local_device = settings_view_->localDeviceTab();
    kelto::SettingsUsersTab* users = settings_view_->usersTab();

    // The widgets the rest of the window writes into.
    setLanguageList(general->languageList());
    setRouterStatusLabel(general->routerStatusLabel());
    setSettingsHostIdEdit(local_device->hostIdEdit());
    settingsPasswordEdit_ = local_device->oneTimePasswordEdit();
    fixed_password_edit_ = local_device->fixedPasswordEdit();
    remoteControlSwitch_ = local_device->remoteControlSwitch();
    remoteControlStateLabel_ = local_device->remoteControlStateLabel();
    users->setMessenger([this](QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text) {
        messageIn(icon, parent, title, text);
    });

    // First values, before any handler is connected.
    if (settings_.oneTimeSessions() == 100)
        settings_.setOneTimeSessions(127);
    general->showTheme(settings_.theme());
    settings_view_->show(settings_);
    refreshHistoryCount();
    setRemoteControlState(host::SystemSettings(settings_.filePath()).isHostEnabled());

    connect(general, &kelto::SettingsGeneralTab::sig_languageChanged, this, &MainWindow::onLanguageChanged);
    connect(general, &kelto::SettingsGeneralTab::sig_themeChanged, this, &MainWindow::applyTheme);
    connect(general, &kelto::SettingsGeneralTab::sig_routerEnabledChanged, this, [this](bool checked) {
        settings_.setValue(QStringLiteral("general.router.enabled"), checked);
        saveSettingsNow();
    });
    connect(remote_control, &kelto::SettingsRemoteControlTab::sig_clearHistory, this, [this]() {
        settings_.clearAddressList();
        settings_.setConnectionHistory(QJsonArray());
        if (saveSettingsNow())
        {
            refreshRecentConnections();
            refreshHistoryCount();
        }
    });
    connect(local_device, &kelto::SettingsLocalDeviceTab::sig_remoteControlToggled, this,
            &MainWindow::onRemoteControlToggle);
    connect(local_device, &kelto::SettingsLocalDeviceTab::sig_autoStartChanged, this, [this](bool checked) {
        settings_.setStartWithWindows(checked);
        saveSettingsNow();
    });
    connect(local_device, &kelto::SettingsLocalDeviceTab::sig_oneTimePasswordEnabledChanged, this,
            [this](bool checked) {
                settings_.setValue(QStringLiteral("host.security.one_time_password.enabled"), checked);
                saveSettingsNow();
                LOG(INFO) << "One-time password enabled state changed to:" << checked;
            });
    connect(local_device, &kelto::SettingsLocalDeviceTab::sig_oneTimePasswordLengthChanged, this, [this](int value) {
        settings_.setValue(QStringLiteral("host.security.one_time_password.length"), value);
        saveSettingsNow();
        LOG(INFO) << "One-time password length changed to:" << value;
    });
    connect(local_device, &kelto::SettingsLocalDeviceTab::sig_passwordModeChanged, this, [this](int mode) {
        settings_.setPasswordMode(mode);
        saveSettingsNow();
        if (mode == 0)
        {
            LOG(INFO) << "Switched to Temporary Password mode, triggering refresh";
            onRefreshPassword();
        }
        LOG(INFO) << "Password mode changed to:" << mode;
    });
    connect(local_device, &kelto::SettingsLocalDeviceTab::sig_refreshPassword, this, &MainWindow::onRefreshPassword);
    connect(local_device, &kelto::SettingsLocalDeviceTab::sig_setFixedPassword, this, [this]() { setFixedPassword(); });
    connect(settings_view_, &kelto::SettingsPage::sig_routerManagement, this, &MainWindow::onRouterManagement);
    connect(settings_view_, &kelto::SettingsPage::sig_save, this, [this]() { saveSettings(); });
    connect(settings_view_, &kelto::SettingsPage::sig_reset, this, &MainWindow::resetSettings);

    users->refresh();
}

void MainWindow::setRemoteControlState(bool running)
{
    if (settings_view_)
        settings_view_->localDeviceTab()->setRemoteControlState(running);
}

void MainWindow::updateRouterFieldsEnabled()
{
    if (settings_view_)
        settings_view_->generalTab()->updateRouterFieldsEnabled();
}

void MainWindow::loadSettings()
{
    settings_.reload();

    client::ClientSettings client_settings;
    settings_.setAutoScrolling(client_settings.autoScrolling());
    settings_.setSendKeyCombinations(client_settings.sendKeyCombinations());
    settings_.setToolbarPinned(client_settings.toolBarPinned());
    settings_.setScale(client_settings.scale());
    settings_.setPauseAudio(client_settings.pauseAudio());
    settings_.setPauseVideo(client_settings.pauseVideo());

    if (!settings_view_)
        return;
    settings_view_->forgetReset();
    settings_view_->show(settings_);
    refreshHistoryCount();
}

void MainWindow::refreshHistoryCount()
{
    if (!settings_view_)
        return;
    // The entries of the recent-connections list; the old address list, which nothing fills
    // any more, counts only while a file still holds one.
    const qsizetype count = std::max(settings_.connectionHistory().size(), settings_.addressList().size());
    settings_view_->remoteControlTab()->showHistoryCount(count);
}

bool MainWindow::saveSettingsNow()
{
    if (settings_.save())
        return true;
    warn(tr("Warning"),
         tr("The configuration can not be written. Make sure that you have sufficient rights to write."));
    return false;
}

bool MainWindow::saveSettings()
{
    const bool password_stored = settings_view_->store(&settings_);
    if (!saveSettingsNow())
        return false;
    settings_view_->forgetReset();
    syncClientSettings();

    if (!password_stored)
    {
        warn(tr("Warning"), tr("The router password could not be stored protected; it was not saved."));
        return false;
    }

    const QString locale = settings_.locale();
    const bool locale_changed = saved_locale_.has_value() && *saved_locale_ != locale;
    saved_locale_ = locale;
    inform(tr("Settings Saved"),
           locale_changed ? tr("Settings have been saved successfully!\n\nLanguage change will take effect after "
                               "restarting the application.")
                          : tr("All settings have been saved successfully!"));
    return true;
}

void MainWindow::resetSettings()
{
    const QMessageBox::StandardButton answer =
        QMessageBox::question(this, tr("Reset Settings"), tr("Are you sure you want to reset all settings to default values?"),
                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;

    // The defaults stay in the page until Save: nothing reaches the window's settings before
    // then, so a save of anything else (history, favourites, theme) does not write a reset the
    // person never saved.
    settings_view_->reset(settings_);
    inform(tr("Settings Reset"),
           tr("All settings have been reset to default values.\n\nClick 'Save' to apply these changes."));
}

bool MainWindow::setFixedPassword()
{
    const QString password = settings_view_->localDeviceTab()->fixedPasswordEdit()->text();
    if (password.isEmpty())
    {
        warnIn(this, tr("Warning"), tr("Password cannot be empty"));
        return false;
    }

    bool ok = false;
    const QString id_text = settings_view_->localDeviceTab()->hostIdEdit()->text();
    const qulonglong host_id = id_text.toULongLong(&ok, 10);
    if (!ok || host_id == 0)
    {
        warnIn(this, tr("Error"), tr("Device ID not available, please start the service first"));
        return false;
    }

    const QString name = QLatin1Char('#') + QString::number(host_id);
    base::User account = base::User::create(name, password);
    if (!account.isValid())
    {
        LOG(ERROR) << "Failed to create fixed password user";
        warnIn(this, tr("Error"), tr("Failed to create user, please try again."));
        return false;
    }
    account.sessions = proto::peer::SESSION_TYPE_DESKTOP_MANAGE | proto::peer::SESSION_TYPE_DESKTOP_VIEW |
        proto::peer::SESSION_TYPE_FILE_TRANSFER | proto::peer::SESSION_TYPE_SYSTEM_INFO |
        proto::peer::SESSION_TYPE_TEXT_CHAT;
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
        warnIn(this, tr("Error"),
               tr("Failed to save user: %1").arg(QDir::toNativeSeparators(system_settings.filePath())));
        return false;
    }
    informIn(this, tr("Success"), tr("Fixed password set successfully"));
    settings_view_->localDeviceTab()->fixedPasswordEdit()->clear();
    settings_view_->usersTab()->refresh();
    return true;
}

void MainWindow::warnIn(QWidget* parent, const QString& title, const QString& text)
{
    if (warner_)
        warner_(title, text);
    else
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
}

void MainWindow::informIn(QWidget* parent, const QString& title, const QString& text)
{
    if (warner_)
        warner_(title, text);
    else
        QMessageBox::information(parent, title, text, QMessageBox::Ok);
}

void MainWindow::messageIn(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text)
{
    if (icon == QMessageBox::Information)
        informIn(parent, title, text);
    else if (icon == QMessageBox::Critical)
        critical(title, text);
    else
        warnIn(parent, title, text);
}

void MainWindow::onRefreshPassword()
{
    LOG(INFO) << "onRefreshPassword called";
    if (host::Server* server = local_host_->server())
    {
        LOG(WARNING) << "Using deprecated in-process mode for password refresh";
        server->onChangeOneTimePassword();
        LOG(INFO) << "Requested password refresh from local server";
        return;
    }

    if (!service_link_->isConnected())
    {
        LOG(INFO) << "Service not connected, attempting to connect...";
        connectToService();
        QTimer::singleShot(2000, this, [this]() {
            if (service_link_->isConnected())
            {
                LOG(INFO) << "Connected to service, retrying password refresh";
                onRefreshPassword();
            }
            else
            {
                LOG(WARNING) << "Still not connected to service";
            }
        });
        return;
    }

    const int host_status = service_link_->hostStatus();
    LOG(INFO) << "Current host status: " << host_status;
    if (host_status != 1 && host_status != 2)
    {
        LOG(WARNING) << "Cannot refresh password: service not running (status: " << host_status << ")";
        warn(tr("Warning"),
             tr("Host service is not running (status: %1). Please start the service first.").arg(host_status));
        return;
    }
    sendServiceCommand(all_in_one::UiControlCommand::GENERATE_PASSWORD);
    LOG(INFO) << "Requested password refresh from service via IPC (status: " << host_status << ")";
}

// ---------------------------------------------------------------------------------------------
// The password mode: the menu beside the local ID, and the fixed password it may ask for.

void MainWindow::setupPasswordModeMenu()
{
    QPushButton* button = connect_page_->passwordModeButton();
    button->setText(passwordModeButtonText(0));
    QMenu* mode_menu = new QMenu(button);
    mode_menu->setObjectName(QStringLiteral("passwordModeMenu"));
    for (int mode : { 0, 1 })
    {
        QAction* action = mode_menu->addAction(passwordModeButtonText(mode));
        action->setData(mode);
    }
    button->setMenu(mode_menu);
    connect(mode_menu, &QMenu::triggered, this, &MainWindow::onPasswordModeMenuTriggered);
    updatePasswordModeLabel();
}

void MainWindow::updatePasswordModeLabel()
{
    if (!passwordModeLabel())
        return;
    switch (settings_.passwordMode())
    {
        case 0:
            passwordModeLabel()->setText(tr("Temporary Password"));
            passwordModeLabel()->setStyleSheet(QStringLiteral("font-size: 13px; color: #28a745; font-weight: bold;"));
            break;
        case 1:
            passwordModeLabel()->setText(tr("Fixed Password"));
            passwordModeLabel()->setStyleSheet(QStringLiteral("font-size: 13px; color: #0078d4; font-weight: bold;"));
            break;
        default:
            passwordModeLabel()->setText(tr("Unknown"));
            passwordModeLabel()->setStyleSheet(QStringLiteral("font-size: 13px; color: #666; font-weight: bold;"));
            break;
    }
}

void MainWindow::onPasswordModeMenuTriggered(QAction* action)
{
    if (!action)
        return;
    const int mode = action->data().toInt();
    previous_password_mode_ = password_mode_;
    password_mode_ = mode;
    if (passwordModeButton())
        passwordModeButton()->setText(action->text());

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
    if (settings_view_)
        settings_view_->localDeviceTab()->showPasswordMode(settings_.passwordMode());

    if (remotePasswordEdit_)
    {
        if (mode == 1)
        {
            remotePasswordEdit_->setPlaceholderText(tr("Fixed password set"));
        }
        else
        {
            remotePasswordEdit_->setPlaceholderText(tr("Generating..."));
            onRefreshPassword();
        }
    }
    LOG(INFO) << "Password mode changed to:" << mode << action->text();
}

void MainWindow::promptForFixedPassword(base::HostId host_id)
{
    LOG(INFO) << "=== promptForFixedPassword called for host_id:" << host_id << "===";
    const QString name = QLatin1Char('#') + QString::number(host_id);
    const int previous_mode = previous_password_mode_;
    LOG(INFO) << "Saving previous password mode:" << previous_mode;

    QDialog dialog(this);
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
        if (checkPasswordStrength(text, reason))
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
        if (!checkPasswordStrength(password_edit->text(), reason))
        {
            warnIn(&dialog, tr("Insufficient Password Strength"), reason);
            return;
        }
        if (password_edit->text() != confirm_edit->text())
        {
            warnIn(&dialog, tr("Passwords Do Not Match"),
                   tr("The passwords entered twice are inconsistent, please re-enter."));
            return;
        }
        dialog.accept();
    });
    connect(cancel_button, &QPushButton::clicked, &dialog, &QDialog::reject);

    if (dialog.exec() != QDialog::Accepted)
    {
        LOG(INFO) << "Password setup cancelled by user";
        informIn(this, tr("Cancelled"),
                 tr("Fixed password setup cancelled.\n\nWill revert to previous password mode."));
        LOG(INFO) << "Reverting to previous password mode:" << previous_mode;
        password_mode_ = previous_mode;
        settings_.setPasswordMode(previous_mode);
        settings_.save();
        host::SystemSettings system_settings(settings_.filePath());
        system_settings.setPasswordMode(previous_mode);
        system_settings.save();
        if (host::Server* server = local_host_->server())
            server->setPasswordMode(previous_mode);
        if (passwordModeButton())
            passwordModeButton()->setText(passwordModeButtonText(previous_mode));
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
        critical(tr("Error"), tr("Failed to create user, please try again."));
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
        informIn(this, tr("Success"), tr("Fixed password set successfully!"));
        LOG(INFO) << "Fixed password setup complete";
    }
    else
    {
        LOG(ERROR) << "✗ ERROR: User" << name << "NOT found after save!";
        critical(tr("Error"), tr("Failed to save user! Please check configuration file permissions.\n\n"
                                 "Configuration file: %1")
                                  .arg(system_settings.filePath()));
    }
}

bool checkPasswordStrength(const QString& password, QString& reason)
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
