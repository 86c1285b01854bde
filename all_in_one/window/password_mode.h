// The password mode of this computer's host and its fixed password: the menu on the connect page
// beside the local ID (temporary or fixed password) with the label that names the stored mode,
// the fixed-password prompt the fixed mode opens while the device's own account "#<device id>"
// is missing, and the settings page's Set button that writes that account from the typed
// password. The mode is written to the window's settings and to the host's settings file; the
// account to the host's settings file.
//
// The main window makes one, hands it the widgets it drives and refreshes the accounts tab when
// it reports new accounts. GUI thread only.

#ifndef ALL_IN_ONE_WINDOW_PASSWORD_MODE_H
#define ALL_IN_ONE_WINDOW_PASSWORD_MODE_H

#include "all_in_one/window/settings_tab.h"
#include "base/proto_helpers.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>


class AllInOneSettings;
class QAction;
class QLabel;
class QPushButton;
class QWidget;

namespace kelto {

class LocalHost;
class SettingsLocalDeviceTab;

class PasswordModeController final : public QObject
{
    Q_OBJECT

public:
    // |settings|: the window's settings, which outlive this object; |window|: the parent of the
    // prompt and of the messages.
    PasswordModeController(AllInOneSettings& settings, QWidget* window);
    ~PasswordModeController() final;

    // Shows a message box with |icon| over |parent|; the window redirects them in tests. Unset:
    // the box itself.
    using Messenger = settings_controls::Messenger;
    void setMessenger(Messenger messenger) { messenger_ = std::move(messenger); }

    // Gives |button| its text and the mode menu, and shows the stored mode in |label|.
    void setModeButton(QPushButton* button, QLabel* label);
    // The settings page's tab with the host ID, the fixed password and the mode list.
    void setLocalDeviceTab(SettingsLocalDeviceTab* tab);
    // The host this window may run itself: told the mode put back after a cancelled prompt.
    void setLocalHost(LocalHost* local_host);

    // Writes the account "#<device id>" with the typed fixed password; true when the file was
    // written.
    bool setFixedPassword();
    // A mode chosen from the menu: stores it; the fixed mode without its account asks for the
    // password.
    void onModeMenuTriggered(QAction* action);
    // Asks for the fixed password of |host_id| and writes its account; a cancel puts the
    // previous mode back everywhere.
    void promptForFixedPassword(base::HostId host_id);
    // The label shows the mode stored in the settings.
    void updateModeLabel();

    // The rule a fixed password must meet: at least 8 characters with an upper-case letter, a
    // lower-case letter and a digit. On false |reason| holds the first requirement that failed.
    static bool checkStrength(const QString& password, QString& reason);

Q_SIGNALS:
    // The host's accounts were written.
    void sig_accountsChanged();
    // A mode other than the fixed one was chosen from the menu: the host should make a new
    // temporary password for the connect page to show.
    void sig_newTemporaryPasswordWanted();

private:
    void message(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text);

    AllInOneSettings& settings_;
    QWidget* const window_;
    Messenger messenger_;
    QPointer<QPushButton> mode_button_;
    QPointer<QLabel> mode_label_;
    QPointer<SettingsLocalDeviceTab> local_device_tab_;
    QPointer<LocalHost> local_host_;
    int mode_ = 0;
    int previous_mode_ = 0;

    Q_DISABLE_COPY_MOVE(PasswordModeController)
};

} // namespace kelto

#endif // ALL_IN_ONE_WINDOW_PASSWORD_MODE_H
