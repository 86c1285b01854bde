// The main window's side of the settings page: it builds the page, gives its tabs the window's
// settings and their save for the controls that apply at once, shows the window's copy of the
// settings in it, saves what the page stores, answers what the tabs signal (language, theme, the
// host switch, the passwords, forgetting the history), and wires the password mode
// (kelto::PasswordModeController) to the connect page and the page.

#include "all_in_one/window/main_window.h"

#include "all_in_one/window/password_mode.h"
#include "all_in_one/window/settings_general_tab.h"
#include "all_in_one/window/settings_local_device_tab.h"
#include "all_in_one/window/settings_page.h"
#include "all_in_one/window/settings_remote_control_tab.h"
#include "all_in_one/window/settings_users_tab.h"
#include "all_in_one/control/ui_control.h"
#include "base/logging.h"
#include "client/client_settings.h"
#include "client/router/router_manager.h"
#include "host/server/server.h"
#include "host/system_settings.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>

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
    client::openRouterManager(router_config, this);
}

// ---------------------------------------------------------------------------------------------
// Settings page.

QTabWidget* MainWindow::settingsTabs() const { return settings_view_ ? settings_view_->tabs() : nullptr; }
QLineEdit* MainWindow::fixedPasswordEdit() const
{
    return settings_view_ ? settings_view_->localDeviceTab()->fixedPasswordEdit() : nullptr;
}
QCheckBox* MainWindow::remoteControlSwitch() const
{
    return settings_view_ ? settings_view_->localDeviceTab()->remoteControlSwitch() : nullptr;
}
QLabel* MainWindow::remoteControlStateLabel() const
{
    return settings_view_ ? settings_view_->localDeviceTab()->remoteControlStateLabel() : nullptr;
}
QTreeWidget* MainWindow::userTree() const { return settings_view_ ? settings_view_->usersTab()->userTree() : nullptr; }
void MainWindow::refreshUserTree() { settings_view_->usersTab()->refresh(); }
void MainWindow::onAddUser() { settings_view_->usersTab()->addUser(); }
void MainWindow::onEditUser() { settings_view_->usersTab()->editUser(); }
void MainWindow::onDeleteUser() { settings_view_->usersTab()->deleteUser(); }

void MainWindow::setupSettingsPage()
{
    settings_view_ = new kelto::SettingsPage();
    kelto::SettingsGeneralTab* general = settings_view_->generalTab();
    kelto::SettingsRemoteControlTab* remote_control = settings_view_->remoteControlTab();
    kelto::SettingsLocalDeviceTab* local_device = settings_view_->localDeviceTab();
    kelto::SettingsUsersTab* users = settings_view_->usersTab();

    // The widgets the rest of the window writes into.
    setLanguageList(general->languageList());
    setRouterStatusLabel(general->routerStatusLabel());
    setSettingsHostIdEdit(local_device->hostIdEdit());
    settingsPasswordEdit_ = local_device->oneTimePasswordEdit();
    password_mode_->setLocalDeviceTab(local_device);
    settings_view_->setMessenger(
        [this](QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text) {
            messageIn(icon, parent, title, text);
        });

    // The controls that apply at once write the window's copy and save it.
    settings_view_->setApplyNow(&settings_, [this]() { return saveSettingsNow(); });

    // First values, before any handler is connected.
    if (settings_.oneTimeSessions() == 100)
        settings_.setOneTimeSessions(127);
    general->showTheme(settings_.theme());
    settings_view_->show(settings_);
    refreshHistoryCount();
    setRemoteControlState(host::SystemSettings(settings_.filePath()).isHostEnabled());

    connect(general, &kelto::SettingsGeneralTab::sig_languageChanged, this, &MainWindow::onLanguageChanged);
    connect(general, &kelto::SettingsGeneralTab::sig_themeChanged, this, &MainWindow::applyTheme);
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
    connect(local_device, &kelto::SettingsLocalDeviceTab::sig_refreshPassword, this, &MainWindow::onRefreshPassword);
    connect(local_device, &kelto::SettingsLocalDeviceTab::sig_setFixedPassword, password_mode_,
            [this]() { password_mode_->setFixedPassword(); });
    connect(password_mode_, &kelto::PasswordModeController::sig_accountsChanged, users,
            &kelto::SettingsUsersTab::refresh);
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

    clientSettingsReadable();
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
    if (host_status != all_in_one::HOST_STATUS_STARTING && host_status != all_in_one::HOST_STATUS_RUNNING)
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

void MainWindow::setupPasswordMode()
{
    password_mode_ = new kelto::PasswordModeController(settings_, this);
    password_mode_->setMessenger(
        [this](QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text) {
            messageIn(icon, parent, title, text);
        });
    password_mode_->setLocalHost(local_host_);
    password_mode_->setModeButton(connect_page_->passwordModeButton(), connect_page_->passwordModeLabel());
    connect(password_mode_, &kelto::PasswordModeController::sig_newTemporaryPasswordWanted, this,
            &MainWindow::onRefreshPassword);
}

bool checkPasswordStrength(const QString& password, QString& reason)
{
    return kelto::PasswordModeController::checkStrength(password, reason);
}
