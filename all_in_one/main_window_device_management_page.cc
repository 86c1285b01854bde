#include "all_in_one/main_window.h"

#include "console/address_book_page.h"

// ---------------------------------------------------------------------------------------------
// Device-management page: the address books, their computers and the sessions started from them.

void MainWindow::setupDeviceManagementPage()
{
    address_book_page_ = new console::AddressBookPage();
    address_book_page_->setDisplayNameProvider([this] { return settings_.displayName(); });
    connect(address_book_page_, &console::AddressBookPage::sig_sessionStarting, this,
            [this](const client::Config&) { syncClientSettings(); });
    connect(address_book_page_, &console::AddressBookPage::sig_connectionStatusChanged, this,
            &MainWindow::onConnectionStatusChanged);
}
