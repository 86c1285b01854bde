#include "all_in_one/main_window.h"

#include "all_in_one/main_window_controls.h"
#include "all_in_one/ui_control.h"
#include "base/gui/gui_application.h"
#include "base/logging.h"
#include "base/peer/user_list.h"
#include "client/client_settings.h"
#include "client/router/router_manager.h"
#include "host/server.h"
#include "host/settings_tree.h"
#include "host/system_settings.h"
#include "proto/peer.pb.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QGroupBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace {

// The languages of the settings page in list order: code and display name.
struct LanguageItem
{
    const char* code;
    const char* name;
};
const LanguageItem kLanguages[] = {
    { "zh_CN", QT_TRANSLATE_NOOP("MainWindow", "Chinese (China)") },
    { "zh_TW", QT_TRANSLATE_NOOP("MainWindow", "Chinese (Taiwan)") },
    { "cs", QT_TRANSLATE_NOOP("MainWindow", "Czech") },
    { "da", QT_TRANSLATE_NOOP("MainWindow", "Danish") },
    { "nl", QT_TRANSLATE_NOOP("MainWindow", "Dutch") },
    { "en", QT_TRANSLATE_NOOP("MainWindow", "English") },
    { "fi", QT_TRANSLATE_NOOP("MainWindow", "Finnish") },
    { "fr", QT_TRANSLATE_NOOP("MainWindow", "French") },
    { "de", QT_TRANSLATE_NOOP("MainWindow", "German") },
    { "el", QT_TRANSLATE_NOOP("MainWindow", "Greek") },
    { "he", QT_TRANSLATE_NOOP("MainWindow", "Hebrew") },
    { "hu", QT_TRANSLATE_NOOP("MainWindow", "Hungarian") },
    { "it", QT_TRANSLATE_NOOP("MainWindow", "Italian") },
    { "nb", QT_TRANSLATE_NOOP("MainWindow", "Norwegian Bokmål") },
    { "fa", QT_TRANSLATE_NOOP("MainWindow", "Persian") },
    { "pl", QT_TRANSLATE_NOOP("MainWindow", "Polish") },
    { "pt", QT_TRANSLATE_NOOP("MainWindow", "Portuguese") },
    { "pt_BR", QT_TRANSLATE_NOOP("MainWindow", "Portuguese (Brazil)") },
    { "ru", QT_TRANSLATE_NOOP("MainWindow", "Russian") },
    { "es", QT_TRANSLATE_NOOP("MainWindow", "Spanish") },
    { "sv", QT_TRANSLATE_NOOP("MainWindow", "Swedish") },
    { "tr", QT_TRANSLATE_NOOP("MainWindow", "Turkish") },
    { "uk", QT_TRANSLATE_NOOP("MainWindow", "Ukrainian") },
};

// The value at the dotted |path| of the settings tree, with the file's type rules.
int treeInt(const QJsonObject& tree, const char* path, int fallback)
{
    return host::settings_tree::intAt(tree, QString::fromLatin1(path).split(QLatin1Char('.')), fallback);
}

bool treeBool(const QJsonObject& tree, const char* path, bool fallback)
{
    return host::settings_tree::boolAt(tree, QString::fromLatin1(path).split(QLatin1Char('.')), fallback);
}

QString treeString(const QJsonObject& tree, const char* path, const QString& fallback)
{
    return host::settings_tree::stringAt(tree, QString::fromLatin1(path).split(QLatin1Char('.')), fallback);
}

// Shows |value| in |spin|; false when the box cannot hold it (it then shows the nearest bound).
bool showNumber(QSpinBox* spin, int value)
{
    spin->setValue(value);
    return spin->value() == value;
}

void addRow(QGridLayout* grid, int row, const QString& label, QWidget* field, QWidget* parent)
{
    grid->addWidget(new QLabel(label, parent), row, 0);
    grid->addWidget(field, row, 1);
}

const char kRemoteControlOnColour[] = "#28a745";
const char kRemoteControlOffColour[] = "#6c757d";

} // namespace

using main_window::showItem;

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
// Settings page: the host's accounts.

const MainWindow::SessionTypeText MainWindow::kUserSessionTypes[7] = {
    { proto::peer::SESSION_TYPE_DESKTOP_MANAGE, QT_TR_NOOP("🖥️ Desktop Control"), QT_TR_NOOP("Desktop Control") },
    { proto::peer::SESSION_TYPE_DESKTOP_VIEW, QT_TR_NOOP("👁️ Desktop View"), QT_TR_NOOP("Desktop View") },
    { proto::peer::SESSION_TYPE_FILE_TRANSFER, QT_TR_NOOP("📁 File Transfer"), QT_TR_NOOP("File Transfer") },
    { proto::peer::SESSION_TYPE_SYSTEM_INFO, QT_TR_NOOP("📊 System Information"), QT_TR_NOOP("System Info") },
    { proto::peer::SESSION_TYPE_TEXT_CHAT, QT_TR_NOOP("💬 Text Chat"), QT_TR_NOOP("Text Chat") },
    { proto::peer::SESSION_TYPE_SHELL, QT_TR_NOOP("🖱️ Remote Terminal"), QT_TR_NOOP("Remote Terminal") },
    { proto::peer::SESSION_TYPE_PORT_FORWARDING, QT_TR_NOOP("🔄 Port Forwarding"), QT_TR_NOOP("Port Forwarding") },
};

