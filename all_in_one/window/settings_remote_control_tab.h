// The Remote Control tab of the settings page: what the connect page starts with (session type,
// display name) and the desktop window's preferences, and the count of recent connections with
// the button that forgets them (which the tab signals; the window clears and saves at once).
//
// GUI thread only.

#ifndef ALL_IN_ONE_WINDOW_SETTINGS_REMOTE_CONTROL_TAB_H
#define ALL_IN_ONE_WINDOW_SETTINGS_REMOTE_CONTROL_TAB_H

#include <QList>
#include <QWidget>

#include <memory>

class AllInOneSettings;

namespace Ui {
class SettingsRemoteControlTab;
} // namespace Ui

namespace kelto {

class SettingsRemoteControlTab final : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsRemoteControlTab(QWidget* parent = nullptr);
    ~SettingsRemoteControlTab() final;

    using QWidget::show;
    // Shows |settings| without running the handlers of the controls.
    void show(const AllInOneSettings& settings);
    // Writes the controls into |settings|; a list that could not show its stored value (and that
    // the person has not changed since) keeps that value.
    void store(AllInOneSettings* settings) const;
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
