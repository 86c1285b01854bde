// The main window's settings page: a title, the tabs (general, remote control, local device,
// user management) and the Router Management, Save and Reset buttons. Each tab shows a copy of
// the settings file in its controls and stores them back into one; the page holds the product's
// one table of default values for Reset.
//
// The page writes no file and shows no message itself: its buttons and the controls that apply
// at once signal the window, which saves and speaks to the person. A new tab is a class of its
// own (settings_<name>_tab.*) added in the page's constructor, show() and store().
//
// GUI thread only.

#ifndef ALL_IN_ONE_WINDOW_SETTINGS_PAGE_H
#define ALL_IN_ONE_WINDOW_SETTINGS_PAGE_H

#include <QJsonValue>
#include <QList>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QString>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

class AllInOneSettings;
class QJsonObject;
class QSpinBox;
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

    // One key of the settings file and its default value.
    using Default = std::pair<QString, QJsonValue>;
    // What Reset puts back, key by key. The theme and the password mode are not among them.
    static const QList<Default>& defaults();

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
    QTabWidget* tabs_ = nullptr;
    SettingsGeneralTab* general_tab_ = nullptr;
    SettingsRemoteControlTab* remote_control_tab_ = nullptr;
    SettingsLocalDeviceTab* local_device_tab_ = nullptr;
    SettingsUsersTab* users_tab_ = nullptr;
    // Values of a Reset for keys without a control, written by the next store().
    QList<Default> pending_reset_;

    Q_DISABLE_COPY_MOVE(SettingsPage)
};

// Helpers the tabs share to show stored values.
namespace settings_controls {

// Blocks the signals of |controls| for its life: values shown from the settings run no handler.
class Blockers
{
public:
    explicit Blockers(std::initializer_list<QObject*> controls);

private:
    std::vector<QSignalBlocker> blockers_;
};

// Shows |value| in |spin|; false when the box cannot hold it (it then shows the nearest bound).
bool showNumber(QSpinBox* spin, int value);

// The value at the dotted |path| of the settings tree, with the file's type rules.
int treeInt(const QJsonObject& tree, const char* path, int fallback);
bool treeBool(const QJsonObject& tree, const char* path, bool fallback);
QString treeString(const QJsonObject& tree, const char* path, const QString& fallback);

// A message of |icon| over |parent| for the person: through |messenger| (the window's, which
// tests redirect) when one is set, else in a message box.
using Messenger =
    std::function<void(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text)>;
void showMessage(const Messenger& messenger, QMessageBox::Icon icon, QWidget* parent, const QString& title,
                 const QString& text);

} // namespace settings_controls

} // namespace kelto

#endif // ALL_IN_ONE_WINDOW_SETTINGS_PAGE_H