void MainWindow::setupSettingsPage()
{
    settings_page_ = new QWidget();
    settings_page_->setObjectName(QStringLiteral("settingsPage"));
    QVBoxLayout* settings_layout = new QVBoxLayout(settings_page_);

    QLabel* title = new QLabel(tr("⚙️ Settings"), settings_page_);
    title->setObjectName(QStringLiteral("settingsTitleLabel"));
    settings_layout->addWidget(title);

    settings_tabs_ = new QTabWidget(settings_page_);
    settings_tabs_->setObjectName(QStringLiteral("settingsTabs"));
    settings_tabs_->addTab(createGeneralTab(), tr("🌐 General"));
    settings_tabs_->addTab(createRemoteControlTab(), tr("🔗 Remote Control"));
    QScrollArea* local_device_scroll = new QScrollArea();
    local_device_scroll->setWidgetResizable(true);
    local_device_scroll->setFrameShape(QFrame::NoFrame);
    local_device_scroll->setWidget(createLocalDeviceTab());
    settings_tabs_->addTab(local_device_scroll, tr("💻 Local Device"));
    settings_tabs_->addTab(createUserManagementTab(), tr("👥 User Management"));
    settings_layout->addWidget(settings_tabs_, 1);

    QHBoxLayout* buttons = new QHBoxLayout();
    // Next to the router settings: the administrator's view of the configured router.
    QPushButton* router_management = new QPushButton(tr("Router Management"), settings_page_);
    router_management->setObjectName(QStringLiteral("routerManagementButton"));
    connect(router_management, &QPushButton::clicked, this, &MainWindow::onRouterManagement);
    buttons->addWidget(router_management);
    buttons->addStretch();
    QPushButton* save_button = new QPushButton(tr("💾 Save"), settings_page_);
    save_button->setObjectName(QStringLiteral("saveSettingsButton"));
    save_button->setProperty("class", QStringLiteral("primary"));
    QPushButton* reset_button = new QPushButton(tr("🔄 Reset"), settings_page_);
    reset_button->setObjectName(QStringLiteral("resetSettingsButton"));
    reset_button->setProperty("class", QStringLiteral("danger"));
    buttons->addWidget(save_button);
    buttons->addWidget(reset_button);
    settings_layout->addLayout(buttons);

    // First values, before any handler is connected.
    if (settings_.oneTimeSessions() == 100)
        settings_.setOneTimeSessions(127);
    // Any other stored theme shows as the light one, which is what a save then writes.
    const int theme = settings_.theme();
    theme_list_->setCurrentIndex(theme >= 0 && theme <= 2 ? theme : 0);
    refreshSettingsControls(settings_);
    setRemoteControlState(host::SystemSettings(settings_.filePath()).isHostEnabled());

    connect(language_list_.data(), &QComboBox::currentIndexChanged, this, [this](int index) {
        unshown_values_.removeAll(language_list_.data());
        onLanguageChanged(index);
    });
    connect(theme_list_.data(), &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index <= 2)
            applyTheme(index);
    });
    connect(router_enabled_box_.data(), &QCheckBox::toggled, this, [this](bool checked) {
        updateRouterFieldsEnabled();
        settings_.setValue(QStringLiteral("general.router.enabled"), checked);
        saveSettingsNow();
    });
    connect(remoteControlSwitch_.data(), &QCheckBox::toggled, this, [this](bool checked) {
        setRemoteControlState(checked);
        onRemoteControlToggle(checked);
    });
    connect(auto_start_box_.data(), &QCheckBox::toggled, this, [this](bool checked) {
        settings_.setStartWithWindows(checked);
        saveSettingsNow();
    });
    connect(one_time_password_box_.data(), &QCheckBox::toggled, this, [this](bool checked) {
        settings_.setValue(QStringLiteral("host.security.one_time_password.enabled"), checked);
        saveSettingsNow();
        LOG(INFO) << "One-time password enabled state changed to:" << checked;
        auth_mode_list_->setEnabled(checked);
        // Without a temporary password only the fixed one can let anybody in.
        if (!checked && auth_mode_list_->currentData().toInt() == 0 && auth_mode_list_->currentIndex() >= 0)
            auth_mode_list_->setCurrentIndex(auth_mode_list_->findData(1));
    });
    connect(one_time_password_length_spin_.data(), &QSpinBox::valueChanged, this, [this](int value) {
        unshown_values_.removeAll(one_time_password_length_spin_.data());
        settings_.setValue(QStringLiteral("host.security.one_time_password.length"), value);
        saveSettingsNow();
        LOG(INFO) << "One-time password length changed to:" << value;
    });
    connect(auth_mode_list_.data(), &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0)
            return;
        unshown_values_.removeAll(auth_mode_list_.data());
        const int mode = auth_mode_list_->itemData(index).toInt();
        settings_.setPasswordMode(mode);
        saveSettingsNow();
        if (mode == 0)
        {
            LOG(INFO) << "Switched to Temporary Password mode, triggering refresh";
            onRefreshPassword();
        }
        LOG(INFO) << "Password mode changed to:" << mode;
    });
    // A control changed by the person writes its own value from then on.
    for (QSpinBox* spin : { router_port_spin_.data(), update_frequency_spin_.data(), tcp_port_spin_.data(),
                            one_time_sessions_spin_.data() })
    {
        connect(spin, &QSpinBox::valueChanged, this, [this, spin]() { unshown_values_.removeAll(spin); });
    }
    for (QComboBox* list : { session_type_list_.data(), scale_list_.data() })
    {
        connect(list, &QComboBox::currentIndexChanged, this, [this, list]() { unshown_values_.removeAll(list); });
    }
    for (QLineEdit* edit : { router_password_edit_.data(), router_public_key_edit_.data() })
    {
        connect(edit, &QLineEdit::textEdited, this, [this, edit]() { unshown_values_.removeAll(edit); });
    }
    connect(save_button, &QPushButton::clicked, this, [this]() { saveSettings(); });
    connect(reset_button, &QPushButton::clicked, this, &MainWindow::resetSettings);

    loadUsers();
}

