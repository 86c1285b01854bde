// The General tab of the settings page: language, theme, the router the host registers with
// (with its state badge) and the update check.
//
// The language, the theme and the router switch apply at once: the tab signals the language and
// the theme to the window and writes the router switch itself. show() leaves the theme alone
// (the window shows it once, with showTheme()).
//
// GUI thread only.

#ifndef ALL_IN_ONE_WINDOW_SETTINGS_GENERAL_TAB_H
#define ALL_IN_ONE_WINDOW_SETTINGS_GENERAL_TAB_H

#include "all_in_one/window/settings_tab.h"

#include <QList>

#include <memory>

class AllInOneSettings;
class QComboBox;
class QLabel;

namespace Ui {
class SettingsGeneralTab;
} // namespace Ui

namespace kelto {

class SettingsGeneralTab final : public SettingsTab
{
    Q_OBJECT

public:
    explicit SettingsGeneralTab(QWidget* parent = nullptr);
    ~SettingsGeneralTab() final;

    using QWidget::show;
    void show(const AllInOneSettings& settings) final;
    // False when the router password could not be stored protected.
    bool store(AllInOneSettings* settings) const final;
    QList<Default> defaults() const final;
    // Selects theme |theme| (any value other than 0..2 shows the light one) without signalling.
    void showTheme(int theme);
    // The router fields can be edited only while the router is enabled.
    void updateRouterFieldsEnabled();

    // The language list (item data: the locale code) and the router's state badge.
    QComboBox* languageList() const;
    QLabel* routerStatusLabel() const;

Q_SIGNALS:
    void sig_languageChanged(int index);
    void sig_themeChanged(int theme);

private:
    std::unique_ptr<Ui::SettingsGeneralTab> ui_;
    // Controls that cannot show the stored value (a number out of their range, a value none of
    // their items carries, a secret that cannot be opened): until the person changes one of
    // them, a store keeps what is stored.
    QList<QObject*> unshown_;

    Q_DISABLE_COPY_MOVE(SettingsGeneralTab)
};

} // namespace kelto

#endif // ALL_IN_ONE_WINDOW_SETTINGS_GENERAL_TAB_H
