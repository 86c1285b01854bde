#include "all_in_one/window/settings_page.h"

#include "all_in_one/window/all_in_one_settings.h"
#include "all_in_one/window/settings_general_tab.h"
#include "all_in_one/window/settings_local_device_tab.h"
#include "all_in_one/window/settings_remote_control_tab.h"
#include "all_in_one/window/settings_users_tab.h"
#include "base/sequence_checker.h"
#include "host/settings_tree.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kelto {

namespace settings_controls {

Blockers::Blockers(std::initializer_list<QObject*> controls)
{
    blockers_.reserve(controls.size());
    for (QObject* control : controls)
        blockers_.emplace_back(control);
}

bool showNumber(QSpinBox* spin, int value)
{
    spin->setValue(value);
    return spin->value() == value;
}

namespace {

QStringList pathOf(const char* path)
{
    return QString::fromLatin1(path).split(QLatin1Char('.'));
}

} // namespace

int treeInt(const QJsonObject& tree, const char* path, int fallback)
{
    return host::settings_tree::intAt(tree, pathOf(path), fallback);
}

bool treeBool(const QJsonObject& tree, const char* path, bool fallback)
{
    return host::settings_tree::boolAt(tree, pathOf(path), fallback);
}

QString treeString(const QJsonObject& tree, const char* path, const QString& fallback)
{
    return host::settings_tree::stringAt(tree, pathOf(path), fallback);
}

void showMessage(const Messenger& messenger, QMessageBox::Icon icon, QWidget* parent, const QString& title,
                 const QString& text)
{
    if (messenger)
    {
        messenger(icon, parent, title, text);
        return;
    }
    switch (icon)
    {
        case QMessageBox::Critical: QMessageBox::critical(parent, title, text); break;
        case QMessageBox::Information: QMessageBox::information(parent, title, text); break;
        default: QMessageBox::warning(parent, title, text); break;
    }
}

} // namespace settings_controls

namespace {

// Keys of the reset that no control of the page shows; store() writes them from pending_reset_.
const char* const kResetKeysWithoutControls[] = {
    "host.security.password_protection.enabled",
    "host.security.connect_confirmation.enabled",
    "host.security.connect_confirmation.auto_confirm",
    "host.security.connect_confirmation.no_user_action",
    "host.advanced.disable_shutdown",
};

bool hasControl(const QString& path)
{
    for (const char* key : kResetKeysWithoutControls)
    {
        if (path == QLatin1String(key))
            return false;
    }
    return true;
}

} // namespace

// static
const QList<SettingsPage::Default>& SettingsPage::defaults()
{
    static const QList<Default> kDefaults = {
        { QStringLiteral("general.locale"), QStringLiteral("en") },
        { QStringLiteral("general.start_with_windows"), false },
        { QStringLiteral("general.router.enabled"), false },
        { QStringLiteral("general.router.address"), QString() },
        { QStringLiteral("general.router.port"), 8060 },
        { QStringLiteral("general.router.client_auth.username"), QString() },
        { QStringLiteral("general.router.client_auth.password"), QString() },
        { QStringLiteral("general.router.host_console_auth.public_key"), QString() },
        { QStringLiteral("general.update.check_updates"), true },
        { QStringLiteral("general.update.auto_update"), false },
        { QStringLiteral("general.update.update_server"), QString() },
        { QStringLiteral("general.update.check_frequency_days"), 7 },
        { QStringLiteral("client.session_type"), 1 },
        { QStringLiteral("client.display_name"), QString() },
        { QStringLiteral("client.one_time_password_checked"), true },
        { QStringLiteral("client.desktop.auto_scrolling"), true },
        { QStringLiteral("client.desktop.pause_audio"), false },
        { QStringLiteral("client.desktop.pause_video"), false },
        { QStringLiteral("client.desktop.send_key_combinations"), true },
        { QStringLiteral("client.desktop.toolbar_pinned"), false },
        { QStringLiteral("client.desktop.scale"), -1 },
        { QStringLiteral("host.tcp_port"), 8050 },
        { QStringLiteral("host.one_time_sessions"), 127 },
        { QStringLiteral("host.security.password_protection.enabled"), false },
        { QStringLiteral("host.security.one_time_password.enabled"), true },
        { QStringLiteral("host.security.one_time_password.length"), 8 },
        { QStringLiteral("host.security.connect_confirmation.enabled"), false },
        { QStringLiteral("host.security.connect_confirmation.auto_confirm"), 0 },
        { QStringLiteral("host.security.connect_confirmation.no_user_action"), 0 },
        { QStringLiteral("host.advanced.disable_shutdown"), false },
    };
    return kDefaults;
}