QWidget* MainWindow::createGeneralTab()
{
    QWidget* tab = new QWidget();
    tab->setObjectName(QStringLiteral("generalTab"));
    QVBoxLayout* layout = new QVBoxLayout(tab);

    QGroupBox* basic = new QGroupBox(tr("🌐 Basic Settings"), tab);
    QGridLayout* basic_grid = new QGridLayout(basic);
    QComboBox* languages = new QComboBox(basic);
    languages->setObjectName(QStringLiteral("languageList"));
    for (const LanguageItem& language : kLanguages)
        languages->addItem(tr(language.name), QString::fromLatin1(language.code));
    setLanguageList(languages);
    addRow(basic_grid, 0, tr("Language:"), languages, basic);
    theme_list_ = new QComboBox(basic);
    theme_list_->setObjectName(QStringLiteral("themeList"));
    theme_list_->addItem(tr("Light"), 0);
    theme_list_->addItem(tr("Dark"), 1);
    theme_list_->addItem(tr("System"), 2);
    addRow(basic_grid, 1, tr("Theme:"), theme_list_, basic);
    layout->addWidget(basic);

    QGroupBox* router = new QGroupBox(tr("🔀 Signaling Server Settings"), tab);
    QGridLayout* router_grid = new QGridLayout(router);
    router_enabled_box_ = new QCheckBox(tr("Enable"), router);
    router_enabled_box_->setObjectName(QStringLiteral("routerEnabledBox"));
    router_grid->addWidget(router_enabled_box_, 0, 0, 1, 2);
    router_address_edit_ = new QLineEdit(router);
    router_address_edit_->setObjectName(QStringLiteral("routerAddressEdit"));
    addRow(router_grid, 1, tr("Address:"), router_address_edit_, router);
    router_port_spin_ = new QSpinBox(router);
    router_port_spin_->setObjectName(QStringLiteral("routerPortSpin"));
    router_port_spin_->setRange(1, 65535);
    addRow(router_grid, 2, tr("Port:"), router_port_spin_, router);
    router_user_edit_ = new QLineEdit(router);
    router_user_edit_->setObjectName(QStringLiteral("routerUserEdit"));
    addRow(router_grid, 3, tr("User:"), router_user_edit_, router);
    router_password_edit_ = new QLineEdit(router);
    router_password_edit_->setObjectName(QStringLiteral("routerPasswordEdit"));
    router_password_edit_->setEchoMode(QLineEdit::Password);
    addRow(router_grid, 4, tr("Pass:"), router_password_edit_, router);
    router_public_key_edit_ = new QLineEdit(router);
    router_public_key_edit_->setObjectName(QStringLiteral("routerPublicKeyEdit"));
    router_public_key_edit_->setPlaceholderText(tr("Paste hex key"));
    addRow(router_grid, 5, tr("Public Key:"), router_public_key_edit_, router);
    QLabel* status = new QLabel(tr("Waiting..."), router);
    status->setObjectName(QStringLiteral("routerStatusLabel"));
    status->setStyleSheet(QStringLiteral("background-color: #f8d7da; color: #721c24; padding: 4px 12px; "
                                         "border-radius: 12px; font-size: 13px; font-weight: 600;"));
    setRouterStatusLabel(status);
    addRow(router_grid, 6, tr("Status:"), status, router);
    layout->addWidget(router);

    QGroupBox* update = new QGroupBox(tr("🔄 Update Settings"), tab);
    QGridLayout* update_grid = new QGridLayout(update);
    check_updates_box_ = new QCheckBox(tr("Check for Updates"), update);
    check_updates_box_->setObjectName(QStringLiteral("checkUpdatesBox"));
    update_grid->addWidget(check_updates_box_, 0, 0, 1, 2);
    auto_update_box_ = new QCheckBox(tr("Auto Update"), update);
    auto_update_box_->setObjectName(QStringLiteral("autoUpdateBox"));
    update_grid->addWidget(auto_update_box_, 1, 0, 1, 2);
    update_frequency_spin_ = new QSpinBox(update);
    update_frequency_spin_->setObjectName(QStringLiteral("updateFrequencySpin"));
    update_frequency_spin_->setRange(1, 30);
    update_frequency_spin_->setSuffix(tr(" days"));
    addRow(update_grid, 2, tr("Frequency:"), update_frequency_spin_, update);
    update_server_edit_ = new QLineEdit(update);
    update_server_edit_->setObjectName(QStringLiteral("updateServerEdit"));
    addRow(update_grid, 3, tr("Server:"), update_server_edit_, update);
    layout->addWidget(update);

    layout->addStretch();
    return tab;
}

