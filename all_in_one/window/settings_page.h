// The main window's settings page: a title, the tabs (general, remote control, local device,
// user management) and the Router Management, Save and Reset buttons. Each tab shows a copy of
// the settings file in its controls and stores them back into one; the page holds the product's
// one table of default values for Reset.
//
// The page writes no file and shows no message itself: its buttons signal the window, and the
// tabs' controls that apply at once save through the hook the window gives the page. A new tab
// is a class of its own (settings_<name>_tab.*, a SettingsTab) and one line in the constructor.
//
// GUI thread only.

#ifndef ALL_IN_ONE_WINDOW_SETTINGS_PAGE_H
#define ALL_IN_ONE_WINDOW_SETTINGS_PAGE_H

#include "all_in_one/window/settings_tab.h"

#include <QList>
#include <QString>
#include <QWidget>

class AllInOneSettings;
class QTabWidget;

namespace kelto {

class SettingsGeneralTab;
class SettingsLocalDeviceTab;
class SettingsRemoteControlTab;
class SettingsUsersTab;

class SettingsPage final : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsPage(QWidget* parent = nullptr);
    ~SettingsPage() final;

    using Default = SettingsTab::Default;
    // What Reset puts back, key by key: every tab's keys in tab order, then the keys no control
    // shows. The theme and the password mode are not among them.
    QList<Default> defaults() const;

    // Hands every tab the window's settings and their save, for the controls that apply at once;
    // |settings| is borrowed and must outlive the page.
    void setApplyNow(AllInOneSettings* settings, const SettingsTab::SaveNow& save_now);
    // Hands every tab where its messages for the person go.
    void setMessenger(const settings_controls::Messenger& messenger);

    using QWidget::show;
    // Shows |settings| in the controls of every tab without running their handlers.
    void show(const AllInOneSettings& settings);
    // Writes every control into |settings|, then the keys a Reset staged that no control shows;
    // a control that could not show its stored value keeps that value. False when the router
    // password could not be stored protected (it is then left as it was).
    bool store(AllInOneSettings* settings) const;
    // Shows the defaults over |current| without writing anything: the controls show them and the
    // keys without a control wait for the next store(). forgetReset() drops what waits.
    void reset(const AllInOneSettings& current);
    void forgetReset() { pending_reset_.clear(); }

    QTabWidget* tabs() const { return tabs_; }
    SettingsGeneralTab* generalTab() const { return general_tab_; }
    SettingsRemoteControlTab* remoteControlTab() const { return remote_control_tab_; }
    SettingsLocalDeviceTab* localDeviceTab() const { return local_device_tab_; }
    SettingsUsersTab* usersTab() const { return users_tab_; }

Q_SIGNALS:
    void sig_save();
    void sig_reset();
    void sig_routerManagement();

private:
    // Adds |tab| under |title| (in a scroll area when |scrolled|) to the tabs and to the list.
    template <class Tab>
    Tab* addSettingsTab(Tab* tab, const QString& title, bool scrolled = false);

    QTabWidget* tabs_ = nullptr;
    // Every tab in the order they are shown; show(), store() and Reset go through them in it.
    QList<SettingsTab*> settings_tabs_;
    SettingsGeneralTab* general_tab_ = nullptr;
    SettingsRemoteControlTab* remote_control_tab_ = nullptr;
    SettingsLocalDeviceTab* local_device_tab_ = nullptr;
    SettingsUsersTab* users_tab_ = nullptr;
    // Values of a Reset for keys without a control, written by the next store().
    QList<Default> pending_reset_;

    Q_DISABLE_COPY_MOVE(SettingsPage)
};

} // namespace kelto

#endif // ALL_IN_ONE_WINDOW_SETTINGS_PAGE_H
