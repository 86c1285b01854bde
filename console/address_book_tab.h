// One open address book: the group tree on the left, the computers of the selected group on
// the right. Owns the book in memory (file path, File, decrypted Data, key, changed flag), runs
// the group and computer dialogs on its messages, checks whether the shown computers are
// online, and tells its host window through signals what was selected or double-clicked.
// GUI thread only; the online checker delivers its results through queued signals.

#ifndef CONSOLE_ADDRESS_BOOK_TAB_H
#define CONSOLE_ADDRESS_BOOK_TAB_H

#include "client/config.h"
#include "client/router/online_checker.h"
#include "console/address_book_file.h"
#include "proto/address_book.pb.h"

#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class QSplitter;
class QTreeWidgetItem;

namespace console {

class ComputerDialog;
class ComputerGroupItem;
class ComputerGroupTree;
class ComputerItem;
class ComputerTree;

class AddressBookTab final : public QWidget
{
    Q_OBJECT

public:
    AddressBookTab(const QString& file_path, const proto::address_book::File& file,
                   proto::address_book::Data&& data, const QByteArray& key, QWidget* parent = nullptr);
    ~AddressBookTab() final;

    // A new, unsaved book; null when the user cancels the properties dialog.
    static AddressBookTab* createNew(QWidget* parent, bool with_dialog);
    // The book of the file, or null after the failure was reported to the user.
    static AddressBookTab* openFromFile(const QString& file_path, QWidget* parent);

    bool save();
    bool saveAs();
    // Writes the book; an empty path asks for one. True when the file was written completely.
    bool saveToFile(const QString& file_path);

    QString addressBookName() const;
    QString filePath() const { return file_path_; }
    bool isChanged() const { return is_changed_; }
    proto::address_book::ComputerGroup* rootComputerGroup();
    void reloadAll();
    std::optional<client::RouterConfig> routerConfig() const;
    void setChanged(bool changed);
    void updateComputerStatus(const QString& address, bool online);

    QList<ComputerItem*> selectedComputerItems() const;
    ComputerGroupItem* rootItem() const;
    ComputerTree* computerTree() const { return tree_computer_; }
    ComputerGroupTree* groupTree() const { return tree_group_; }

    // For tests: the book as it is in memory.
    const proto::address_book::Data& data() const { return data_; }
    const proto::address_book::File& file() const { return file_; }
    void setOnlineCheckTimeoutsForTesting(std::chrono::milliseconds direct);

Q_SIGNALS:
    void sig_addressBookChanged(bool changed);
    void sig_computerGroupActivated(bool activated, bool is_root);
    void sig_computerActivated(bool activated);
    void sig_computerGroupContextMenu(const QPoint& point, bool is_root);
    void sig_computerContextMenu(console::ComputerItem* item, const QPoint& point);
    void sig_computerDoubleClicked(const proto::address_book::Computer& computer);
    void sig_updateStateForComputers(bool started);

public Q_SLOTS:
    void onComputerConnected(const QString& address);
    void addComputerGroup();
    void addComputer();
    void copyComputer();
    void modifyAddressBook();
    void modifyComputerGroup();
    void modifyComputer();
    void removeComputerGroup();
    void removeComputer();
    void removeSelectedComputers();
    void selectAllComputers();
    void invertComputerSelection();
    void clearComputerSelection();
    void startOnlineChecker();
    void stopOnlineChecker();
    void onOnlineCheckerResult(int computer_id, bool online);
    void onOnlineCheckerFinished();
    void onGroupItemClicked(QTreeWidgetItem* item, int column);
    void onGroupContextMenu(const QPoint& point);
    void onGroupItemCollapsed(QTreeWidgetItem* item);
    void onGroupItemExpanded(QTreeWidgetItem* item);
    void onGroupItemDropped();
    void onComputerItemClicked(QTreeWidgetItem* item, int column);
    void onComputerContextMenu(const QPoint& point);
    void onComputerItemDoubleClicked(QTreeWidgetItem* item, int column);

protected:
    void keyPressEvent(QKeyEvent* event) final;
    void showEvent(QShowEvent* event) final;

private:
    void showGroupComputers(ComputerGroupItem* item);
    void restoreState(const QByteArray& state);
    QByteArray saveState() const;
    void showOpenError(const QString& message);
    void showSaveError(const QString& message);
    QString parentNameOf(ComputerGroupItem* item) const;
    ComputerGroupItem* currentGroupItem() const;
    ComputerItem* currentComputerItem() const;
    bool confirm(const QString& text);
    // Runs |dialog| for |action| ("Add computer", "Copy computer") and, when the user accepts
    // it, adds the computer it gives to |group_item| (with its row while that group is shown).
    void addComputerFromDialog(ComputerDialog* dialog, ComputerGroupItem* group_item, const char* action);

    QString file_path_;
    QByteArray key_;
    proto::address_book::File file_;
    proto::address_book::Data data_;
    bool is_changed_ = false;
    std::unique_ptr<client::OnlineChecker> online_checker_;
    std::optional<std::chrono::milliseconds> direct_timeout_;

    QSplitter* splitter_;
    ComputerGroupTree* tree_group_;
    ComputerTree* tree_computer_;
};

} // namespace console

#endif // CONSOLE_ADDRESS_BOOK_TAB_H