SettingsPage::SettingsPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsPage"));
    QVBoxLayout* layout = new QVBoxLayout(this);

    QLabel* title = new QLabel(tr("⚙️ Settings"), this);
    title->setObjectName(QStringLiteral("settingsTitleLabel"));
    layout->addWidget(title);

    general_tab_ = new SettingsGeneralTab();
    remote_control_tab_ = new SettingsRemoteControlTab();
    local_device_tab_ = new SettingsLocalDeviceTab();
    users_tab_ = new SettingsUsersTab();

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("settingsTabs"));
    tabs_->addTab(general_tab_, tr("🌐 General"));
    tabs_->addTab(remote_control_tab_, tr("🔗 Remote Control"));
    QScrollArea* local_device_scroll = new QScrollArea();
    local_device_scroll->setWidgetResizable(true);
    local_device_scroll->setFrameShape(QFrame::NoFrame);
    local_device_scroll->setWidget(local_device_tab_);
    tabs_->addTab(local_device_scroll, tr("💻 Local Device"));
    tabs_->addTab(users_tab_, tr("👥 User Management"));
    layout->addWidget(tabs_, 1);

    QHBoxLayout* buttons = new QHBoxLayout();
    // Next to the router settings: the administrator's view of the configured router.
    QPushButton* router_management = new QPushButton(tr("Router Management"), this);
    router_management->setObjectName(QStringLiteral("routerManagementButton"));
    connect(router_management, &QPushButton::clicked, this, &SettingsPage::sig_routerManagement);
    buttons->addWidget(router_management);
    buttons->addStretch();
    QPushButton* save_button = new QPushButton(tr("💾 Save"), this);
    save_button->setObjectName(QStringLiteral("saveSettingsButton"));
    save_button->setProperty("class", QStringLiteral("primary"));
    QPushButton* reset_button = new QPushButton(tr("🔄 Reset"), this);
    reset_button->setObjectName(QStringLiteral("resetSettingsButton"));
    reset_button->setProperty("class", QStringLiteral("danger"));
    buttons->addWidget(save_button);
    buttons->addWidget(reset_button);
    layout->addLayout(buttons);

    connect(save_button, &QPushButton::clicked, this, &SettingsPage::sig_save);
    connect(reset_button, &QPushButton::clicked, this, &SettingsPage::sig_reset);
}

SettingsPage::~SettingsPage() = default;

void SettingsPage::show(const AllInOneSettings& settings)
{
    DCHECK_ON_OWN_THREAD(this);
    general_tab_->show(settings);
    remote_control_tab_->show(settings);
    local_device_tab_->show(settings);
    users_tab_->show(settings);
}

bool SettingsPage::store(AllInOneSettings* settings) const
{
    DCHECK_ON_OWN_THREAD(this);
    const bool stored = general_tab_->store(settings);
    remote_control_tab_->store(settings);
    local_device_tab_->store(settings);
    users_tab_->store(settings);
    for (const auto& [path, value] : pending_reset_)
        settings->setValue(path, value);
    return stored;
}

void SettingsPage::reset(const AllInOneSettings& current)
{
    DCHECK_ON_OWN_THREAD(this);
    AllInOneSettings staged = current;
    pending_reset_.clear();
    for (const Default& entry : defaults())
    {
        staged.setValue(entry.first, entry.second);
        if (!hasControl(entry.first))
            pending_reset_.append(entry);
    }
    show(staged);
}

} // namespace kelto
