#include "all_in_one/window/settings_page.h"

#include "all_in_one/window/all_in_one_settings.h"
#include "all_in_one/window/settings_general_tab.h"
#include "all_in_one/window/settings_local_device_tab.h"
#include "all_in_one/window/settings_remote_control_tab.h"
#include "all_in_one/window/settings_users_tab.h"
#include "base/sequence_checker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kelto {

namespace {

// Keys of the reset that no control of the page shows; store() writes them from pending_reset_.
const QList<SettingsPage::Default>& resetKeysWithoutControls()
{
    static const QList<SettingsPage::Default> kKeys = {
        { QStringLiteral("host.security.password_protection.enabled"), false },
        { QStringLiteral("host.security.connect_confirmation.enabled"), false },
        { QStringLiteral("host.security.connect_confirmation.auto_confirm"), 0 },
        { QStringLiteral("host.security.connect_confirmation.no_user_action"), 0 },
        { QStringLiteral("host.advanced.disable_shutdown"), false },
    };
    return kKeys;
}

} // namespace

QList<SettingsPage::Default> SettingsPage::defaults() const
{
    QList<Default> result;
    for (const SettingsTab* tab : settings_tabs_)
        result.append(tab->defaults());
    result.append(resetKeysWithoutControls());
    return result;
}

template <class Tab>
Tab* SettingsPage::addSettingsTab(Tab* tab, const QString& title, bool scrolled)
{
    settings_tabs_.append(tab);
    if (!scrolled)
    {
        tabs_->addTab(tab, title);
        return tab;
    }
    QScrollArea* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(tab);
    tabs_->addTab(scroll, title);
    return tab;
}

SettingsPage::SettingsPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsPage"));
    QVBoxLayout* layout = new QVBoxLayout(this);

    QLabel* title = new QLabel(tr("⚙️ Settings"), this);
    title->setObjectName(QStringLiteral("settingsTitleLabel"));
    layout->addWidget(title);

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("settingsTabs"));
    general_tab_ = addSettingsTab(new SettingsGeneralTab(), tr("🌐 General"));
    remote_control_tab_ = addSettingsTab(new SettingsRemoteControlTab(), tr("🔗 Remote Control"));
    local_device_tab_ = addSettingsTab(new SettingsLocalDeviceTab(), tr("💻 Local Device"), true);
    users_tab_ = addSettingsTab(new SettingsUsersTab(), tr("👥 User Management"));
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
    for (SettingsTab* tab : settings_tabs_)
        tab->show(settings);
}

bool SettingsPage::store(AllInOneSettings* settings) const
{
    DCHECK_ON_OWN_THREAD(this);
    bool stored = true;
    for (const SettingsTab* tab : settings_tabs_)
        stored = tab->store(settings) && stored;
    for (const auto& [path, value] : pending_reset_)
        settings->setValue(path, value);
    return stored;
}

void SettingsPage::reset(const AllInOneSettings& current)
{
    DCHECK_ON_OWN_THREAD(this);
    AllInOneSettings staged = current;
    pending_reset_.clear();
    for (const auto& [path, value] : defaults())
        staged.setValue(path, value);
    pending_reset_ = resetKeysWithoutControls();
    show(staged);
}

void SettingsPage::setApplyNow(AllInOneSettings* settings, const SettingsTab::SaveNow& save_now)
{
    DCHECK_ON_OWN_THREAD(this);
    for (SettingsTab* tab : settings_tabs_)
        tab->setApplyNow(settings, save_now);
}

void SettingsPage::setMessenger(const settings_controls::Messenger& messenger)
{
    DCHECK_ON_OWN_THREAD(this);
    for (SettingsTab* tab : settings_tabs_)
        tab->setMessenger(messenger);
}

} // namespace kelto