QWidget* MainWindow::createRemoteControlTab()
{
    QWidget* tab = new QWidget();
    tab->setObjectName(QStringLiteral("remoteControlTab"));
    QVBoxLayout* layout = new QVBoxLayout(tab);

    QGroupBox* session = new QGroupBox(tr("🔗 Session Settings"), tab);
    QGridLayout* session_grid = new QGridLayout(session);
    session_type_list_ = new QComboBox(session);
    session_type_list_->setObjectName(QStringLiteral("sessionTypeList"));
    session_type_list_->addItem(tr("Desktop Manage"), 1);
    session_type_list_->addItem(tr("Desktop View"), 2);
    session_type_list_->addItem(tr("File Transfer"), 4);
    addRow(session_grid, 0, tr("Session Type:"), session_type_list_, session);
    display_name_edit_ = new QLineEdit(session);
    display_name_edit_->setObjectName(QStringLiteral("displayNameEdit"));
    addRow(session_grid, 1, tr("Display Name:"), display_name_edit_, session);
    one_time_password_option_box_ = new QCheckBox(tr("Show OTP Option"), session);
    one_time_password_option_box_->setObjectName(QStringLiteral("showOtpOptionBox"));
    one_time_password_option_box_->hide();
    session_grid->addWidget(one_time_password_option_box_, 2, 0, 1, 2);
    layout->addWidget(session);

    QGroupBox* desktop = new QGroupBox(tr("🖥️ Desktop Settings"), tab);
    QGridLayout* desktop_grid = new QGridLayout(desktop);
    auto add_box = [desktop, desktop_grid](const char* name, const QString& text, int row, int column) {
        QCheckBox* box = new QCheckBox(text, desktop);
        box->setObjectName(QString::fromLatin1(name));
        desktop_grid->addWidget(box, row, column);
        return box;
    };
    auto_scrolling_box_ = add_box("autoScrollingBox", tr("Auto Scrolling"), 0, 0);
    pause_audio_box_ = add_box("pauseAudioBox", tr("Pause Audio"), 0, 1);
    toolbar_pinned_box_ = add_box("toolbarPinnedBox", tr("Toolbar Pinned"), 1, 0);
    send_key_combinations_box_ = add_box("sendKeyCombinationsBox", tr("Send Key Combos"), 1, 1);
    pause_video_box_ = add_box("pauseVideoBox", tr("Pause Video"), 2, 0);
    scale_list_ = new QComboBox(desktop);
    scale_list_->setObjectName(QStringLiteral("scaleList"));
    scale_list_->addItem(tr("Fit Window"), -1);
    for (const int percent : { 100, 90, 80, 70, 60, 50 })
        scale_list_->addItem(tr("%1%").arg(percent), percent);
    desktop_grid->addWidget(new QLabel(tr("Scale:"), desktop), 3, 0);
    desktop_grid->addWidget(scale_list_, 3, 1);
    layout->addWidget(desktop);

    QGroupBox* history = new QGroupBox(tr("📚 History"), tab);
    QHBoxLayout* history_layout = new QHBoxLayout(history);
    recent_count_label_ = new QLabel(history);
    recent_count_label_->setObjectName(QStringLiteral("recentCountLabel"));
    history_layout->addWidget(recent_count_label_);
    // Forgets the recent connections the count is made of (the connect page's list), at once.
    clear_history_button_ = new QPushButton(tr("Clear"), history);
    clear_history_button_->setObjectName(QStringLiteral("clearHistoryButton"));
    connect(clear_history_button_, &QPushButton::clicked, this, [this]()
    {
        settings_.clearAddressList();
        settings_.setConnectionHistory(QJsonArray());
        if (saveSettingsNow())
        {
            refreshRecentConnections();
            refreshHistoryCount();
        }
    });
    history_layout->addWidget(clear_history_button_);
    history_layout->addStretch();
    layout->addWidget(history);
    refreshHistoryCount();

    layout->addStretch();
    return tab;
}

