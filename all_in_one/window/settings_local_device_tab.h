// The Local Device tab of the settings page: the switch that lets this computer be controlled,
// start on boot, the host's ID and current one-time password (which the service link writes),
// the password settings, the fixed password and the host's TCP port.
//
// Most controls apply at once: the tab writes and saves start on boot and the password settings
// itself, and signals what the window does (switch the host, ask it for a new password, write
// the fixed password's account).
//
// GUI thread only.

#ifndef ALL_IN_ONE_WINDOW_SETTINGS_LOCAL_DEVICE_TAB_H
#define ALL_IN_ONE_WINDOW_SETTINGS_LOCAL_DEVICE_TAB_H

#include "all_in_one/window/settings_tab.h"

#include <QList>

#include <memory>

class AllInOneSettings;
class QCheckBox;
class QLabel;
class QLineEdit;

namespace Ui {
class SettingsLocalDeviceTab;
} // namespace Ui

namespace kelto {

class SettingsLocalDeviceTab final : public SettingsTab
{
    Q_OBJECT

public:
    explicit SettingsLocalDeviceTab(QWidget* parent = nullptr);
    ~SettingsLocalDeviceTab() final;

    using QWidget::show;
    void show(const AllInOneSettings& settings) final;
    // Always true: nothing here is sealed.
    bool store(AllInOneSettings* settings) const final;
    QList<Default> defaults() const final;

    // The switch and its label show whether the host runs; the switch does not signal.
    void setRemoteControlState(bool running);
    // The host's ID ("" while there is none) and its current one-time password.
    void setHostId(const QString& text);
    void setOneTimePassword(const QString& password);
    // Shows password mode |mode| chosen elsewhere (the connect page's menu) without signalling.
    void showPasswordMode(int mode);

    QLineEdit* hostIdEdit() const;
    QLineEdit* oneTimePasswordEdit() const;
    QLineEdit* fixedPasswordEdit() const;
    QCheckBox* remoteControlSwitch() const;
    QLabel* remoteControlStateLabel() const;

Q_SIGNALS:
    void sig_remoteControlToggled(bool enabled);
    // Also when the person picks the temporary password, once the mode is saved.
    void sig_refreshPassword();
    void sig_setFixedPassword();

private:
    // The password mode the person picked: saved at once; the temporary one wants a new password.
    void applyPasswordMode(int mode);

    std::unique_ptr<Ui::SettingsLocalDeviceTab> ui_;
    // Controls that cannot show the stored value (a number out of their range, a value none of
    // their items carries): until the person changes one of them, a store keeps what is stored.
    QList<QObject*> unshown_;

    Q_DISABLE_COPY_MOVE(SettingsLocalDeviceTab)
};

} // namespace kelto

#endif // ALL_IN_ONE_WINDOW_SETTINGS_LOCAL_DEVICE_TAB_H
