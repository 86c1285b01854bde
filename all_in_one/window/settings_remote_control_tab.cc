#include "all_in_one/window/settings_remote_control_tab.h"

#include "all_in_one/window/all_in_one_settings.h"
#include "all_in_one/window/main_window_controls.h"
#include "base/sequence_checker.h"

#include "ui_settings_remote_control_tab.h"

#include <QSignalBlocker>

namespace kelto {

using main_window::showItem;

SettingsRemoteControlTab::SettingsRemoteControlTab(QWidget* parent)
    : SettingsTab(parent),
      ui_(std::make_unique<Ui::SettingsRemoteControlTab>())
{
    ui_->setupUi(this);
    ui_->sessionTypeList->addItem(tr("Desktop Manage"), 1);
    ui_->sessionTypeList->addItem(tr("Desktop View"), 2);
    ui_->sessionTypeList->addItem(tr("File Transfer"), 4);
    ui_->showOtpOptionBox->hide();
    ui_->scaleList->addItem(tr("Fit Window"), -1);
    for (const int percent : { 100, 90, 80, 70, 60, 50 })
        ui_->scaleList->addItem(tr("%1%").arg(percent), percent);

    // A list changed by the person writes its own value from then on.
    for (QComboBox* list : { ui_->sessionTypeList, ui_->scaleList })
        connect(list, &QComboBox::currentIndexChanged, this, [this, list]() { unshown_.removeAll(list); });
    // Forgets the recent connections the count is made of (the connect page's list), at once.
    connect(ui_->clearHistoryButton, &QPushButton::clicked, this, &SettingsRemoteControlTab::sig_clearHistory);
}

SettingsRemoteControlTab::~SettingsRemoteControlTab() = default;

void SettingsRemoteControlTab::show(const AllInOneSettings& settings)
{
    DCHECK_ON_OWN_THREAD(this);
    QList<QObject*> unshown;
    {
        // None of the handlers runs for values that come from the settings.
        const settings_controls::Blockers blockers{
            ui_->sessionTypeList, ui_->displayNameEdit, ui_->showOtpOptionBox, ui_->autoScrollingBox,
            ui_->pauseAudioBox, ui_->pauseVideoBox, ui_->sendKeyCombinationsBox, ui_->toolbarPinnedBox,
            ui_->scaleList
        };

        if (!showItem(ui_->sessionTypeList, settings.sessionType()))
            unshown.append(ui_->sessionTypeList);
        ui_->displayNameEdit->setText(settings.displayName());
        ui_->showOtpOptionBox->setChecked(settings.oneTimePasswordChecked());
        ui_->autoScrollingBox->setChecked(settings.autoScrolling());
        ui_->pauseAudioBox->setChecked(settings.pauseAudio());
        ui_->pauseVideoBox->setChecked(settings.pauseVideo());
        ui_->sendKeyCombinationsBox->setChecked(settings.sendKeyCombinations());
        ui_->toolbarPinnedBox->setChecked(settings.toolbarPinned());
        if (!showItem(ui_->scaleList, settings.scale()))
            unshown.append(ui_->scaleList);
    }
    unshown_ = unshown;
}

bool SettingsRemoteControlTab::store(AllInOneSettings* settings) const
{
    DCHECK_ON_OWN_THREAD(this);
    if (!unshown_.contains(ui_->sessionTypeList))
        settings->setSessionType(ui_->sessionTypeList->currentData().toInt());
    settings->setDisplayName(ui_->displayNameEdit->text());
    settings->setOneTimePasswordChecked(ui_->showOtpOptionBox->isChecked());
    settings->setAutoScrolling(ui_->autoScrollingBox->isChecked());
    settings->setPauseAudio(ui_->pauseAudioBox->isChecked());
    settings->setPauseVideo(ui_->pauseVideoBox->isChecked());
    settings->setSendKeyCombinations(ui_->sendKeyCombinationsBox->isChecked());
    settings->setToolbarPinned(ui_->toolbarPinnedBox->isChecked());
    if (!unshown_.contains(ui_->scaleList))
        settings->setScale(ui_->scaleList->currentData().toInt());
    return true;
}

QList<SettingsTab::Default> SettingsRemoteControlTab::defaults() const
{
    return {
        { QStringLiteral("client.session_type"), 1 },
        { QStringLiteral("client.display_name"), QString() },
        { QStringLiteral("client.one_time_password_checked"), true },
        { QStringLiteral("client.desktop.auto_scrolling"), true },
        { QStringLiteral("client.desktop.pause_audio"), false },
        { QStringLiteral("client.desktop.pause_video"), false },
        { QStringLiteral("client.desktop.send_key_combinations"), true },
        { QStringLiteral("client.desktop.toolbar_pinned"), false },
        { QStringLiteral("client.desktop.scale"), -1 },
    };
}

void SettingsRemoteControlTab::showHistoryCount(qsizetype count)
{
    DCHECK_ON_OWN_THREAD(this);
    ui_->recentCountLabel->setText(tr("Recent: %1").arg(count));
    ui_->clearHistoryButton->setEnabled(count != 0);
}

} // namespace kelto