QWidget* MainWindow::createLocalDeviceTab()
{
    QWidget* tab = new QWidget();
    tab->setObjectName(QStringLiteral("localDeviceTab"));
    QVBoxLayout* layout = new QVBoxLayout(tab);

    QGroupBox* service = new QGroupBox(tr("Service Control"), tab);
    QGridLayout* service_grid = new QGridLayout(service);
    remoteControlSwitch_ = new QCheckBox(service);
    remoteControlSwitch_->setObjectName(QStringLiteral("remoteControlSwitch"));
    remoteControlSwitch_->setCursor(Qt::PointingHandCursor);
    // A check box drawn as a toggle.
    remoteControlSwitch_->setStyleSheet(QStringLiteral(
        "QCheckBox::indicator { width: 50px; height: 26px; border-radius: 13px; background-color: #ccc; }"
        "QCheckBox::indicator:checked { background-color: #28a745; }"));
    remoteControlStateLabel_ = new QLabel(service);
    remoteControlStateLabel_->setObjectName(QStringLiteral("remoteControlStateLabel"));
    service_grid->addWidget(new QLabel(tr("Allow Remote Control"), service), 0, 0);
    QHBoxLayout* switch_row = new QHBoxLayout();
    switch_row->addWidget(remoteControlSwitch_);
    switch_row->addWidget(remoteControlStateLabel_);
    switch_row->addStretch();
    service_grid->addLayout(switch_row, 0, 1);
    auto_start_box_ = new QCheckBox(tr("Auto-start service on boot"), service);
    auto_start_box_->setObjectName(QStringLiteral("autoStartBox"));
    service_grid->addWidget(auto_start_box_, 1, 0, 1, 2);
    layout->addWidget(service);

    QGroupBox* security = new QGroupBox(tr("Device Security Info"), tab);
    QGridLayout* grid = new QGridLayout(security);

    grid->addWidget(new QLabel(tr("Device ID"), security), 0, 0);
    QLineEdit* host_id_edit = new QLineEdit(security);
    host_id_edit->setObjectName(QStringLiteral("settingsHostIdEdit"));
    host_id_edit->setReadOnly(true);
    host_id_edit->setPlaceholderText(tr("Not connected"));
    grid->addWidget(host_id_edit, 0, 1);
    QPushButton* copy_button = new QPushButton(QStringLiteral("📋"), security);
    copy_button->setToolTip(tr("Copy Device ID"));
    connect(copy_button, &QPushButton::clicked, this, [host_id_edit]() {
        if (!host_id_edit->text().isEmpty())
            QGuiApplication::clipboard()->setText(host_id_edit->text());
    });
    grid->addWidget(copy_button, 0, 2);
    setSettingsHostIdEdit(host_id_edit);

    one_time_password_box_ = new QCheckBox(tr("Enable"), security);
    one_time_password_box_->setObjectName(QStringLiteral("oneTimePasswordBox"));
    addRow(grid, 1, tr("Temporary Password:"), one_time_password_box_, security);
    one_time_password_length_spin_ = new QSpinBox(security);
    one_time_password_length_spin_->setObjectName(QStringLiteral("oneTimePasswordLengthSpin"));
    one_time_password_length_spin_->setRange(6, 16);
    addRow(grid, 2, tr("Length:"), one_time_password_length_spin_, security);
    auth_mode_list_ = new QComboBox(security);
    auth_mode_list_->setObjectName(QStringLiteral("authModeList"));
    auth_mode_list_->addItem(tr("Temporary Password"), 0);
    auth_mode_list_->addItem(tr("Fixed Password"), 1);
    addRow(grid, 3, tr("Auth Mode:"), auth_mode_list_, security);

    grid->addWidget(new QLabel(tr("Current Temporary Password:"), security), 4, 0);
    settingsPasswordEdit_ = new QLineEdit(security);
    settingsPasswordEdit_->setObjectName(QStringLiteral("settingsPasswordEdit"));
    settingsPasswordEdit_->setReadOnly(true);
    settingsPasswordEdit_->setEchoMode(QLineEdit::Password);
    settingsPasswordEdit_->setPlaceholderText(tr("Waiting for service..."));
    grid->addWidget(settingsPasswordEdit_, 4, 1);
    QHBoxLayout* password_buttons = new QHBoxLayout();
    QPushButton* eye_button = new QPushButton(QStringLiteral("👁"), security);
    eye_button->setCheckable(true);
    connect(eye_button, &QPushButton::toggled, this, [this, eye_button](bool checked) {
        if (settingsPasswordEdit_)
            settingsPasswordEdit_->setEchoMode(checked ? QLineEdit::Normal : QLineEdit::Password);
        eye_button->setText(checked ? QStringLiteral("🙈") : QStringLiteral("👁"));
    });
    QPushButton* refresh_button = new QPushButton(QStringLiteral("🔄"), security);
    refresh_button->setObjectName(QStringLiteral("refreshPasswordButton"));
    refresh_button->setToolTip(tr("Refresh Password"));
    connect(refresh_button, &QPushButton::clicked, this, &MainWindow::onRefreshPassword);
    password_buttons->addWidget(eye_button);
    password_buttons->addWidget(refresh_button);
    grid->addLayout(password_buttons, 4, 2);

    grid->addWidget(new QLabel(tr("Fixed Password:"), security), 5, 0);
    fixed_password_edit_ = new QLineEdit(security);
    fixed_password_edit_->setObjectName(QStringLiteral("fixedPasswordEdit"));
    fixed_password_edit_->setEchoMode(QLineEdit::Password);
    fixed_password_edit_->setPlaceholderText(QStringLiteral("********"));
    grid->addWidget(fixed_password_edit_, 5, 1);
    QPushButton* set_button = new QPushButton(tr("Set"), security);
    set_button->setObjectName(QStringLiteral("setFixedPasswordButton"));
    connect(set_button, &QPushButton::clicked, this, [this]() { setFixedPassword(); });
    grid->addWidget(set_button, 5, 2);
    layout->addWidget(security);

    QGroupBox* network = new QGroupBox(tr("🌐 Network Settings"), tab);
    QGridLayout* network_grid = new QGridLayout(network);
    tcp_port_spin_ = new QSpinBox(network);
    tcp_port_spin_->setObjectName(QStringLiteral("tcpPortSpin"));
    tcp_port_spin_->setRange(1, 65535);
    addRow(network_grid, 0, tr("TCP Port:"), tcp_port_spin_, network);
    one_time_sessions_spin_ = new QSpinBox(network);
    one_time_sessions_spin_->setObjectName(QStringLiteral("oneTimeSessionsSpin"));
    one_time_sessions_spin_->setRange(0, 127);
    QLabel* one_time_sessions_label = new QLabel(tr("OT Sessions:"), network);
    network_grid->addWidget(one_time_sessions_label, 1, 0);
    network_grid->addWidget(one_time_sessions_spin_, 1, 1);
    one_time_sessions_label->hide();
    one_time_sessions_spin_->hide();
    layout->addWidget(network);

    layout->addStretch();
    return tab;
}

void MainWindow::setRemoteControlState(bool running)
{
    if (!remoteControlSwitch_ || !remoteControlStateLabel_)
        return;
    {
        const QSignalBlocker blocker(remoteControlSwitch_.data());
        remoteControlSwitch_->setChecked(running);
    }
    remoteControlStateLabel_->setText(running ? tr("✔ Enabled") : tr("Disabled"));
    remoteControlStateLabel_->setStyleSheet(
        QStringLiteral("font-size: 14px; font-weight: bold; color: %1;")
            .arg(QLatin1String(running ? kRemoteControlOnColour : kRemoteControlOffColour)));
}

void MainWindow::updateRouterFieldsEnabled()
{
    if (!router_enabled_box_)
        return;
    const bool enabled = router_enabled_box_->isChecked();
    for (QWidget* field : std::initializer_list<QWidget*>{ router_address_edit_.data(), router_port_spin_.data(),
                                                           router_user_edit_.data(), router_password_edit_.data(),
                                                           router_public_key_edit_.data() })
    {
        field->setEnabled(enabled);
    }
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

    pending_reset_.clear();
    refreshSettingsControls(settings_);
    refreshHistoryCount();
}

void MainWindow::refreshHistoryCount()
{
    if (!recent_count_label_ || !clear_history_button_)
        return;
    // The entries of the recent-connections list; the old address list, which nothing fills
    // any more, counts only while a file still holds one.
    const qsizetype count = std::max(settings_.connectionHistory().size(), settings_.addressList().size());
    recent_count_label_->setText(tr("Recent: %1").arg(count));
    clear_history_button_->setEnabled(count != 0);
}

