#include "all_in_one/main_window.h"

#include "client/session_window.h"
#include "console/address_book_page.h"

// ---------------------------------------------------------------------------------------------
// Device-management page: the address books, their computers and the sessions started from them.

void MainWindow::setupDeviceManagementPage()
{
    address_book_page_ = new console::AddressBookPage();
    address_book_page_->setDisplayNameProvider([this] { return settings_.displayName(); });
    connect(address_book_page_, &console::AddressBookPage::sig_sessionStarting, this,
            [this](const client::Config&) { syncClientSettings(); });
    // The book's sessions count like those of the connect page; the connect page's own history
    // and statistics are not theirs.
    connect(address_book_page_, &console::AddressBookPage::sig_sessionStarted, this,
            [this](client::SessionWindow* window, const client::Config&) { countWhileConnected(window); });
}
