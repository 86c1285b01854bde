#include "all_in_one/window/settings_local_device_tab.h"

#include "all_in_one/window/all_in_one_settings.h"
#include "all_in_one/window/main_window_controls.h"
#include "base/logging.h"
#include "base/sequence_checker.h"

#include "ui_settings_local_device_tab.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalBlocker>

namespace kelto {

namespace {

const char kRemoteControlOnColour[] = "#28a745";
const char kRemoteControlOffColour[] = "#6c757d";

} // namespace

using main_window::showItem;
using settings_controls::showNumber;
using settings_controls::treeBool;
using settings_controls::treeInt;

SettingsLocalDeviceTab::SettingsLocalDeviceTab(QWidget* parent)
    : SettingsTab(parent),
      ui_(std::make_unique<Ui::SettingsLocalDeviceTab>())
{
    ui_->setupUi(this);
    ui_->authModeList->addItem(tr("Temporary Password"), 0);
    ui_->authModeList->addItem(tr("Fixed Password"), 1);
    ui_->oneTimeSessionsCaption->hide();
    ui_->oneTimeSessionsSpin->hide();

    connect(ui_->copyHostIdButton, &QPushButton::clicked, this, [this]() {
        if (!ui_->settingsHostIdEdit->text().isEmpty())
            QGuiApplication::clipboard()->setText(ui_->settingsHostIdEdit->text());
    });
    connect(ui_->settingsPasswordEyeButton, &QPushButton::toggled, this, [this](bool checked) {
        ui_->settingsPasswordEdit->setEchoMode(checked ? QLineEdit::Normal : QLineEdit::Password);
        ui_->settingsPasswordEyeButton->setText(checked ? QStringLiteral("🙈") : QStringLiteral("👁"));
    });
    connect(ui_->refreshPasswordButton, &QPushButton::clicked, this, &SettingsLocalDeviceTab::sig_refreshPassword);
    connect(ui_->setFixedPasswordButton, &QPushButton::clicked, this, &SettingsLocalDeviceTab::sig_setFixedPassword);

    connect(ui_->remoteControlSwitch, &QCheckBox::toggled, this, [this](bool checked) {
        setRemoteControlState(checked);
        Q_EMIT sig_remoteControlToggled(checked);
    });
    connect(ui_->autoStartBox, &QCheckBox::toggled, this, [this](bool checked) {
        applyNow([checked](AllInOneSettings* settings) { settings->setStartWithWindows(checked); });
    });
    connect(ui_->oneTimePasswordBox, &QCheckBox::toggled, this, [this](bool checked) {
        applyNow(QStringLiteral("host.security.one_time_password.enabled"), checked);
        LOG(INFO) << "One-time password enabled state changed to:" << checked;
        ui_->authModeList->setEnabled(checked);
        // Without a temporary password only the fixed one can let anybody in.
        if (!checked && ui_->authModeList->currentData().toInt() == 0 && ui_->authModeList->currentIndex() >= 0)
            ui_->authModeList->setCurrentIndex(ui_->authModeList->findData(1));
    });
    connect(ui_->oneTimePasswordLengthSpin, &QSpinBox::valueChanged, this, [this](int value) {
        unshown_.removeAll(ui_->oneTimePasswordLengthSpin);
        applyNow(QStringLiteral("host.security.one_time_password.length"), value);
        LOG(INFO) << "One-time password length changed to:" << value;
    });
    connect(ui_->authModeList, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0)
            return;
        unshown_.removeAll(ui_->authModeList);
        applyPasswordMode(ui_->authModeList->itemData(index).toInt());
    });
    // A number changed by the person writes its own value from then on.
    for (QSpinBox* spin : { ui_->tcpPortSpin, ui_->oneTimeSessionsSpin })
        connect(spin, &QSpinBox::valueChanged, this, [this, spin]() { unshown_.removeAll(spin); });
}

SettingsLocalDeviceTab::~SettingsLocalDeviceTab() = default;

QLineEdit* SettingsLocalDeviceTab::hostIdEdit() const { return ui_->settingsHostIdEdit; }
QLineEdit* SettingsLocalDeviceTab::oneTimePasswordEdit() const { return ui_->settingsPasswordEdit; }
QLineEdit* SettingsLocalDeviceTab::fixedPasswordEdit() const { return ui_->fixedPasswordEdit; }
QCheckBox* SettingsLocalDeviceTab::remoteControlSwitch() const { return ui_->remoteControlSwitch; }
QLabel* SettingsLocalDeviceTab::remoteControlStateLabel() const { return ui_->remoteControlStateLabel; }