void MainWindow::refreshSettingsControls(const AllInOneSettings& source)
{
    if (!settings_page_)
        return;
    const QJsonObject& tree = source.tree();
    QList<QObject*> unshown;

    // None of the handlers runs for values that come from the settings.
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
    for (QObject* control : std::initializer_list<QObject*>{
             language_list_.data(), auto_start_box_.data(), router_enabled_box_.data(), router_address_edit_.data(),
             router_port_spin_.data(), router_user_edit_.data(), router_password_edit_.data(),
             router_public_key_edit_.data(), check_updates_box_.data(), auto_update_box_.data(),
             update_frequency_spin_.data(), update_server_edit_.data(), session_type_list_.data(),
             display_name_edit_.data(), one_time_password_option_box_.data(), auto_scrolling_box_.data(),
             pause_audio_box_.data(), pause_video_box_.data(), send_key_combinations_box_.data(),
             toolbar_pinned_box_.data(), scale_list_.data(), tcp_port_spin_.data(), one_time_sessions_spin_.data(),
             auth_mode_list_.data(), one_time_password_box_.data(), one_time_password_length_spin_.data() })
    {
        blockers.push_back(std::make_unique<QSignalBlocker>(control));
    }

    int language = language_list_->findData(source.locale());
    if (language < 0)
    {
        unshown.append(language_list_.data());
        language = language_list_->findData(QStringLiteral("en"));
    }
    language_list_->setCurrentIndex(language);

    auto_start_box_->setChecked(source.startWithWindows());
    router_enabled_box_->setChecked(source.isRouterEnabled());
    router_address_edit_->setText(source.routerAddress());
    if (!showNumber(router_port_spin_, source.routerPort()))
        unshown.append(router_port_spin_.data());
    router_user_edit_->setText(source.routerUserName());
    const QString password = source.routerPassword();
    router_password_edit_->setText(password);
    if (password.isEmpty() && !treeString(tree, "general.router.client_auth.password", QString()).isEmpty())
        unshown.append(router_password_edit_.data());
    const QString key_text = QString::fromLatin1(source.routerPublicKey().toHex());
    router_public_key_edit_->setText(key_text);
    if (key_text != treeString(tree, "general.router.host_console_auth.public_key", QString()))
        unshown.append(router_public_key_edit_.data());

    check_updates_box_->setChecked(source.checkUpdates());
    auto_update_box_->setChecked(treeBool(tree, "general.update.auto_update", true));
    if (!showNumber(update_frequency_spin_, source.updateCheckFrequency()))
        unshown.append(update_frequency_spin_.data());
    update_server_edit_->setText(source.updateServer());

    if (!showItem(session_type_list_, source.sessionType()))
        unshown.append(session_type_list_.data());
    display_name_edit_->setText(source.displayName());
    one_time_password_option_box_->setChecked(source.oneTimePasswordChecked());
    auto_scrolling_box_->setChecked(source.autoScrolling());
    pause_audio_box_->setChecked(source.pauseAudio());
    pause_video_box_->setChecked(source.pauseVideo());
    send_key_combinations_box_->setChecked(source.sendKeyCombinations());
    toolbar_pinned_box_->setChecked(source.toolbarPinned());
    if (!showItem(scale_list_, source.scale()))
        unshown.append(scale_list_.data());

    if (!showNumber(tcp_port_spin_, treeInt(tree, "host.tcp_port", 8050)))
        unshown.append(tcp_port_spin_.data());
    if (!showNumber(one_time_sessions_spin_, source.oneTimeSessions()))
        unshown.append(one_time_sessions_spin_.data());
    if (!showItem(auth_mode_list_, source.passwordMode()))
        unshown.append(auth_mode_list_.data());
    const bool one_time_password = treeBool(tree, "host.security.one_time_password.enabled", true);
    one_time_password_box_->setChecked(one_time_password);
    if (!showNumber(one_time_password_length_spin_, source.oneTimePasswordLength()))
        unshown.append(one_time_password_length_spin_.data());

    blockers.clear();
    unshown_values_ = unshown;
    updateRouterFieldsEnabled();
    auth_mode_list_->setEnabled(one_time_password);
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
    auto shown = [this](QObject* control) { return !unshown_values_.contains(control); };

    if (shown(language_list_))
        settings_.setLocale(language_list_->currentData().toString());
    settings_.setTheme(theme_list_->currentIndex());
    settings_.setStartWithWindows(auto_start_box_->isChecked());
    settings_.setValue(QStringLiteral("general.router.enabled"), router_enabled_box_->isChecked());
    settings_.setValue(QStringLiteral("general.router.address"), router_address_edit_->text());
    if (shown(router_port_spin_))
        settings_.setValue(QStringLiteral("general.router.port"), router_port_spin_->value());
    settings_.setRouterUserName(router_user_edit_->text());
    // The password is sealed anew on every store and the key shows in another form than it may be
    // stored in: each is written only when the field says something else.
    bool password_stored = true;
    const QString current_password = settings_.routerPassword();
    const bool password_unreadable =
        current_password.isEmpty() &&
        !treeString(settings_.tree(), "general.router.client_auth.password", QString()).isEmpty();
    if (shown(router_password_edit_) &&
        (router_password_edit_->text() != current_password || password_unreadable))
    {
        password_stored = settings_.setRouterPassword(router_password_edit_->text());
    }
    if (shown(router_public_key_edit_) &&
        router_public_key_edit_->text() != QString::fromLatin1(settings_.routerPublicKey().toHex()))
    {
        settings_.setRouterPublicKey(router_public_key_edit_->text().toLatin1());
    }
    settings_.setCheckUpdates(check_updates_box_->isChecked());
    settings_.setValue(QStringLiteral("general.update.auto_update"), auto_update_box_->isChecked());
    settings_.setValue(QStringLiteral("general.update.update_server"), update_server_edit_->text());
    if (shown(update_frequency_spin_))
        settings_.setValue(QStringLiteral("general.update.check_frequency_days"), update_frequency_spin_->value());
    if (shown(session_type_list_))
        settings_.setSessionType(session_type_list_->currentData().toInt());
    settings_.setDisplayName(display_name_edit_->text());
    settings_.setOneTimePasswordChecked(one_time_password_option_box_->isChecked());
    settings_.setAutoScrolling(auto_scrolling_box_->isChecked());
    settings_.setPauseAudio(pause_audio_box_->isChecked());
    settings_.setPauseVideo(pause_video_box_->isChecked());
    settings_.setSendKeyCombinations(send_key_combinations_box_->isChecked());
    settings_.setToolbarPinned(toolbar_pinned_box_->isChecked());
    if (shown(scale_list_))
        settings_.setScale(scale_list_->currentData().toInt());
    if (shown(tcp_port_spin_))
        settings_.setValue(QStringLiteral("host.tcp_port"), tcp_port_spin_->value());
    if (shown(one_time_sessions_spin_))
        settings_.setOneTimeSessions(one_time_sessions_spin_->value());
    if (shown(auth_mode_list_))
        settings_.setPasswordMode(auth_mode_list_->currentData().toInt());
    settings_.setValue(QStringLiteral("host.security.one_time_password.enabled"),
                       one_time_password_box_->isChecked());
    if (shown(one_time_password_length_spin_))
    {
        settings_.setValue(QStringLiteral("host.security.one_time_password.length"),
                           one_time_password_length_spin_->value());
    }
    for (const auto& [path, value] : pending_reset_)
        settings_.setValue(path, value);

    if (!saveSettingsNow())
        return false;
    pending_reset_.clear();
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
    // Keys of the reset that no control of the page shows; Save writes them from pending_reset_.
    static const QStringList kResetKeysWithoutControls = {
        QStringLiteral("host.security.password_protection.enabled"),
        QStringLiteral("host.security.connect_confirmation.enabled"),
        QStringLiteral("host.security.connect_confirmation.auto_confirm"),
        QStringLiteral("host.security.connect_confirmation.no_user_action"),
        QStringLiteral("host.advanced.disable_shutdown"),
    };

    const QMessageBox::StandardButton answer =
        QMessageBox::question(this, tr("Reset Settings"), tr("Are you sure you want to reset all settings to default values?"),
                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;

    const struct
    {
        const char* path;
        QJsonValue value;
    } defaults[] = {
        { "general.locale", QStringLiteral("en") },
        { "general.start_with_windows", false },
        { "general.router.enabled", false },
        { "general.router.address", QString() },
        { "general.router.port", 8060 },
        { "general.router.client_auth.username", QString() },
        { "general.router.client_auth.password", QString() },
        { "general.router.host_console_auth.public_key", QString() },
        { "general.update.check_updates", true },
        { "general.update.auto_update", false },
        { "general.update.update_server", QString() },
        { "general.update.check_frequency_days", 7 },
        { "client.session_type", 1 },
        { "client.display_name", QString() },
        { "client.one_time_password_checked", true },
        { "client.desktop.auto_scrolling", true },
        { "client.desktop.pause_audio", false },
        { "client.desktop.pause_video", false },
        { "client.desktop.send_key_combinations", true },
        { "client.desktop.toolbar_pinned", false },
        { "client.desktop.scale", -1 },
        { "host.tcp_port", 8050 },
        { "host.one_time_sessions", 127 },
        { "host.security.password_protection.enabled", false },
        { "host.security.one_time_password.enabled", true },
        { "host.security.one_time_password.length", 8 },
        { "host.security.connect_confirmation.enabled", false },
        { "host.security.connect_confirmation.auto_confirm", 0 },
        { "host.security.connect_confirmation.no_user_action", 0 },
        { "host.advanced.disable_shutdown", false },
    };
    // The defaults stay in the page until Save: the controls show them, and the keys without a
    // control wait in pending_reset_. Nothing reaches the window's settings before then, so a save
    // of anything else (history, favourites, theme) does not write a reset the person never saved.
    AllInOneSettings staged = settings_;
    pending_reset_.clear();
    for (const auto& entry : defaults)
    {
        const QString path = QString::fromLatin1(entry.path);
        staged.setValue(path, entry.value);
        if (kResetKeysWithoutControls.contains(path))
            pending_reset_.append({ path, entry.value });
    }

    refreshSettingsControls(staged);
    inform(tr("Settings Reset"),
           tr("All settings have been reset to default values.\n\nClick 'Save' to apply these changes."));
}

bool MainWindow::setFixedPassword()
{
    const QString password = fixed_password_edit_ ? fixed_password_edit_->text() : QString();
    if (password.isEmpty())
    {
        warnIn(this, tr("Warning"), tr("Password cannot be empty"));
        return false;
    }

    bool ok = false;
    const QString id_text = settings_host_id_edit_ ? settings_host_id_edit_->text() : QString();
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
    if (fixed_password_edit_)
        fixed_password_edit_->clear();
    loadUsers();
    return true;
}

QWidget* MainWindow::createUserManagementTab()
{
    QWidget* tab = new QWidget();
    tab->setObjectName(QStringLiteral("userManagementTab"));
    QVBoxLayout* layout = new QVBoxLayout(tab);

    user_tree_ = new QTreeWidget(tab);
    user_tree_->setObjectName(QStringLiteral("userTree"));
    user_tree_->setHeaderLabels({ tr("Username"), tr("Status"), tr("Sessions") });
    user_tree_->setRootIsDecorated(false);
    layout->addWidget(user_tree_, 1);

    QHBoxLayout* buttons = new QHBoxLayout();
    auto add_button = [&](const char* name, const QString& text, void (MainWindow::*slot)()) {
        QPushButton* button = new QPushButton(text, tab);
        button->setObjectName(QString::fromLatin1(name));
        connect(button, &QPushButton::clicked, this, slot);
        buttons->addWidget(button);
    };
    add_button("addUserButton", tr("➕ Add User"), &MainWindow::onAddUser);
    add_button("editUserButton", tr("✏️ Edit User"), &MainWindow::onEditUser);
    add_button("deleteUserButton", tr("🗑 Delete User"), &MainWindow::onDeleteUser);
    buttons->addStretch();
    layout->addLayout(buttons);
    return tab;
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

void MainWindow::loadUsers()
{
    refreshUserTree();
}

void MainWindow::refreshUserTree()
{
    if (!user_tree_)
        return;
    user_tree_->clear();

    host::SystemSettings system_settings(settings_.filePath());
    const std::unique_ptr<base::UserList> users = system_settings.userList();
    const QList<base::User> list = users->list();
    for (const base::User& user : list)
    {
        QTreeWidgetItem* item = new QTreeWidgetItem(user_tree_);
        item->setText(0, user.name);
        item->setIcon(0, QIcon::fromTheme(QStringLiteral("user")));
        const bool enabled = (user.flags & base::User::FLAG_ENABLED) != 0;
        item->setText(1, enabled ? tr("🟢 Enabled") : tr("🔴 Disabled"));
        item->setIcon(1, QIcon::fromTheme(enabled ? QStringLiteral("security-high") : QStringLiteral("security-low")));
        QStringList sessions;
        for (const SessionTypeText& type : kUserSessionTypes)
        {
            if (user.sessions & type.bit)
                sessions.append(tr(type.tree));
        }
        item->setText(2, sessions.join(QStringLiteral(", ")));
    }
    if (list.isEmpty())
    {
        QTreeWidgetItem* item = new QTreeWidgetItem(user_tree_);
        item->setText(0, tr("No users configured"));
        item->setText(1, tr("Click 'Add User' to create users"));
    }
}

void MainWindow::onAddUser()
{
    showUserDialog(QString(), {}, false);
}

void MainWindow::onEditUser()
{
    QTreeWidgetItem* item = user_tree_ ? user_tree_->currentItem() : nullptr;
    if (!item)
    {
        warn(tr("No Selection"), tr("Please select a user to edit."));
        return;
    }
    const QString name = item->text(0);
    host::SystemSettings system_settings(settings_.filePath());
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
        showUserDialog(name, sessions, true);
        return;
    }
    warn(tr("Error"), tr("User not found in settings."));
}

void MainWindow::onDeleteUser()
{
    QTreeWidgetItem* item = user_tree_ ? user_tree_->currentItem() : nullptr;
    if (!item)
    {
        warn(tr("No Selection"), tr("Please select a user to delete."));
        return;
    }
    const QString name = item->text(0);
    if (QMessageBox::question(this, tr("Delete User"), tr("Are you sure you want to delete user '%1'?").arg(name),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    {
        return;
    }

    host::SystemSettings system_settings(settings_.filePath());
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
        warn(tr("Error"), tr("User not found in settings."));
        return;
    }
    system_settings.setUserList(*kept);
    if (!system_settings.save())
    {
        warn(tr("Error"), tr("Failed to delete user: %1").arg(tr("the settings file could not be written.")));
        return;
    }
    loadUsers();
    inform(tr("User Deleted"), tr("User '%1' has been deleted.").arg(name));
}

void MainWindow::showUserDialog(const QString& name, const QList<uint32_t>& sessions, bool editing)
{
    QDialog dialog(this);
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
    for (const SessionTypeText& type : kUserSessionTypes)
    {
        QCheckBox* box = new QCheckBox(tr(type.box), group);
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
        UserDialogFields fields;
        fields.name = name_edit->text();
        fields.password = password_edit->text();
        fields.confirmation = confirm_edit->text();
        for (const auto& [box, bit] : boxes)
        {
            if (box->isChecked())
                fields.sessions |= bit;
        }
        if (saveUserFromDialog(&dialog, fields, name, editing))
            dialog.accept();
    });
    dialog.exec();
}

bool MainWindow::saveUserFromDialog(QWidget* dialog, const UserDialogFields& fields, const QString& original_name,
                                    bool editing)
{
    if (fields.name.isEmpty())
    {
        warnIn(dialog, tr("Validation Error"), tr("Username cannot be empty."));
        return false;
    }
    if (fields.password != fields.confirmation)
    {
        warnIn(dialog, tr("Validation Error"), tr("Passwords do not match."));
        return false;
    }
    if (!editing && fields.password.isEmpty())
    {
        warnIn(dialog, tr("Validation Error"), tr("Password is required for new users."));
        return false;
    }

    host::SystemSettings system_settings(settings_.filePath());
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
            critical(tr("Error"), tr("Failed to save user: %1").arg(tr("Failed to generate password hash")));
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
                warnIn(dialog, tr("Error"), tr("User '%1' already exists.").arg(fields.name));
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
        warnIn(dialog, tr("Error"),
               tr("Failed to save user: %1").arg(QDir::toNativeSeparators(system_settings.filePath())));
        return false;
    }
    informIn(dialog, title, text);
    loadUsers();
    return true;
}

void MainWindow::onRefreshPassword()
{
    LOG(INFO) << "onRefreshPassword called";
    if (host_server_)
    {
        LOG(WARNING) << "Using deprecated in-process mode for password refresh";
        host_server_->onChangeOneTimePassword();
        LOG(INFO) << "Requested password refresh from local server";
        return;
    }

    if (!service_connected_)
    {
        LOG(INFO) << "Service not connected, attempting to connect...";
        connectToService();
        QTimer::singleShot(2000, this, [this]() {
            if (service_connected_)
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

    LOG(INFO) << "Current host status: " << host_status_;
    if (host_status_ != 1 && host_status_ != 2)
    {
        LOG(WARNING) << "Cannot refresh password: service not running (status: " << host_status_ << ")";
        warn(tr("Warning"),
             tr("Host service is not running (status: %1). Please start the service first.").arg(host_status_));
        return;
    }
    sendServiceCommand(all_in_one::UiControlCommand::GENERATE_PASSWORD);
    LOG(INFO) << "Requested password refresh from service via IPC (status: " << host_status_ << ")";
}
