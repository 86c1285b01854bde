// The User Management tab of the settings page: the host's accounts (in the host's settings
// file) in a tree, and the dialog that adds or edits one. Accounts are written at once, not by
// the page's Save: show() only learns which file they are in and store() writes nothing.
//
// GUI thread only.

#ifndef ALL_IN_ONE_WINDOW_SETTINGS_USERS_TAB_H
#define ALL_IN_ONE_WINDOW_SETTINGS_USERS_TAB_H

#include "all_in_one/window/settings_page.h"

#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

class AllInOneSettings;
class QTreeWidget;

namespace Ui {
class SettingsUsersTab;
} // namespace Ui

namespace kelto {

class SettingsUsersTab final : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsUsersTab(QWidget* parent = nullptr);
    ~SettingsUsersTab() final;

    // Shows a message box with |icon| over |parent|; the window redirects them in tests. Unset:
    // the box itself.
    using Messenger = settings_controls::Messenger;
    void setMessenger(Messenger messenger) { messenger_ = std::move(messenger); }

    using QWidget::show;
    // Takes the file the accounts are in from |settings|.
    void show(const AllInOneSettings& settings);
    // Accounts are not part of a Save.
    void store(AllInOneSettings* /* settings */) const {}

    // Reads the accounts again and shows them.
    void refresh();
    void addUser();
    void editUser();
    void deleteUser();

    QTreeWidget* userTree() const;

private:
    // This tab's own words for a session type: its check box's text and its text in the account
    // tree. The types and their order come from the session-type table; a type without words
    // here shows its common name in both places.
    struct SessionTypeText
    {
        uint32_t bit;
        const char* box;
        const char* tree;
    };
    static const SessionTypeText kSessionTypeTexts[];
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
    void message(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text);

    std::unique_ptr<Ui::SettingsUsersTab> ui_;
    QString file_path_;
    Messenger messenger_;

    Q_DISABLE_COPY_MOVE(SettingsUsersTab)
};

} // namespace kelto

#endif // ALL_IN_ONE_WINDOW_SETTINGS_USERS_TAB_H
