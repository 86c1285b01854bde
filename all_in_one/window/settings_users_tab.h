// The User Management tab of the settings page: the host's accounts (in the host's settings
// file) in a tree, and the dialog that adds or edits one. Accounts are written at once, not by
// the page's Save: show() only learns which file they are in and store() writes nothing.
//
// GUI thread only.

#ifndef ALL_IN_ONE_WINDOW_SETTINGS_USERS_TAB_H
#define ALL_IN_ONE_WINDOW_SETTINGS_USERS_TAB_H

#include "all_in_one/window/settings_tab.h"

#include <QMessageBox>
#include <QString>

#include <cstdint>
#include <memory>

class AllInOneSettings;
class QTreeWidget;

namespace Ui {
class SettingsUsersTab;
} // namespace Ui

namespace kelto {

class SettingsUsersTab final : public SettingsTab
{
    Q_OBJECT

public:
    explicit SettingsUsersTab(QWidget* parent = nullptr);
    ~SettingsUsersTab() final;

    using QWidget::show;
    // Takes the file the accounts are in from |settings|.
    void show(const AllInOneSettings& settings) final;
    // Accounts are not part of a Save.
    bool store(AllInOneSettings* /* settings */) const final { return true; }
    // Reset leaves the accounts alone.
    QList<Default> defaults() const final { return {}; }

    // Reads the accounts again and shows them.
    void refresh();
    void addUser();
    void editUser();
    void deleteUser();

    QTreeWidget* userTree() const;

private:
    // A session type's check box text and its text in the account tree, translated.
    struct SessionTypeRow
    {
        uint32_t bit;
        QString box;
        QString tree;
    };
    // The account's session types in the order the tab shows them, with their texts.
    static QList<SessionTypeRow> sessionTypeRows();

    struct DialogFields
    {
        QString name;
        QString password;
        QString confirmation;
        uint32_t sessions = 0;
    };
    // Runs the account dialog for |name| (empty for a new account) with |sessions| checked.
    void showDialog(const QString& name, const QList<uint32_t>& sessions, bool editing);
    // The OK action of the account dialog; true when the account was stored (the dialog closes).
    bool saveFromDialog(QWidget* dialog, const DialogFields& fields, const QString& original_name, bool editing);
    std::unique_ptr<Ui::SettingsUsersTab> ui_;
    QString file_path_;

    Q_DISABLE_COPY_MOVE(SettingsUsersTab)
};

} // namespace kelto

#endif // ALL_IN_ONE_WINDOW_SETTINGS_USERS_TAB_H
