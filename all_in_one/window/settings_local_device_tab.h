// The Local Device tab of the settings page: the switch that lets this computer be controlled,
// start on boot, the host's ID and current one-time password (which the service link writes),
// the password settings, the fixed password and the host's TCP port.
//
// Most controls apply at once: the tab signals each change and the window saves, asks the host
// for a new password or writes the fixed password's account.
//
// GUI thread only.

#ifndef ALL_IN_ONE_WINDOW_SETTINGS_LOCAL_DEVICE_TAB_H
#define ALL_IN_ONE_WINDOW_SETTINGS_LOCAL_DEVICE_TAB_H

#include <QList>
#include <QWidget>

#include <memory>

class AllInOneSettings;
class QCheckBox;
class QLabel;
class QLineEdit;

namespace Ui {
class SettingsLocalDeviceTab;
} // namespace Ui

namespace kelto {

class SettingsLocalDeviceTab final : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsLocalDeviceTab(QWidget* parent = nullptr);
    ~SettingsLocalDeviceTab() final;

    using QWidget::show;
    // Shows |settings| without running the handlers of the controls.
    void show(const AllInOneSettings& settings);
    // Writes the controls into |settings|; a control that could not show its stored value (and
    // that the person has not changed since) keeps that value.
    void store(AllInOneSettings* settings) const;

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
    void sig_autoStartChanged(bool enabled);
    void sig_oneTimePasswordEnabledChanged(bool enabled);
    void sig_oneTimePasswordLengthChanged(int length);
    void sig_passwordModeChanged(int mode);
    void sig_refreshPassword();
    void sig_setFixedPassword();

private:
    std::unique_ptr<Ui::SettingsLocalDeviceTab> ui_;
    // Controls that cannot show the stored value (a number out of their range, a value none of
    // their items carries): until the person changes one of them, a store keeps what is stored.
    QList<QObject*> unshown_;

    Q_DISABLE_COPY_MOVE(SettingsLocalDeviceTab)
};

} // namespace kelto

#endif // ALL_IN_ONE_WINDOW_SETTINGS_LOCAL_DEVICE_TAB_H
