// The main window's address-book page: a toolbar over one open AddressBookTab. It creates,
// opens and saves books (asking Save / Discard / Cancel before unsaved changes would be lost),
// exports and imports exchange files, shows the context menus, and turns double-clicks into
// client session windows whose connection and closing mark the computer online and offline.
// GUI thread only.

#ifndef CONSOLE_ADDRESS_BOOK_PAGE_H
#define CONSOLE_ADDRESS_BOOK_PAGE_H

#include "client/config.h"
#include "proto/address_book.pb.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QVBoxLayout;

namespace client {
class SessionWindow;
} // namespace client

namespace console {

class AddressBookTab;
class ComputerItem;

class AddressBookPage final : public QWidget
{
    Q_OBJECT

public:
    // Makes the window for a computer (its session type and settings); null opens nothing.
    using SessionWindowFactory = std::function<client::SessionWindow*(const proto::address_book::Computer&)>;
    // The display name sent to hosts, read at each connection.
    using DisplayNameProvider = std::function<QString()>;

    explicit AddressBookPage(QWidget* parent = nullptr);
    ~AddressBookPage() final;

    AddressBookTab* addressBookTab() const;

    void setDisplayNameProvider(DisplayNameProvider provider) { display_name_ = std::move(provider); }
    void setSessionWindowFactory(SessionWindowFactory factory) { window_factory_ = std::move(factory); }

    // Asks Save / Discard / Cancel when the book has unsaved changes. True when the caller may
    // go on (saved or discarded, or nothing to ask); false when the user cancelled or the save
    // failed. The main window calls it before it quits.
    bool maybeSaveChanges();

    // Opens |file_path| in place of the current book; false (current book kept) on failure.
    bool openAddressBookFile(const QString& file_path);
    // Writes the selected computers / reads computers into the root group; the flows below
    // without their file dialogs.
    bool exportSelectedComputersTo(const QString& file_path);
    bool importComputersFrom(const QString& file_path);

public Q_SLOTS:
    void createAddressBook();
    void openAddressBook();
    void updateConsoleTitle();
    void showComputerContextMenu(console::ComputerItem* item, const QPoint& point);
    void showGroupContextMenu(const QPoint& point, bool is_root);
    void onComputerDoubleClicked(const proto::address_book::Computer& computer);
    void exportSelectedComputers();
    void importComputers();

Q_SIGNALS:
    // A session is about to be opened with |config|; the main window copies its desktop
    // preferences into the client's store here.
    void sig_sessionStarting(const client::Config& config);
    // A session window started connecting; it deletes itself when closed.
    void sig_sessionStarted(client::SessionWindow* window, const client::Config& config);
    // A session window connected (true) or went away (false).
    void sig_connectionStatusChanged(bool connected);

private:
    void setAddressBook(AddressBookTab* tab, bool first);
    QMenu* buildComputerMenu(ComputerItem* item, QWidget* parent);

    QVBoxLayout* layout_;
    QLabel* title_label_;
    QPointer<AddressBookTab> address_book_tab_;
    bool second_layout_ = false;  // Menus after the first New or Open.
    bool blank_book_ = false;     // The book made with the page, not edited since: nothing to save.
    DisplayNameProvider display_name_;
    SessionWindowFactory window_factory_;
};

} // namespace console

#endif // CONSOLE_ADDRESS_BOOK_PAGE_H