void SettingsLocalDeviceTab::show(const AllInOneSettings& settings)
{
    DCHECK_ON_OWN_THREAD(this);
    const QJsonObject& tree = settings.tree();
    QList<QObject*> unshown;
    const bool one_time_password = treeBool(tree, "host.security.one_time_password.enabled", true);
    {
        // None of the handlers runs for values that come from the settings.
        const settings_controls::Blockers blockers{
            ui_->autoStartBox, ui_->tcpPortSpin, ui_->oneTimeSessionsSpin, ui_->authModeList,
            ui_->oneTimePasswordBox, ui_->oneTimePasswordLengthSpin
        };

        ui_->autoStartBox->setChecked(settings.startWithWindows());
        if (!showNumber(ui_->tcpPortSpin, treeInt(tree, "host.tcp_port", 8050)))
            unshown.append(ui_->tcpPortSpin);
        if (!showNumber(ui_->oneTimeSessionsSpin, settings.oneTimeSessions()))
            unshown.append(ui_->oneTimeSessionsSpin);
        if (!showItem(ui_->authModeList, settings.passwordMode()))
            unshown.append(ui_->authModeList);
        ui_->oneTimePasswordBox->setChecked(one_time_password);
        if (!showNumber(ui_->oneTimePasswordLengthSpin, settings.oneTimePasswordLength()))
            unshown.append(ui_->oneTimePasswordLengthSpin);
    }
    unshown_ = unshown;
    ui_->authModeList->setEnabled(one_time_password);
}

bool SettingsLocalDeviceTab::store(AllInOneSettings* settings) const
{
    DCHECK_ON_OWN_THREAD(this);
    auto shown = [this](QObject* control) { return !unshown_.contains(control); };

    settings->setStartWithWindows(ui_->autoStartBox->isChecked());
    if (shown(ui_->tcpPortSpin))
        settings->setValue(QStringLiteral("host.tcp_port"), ui_->tcpPortSpin->value());
    if (shown(ui_->oneTimeSessionsSpin))
        settings->setOneTimeSessions(ui_->oneTimeSessionsSpin->value());
    if (shown(ui_->authModeList))
        settings->setPasswordMode(ui_->authModeList->currentData().toInt());
    settings->setValue(QStringLiteral("host.security.one_time_password.enabled"),
                       ui_->oneTimePasswordBox->isChecked());
    if (shown(ui_->oneTimePasswordLengthSpin))
    {
        settings->setValue(QStringLiteral("host.security.one_time_password.length"),
                           ui_->oneTimePasswordLengthSpin->value());
    }
    return true;
}

QList<SettingsTab::Default> SettingsLocalDeviceTab::defaults() const
{
    return {
        { QStringLiteral("general.start_with_windows"), false },
        { QStringLiteral("host.tcp_port"), 8050 },
        { QStringLiteral("host.one_time_sessions"), 127 },
        { QStringLiteral("host.security.one_time_password.enabled"), true },
        { QStringLiteral("host.security.one_time_password.length"), 8 },
    };
}

void SettingsLocalDeviceTab::applyPasswordMode(int mode)
{
    applyNow([mode](AllInOneSettings* settings) { settings->setPasswordMode(mode); });
    if (mode == 0)
    {
        LOG(INFO) << "Switched to Temporary Password mode, triggering refresh";
        Q_EMIT sig_refreshPassword();
    }
    LOG(INFO) << "Password mode changed to:" << mode;
}

void SettingsLocalDeviceTab::setRemoteControlState(bool running)
{
    DCHECK_ON_OWN_THREAD(this);
    {
        const QSignalBlocker blocker(ui_->remoteControlSwitch);
        ui_->remoteControlSwitch->setChecked(running);
    }
    ui_->remoteControlStateLabel->setText(running ? tr("✔ Enabled") : tr("Disabled"));
    ui_->remoteControlStateLabel->setStyleSheet(
        QStringLiteral("font-size: 14px; font-weight: bold; color: %1;")
            .arg(QLatin1String(running ? kRemoteControlOnColour : kRemoteControlOffColour)));
}

void SettingsLocalDeviceTab::setHostId(const QString& text)
{
    DCHECK_ON_OWN_THREAD(this);
    ui_->settingsHostIdEdit->setText(text);
}

void SettingsLocalDeviceTab::setOneTimePassword(const QString& password)
{
    DCHECK_ON_OWN_THREAD(this);
    ui_->settingsPasswordEdit->setText(password);
}

void SettingsLocalDeviceTab::showPasswordMode(int mode)
{
    DCHECK_ON_OWN_THREAD(this);
    const QSignalBlocker blocker(ui_->authModeList);
    unshown_.removeAll(ui_->authModeList);
    if (!showItem(ui_->authModeList, mode))
        unshown_.append(ui_->authModeList);
}

} // namespace kelto
