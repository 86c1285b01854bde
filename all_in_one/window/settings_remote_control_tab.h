// The Remote Control tab of the settings page: what the connect page starts with (session type,
// display name) and the desktop window's preferences, and the count of recent connections with
// the button that forgets them (which the tab signals; the window clears and saves at once).
// Nothing else applies before Save.
//
// GUI thread only.

#ifndef ALL_IN_ONE_WINDOW_SETTINGS_REMOTE_CONTROL_TAB_H
#define ALL_IN_ONE_WINDOW_SETTINGS_REMOTE_CONTROL_TAB_H

#include "all_in_one/window/settings_tab.h"

#include <QList>

#include <memory>

class AllInOneSettings;

namespace Ui {
class SettingsRemoteControlTab;
} // namespace Ui

namespace kelto {

class SettingsRemoteControlTab final : public SettingsTab
{
    Q_OBJECT

public:
    explicit SettingsRemoteControlTab(QWidget* parent = nullptr);
    ~SettingsRemoteControlTab() final;

    using QWidget::show;
    void show(const AllInOneSettings& settings) final;
    // Always true: nothing here is sealed.
    bool store(AllInOneSettings* settings) const final;
    QList<Default> defaults() const final;
    // Shows how many recent connections there are; Clear is enabled when there is one.
    void showHistoryCount(qsizetype count);

Q_SIGNALS:
    void sig_clearHistory();

private:
    std::unique_ptr<Ui::SettingsRemoteControlTab> ui_;
    // Lists that cannot show the stored value (no item carries it).
    QList<QObject*> unshown_;

    Q_DISABLE_COPY_MOVE(SettingsRemoteControlTab)
};

} // namespace kelto

#endif // ALL_IN_ONE_WINDOW_SETTINGS_REMOTE_CONTROL_TAB_H
