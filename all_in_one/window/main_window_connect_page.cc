// MainWindow's side of the connect page: the page itself (kelto::ConnectPage) reads the form,
// favourites and history; the window builds it into its frame, and opens the session windows it
// asks for through kelto::SessionLauncher, then shows and counts them.

#include "all_in_one/window/main_window.h"

#include "all_in_one/window/session_launcher.h"
#include "all_in_one/window/status_panel.h"
#include "base/logging.h"
#include "client/session_window.h"
#include "console/address_book_page.h"
#include "console/address_book_tab.h"
#include "host/system_settings.h"
#include "proto/peer.pb.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <memory>

void MainWindow::setupRemoteConnectPage()
{
    connect_page_ = new kelto::ConnectPage(settings_);
    connect_page_->setMessenger([this](QMessageBox::Icon icon, const QString& title, const QString& text) {
        if (icon == QMessageBox::Information)
            inform(title, text);
        else
            warn(title, text);
    });
    session_launcher_ = new kelto::SessionLauncher(settings_, connect_page_, this);
    session_launcher_->setWarner([this](const QString& title, const QString& text) { warn(title, text); });
    connect(session_launcher_, &kelto::SessionLauncher::sig_desktopConfigChanged, this,
            &MainWindow::onDesktopConfigChanged);
    connect(session_launcher_, &kelto::SessionLauncher::sig_windowCreated, this, &MainWindow::countWhileConnected);
    connect(session_launcher_, &kelto::SessionLauncher::sig_connected, this, &MainWindow::onLaunchedSessionConnected);
    connect(connect_page_, &kelto::ConnectPage::sig_sessionRequested, this, &MainWindow::openSession);
    connect(connect_page_, &kelto::ConnectPage::sig_historyChanged, this, &MainWindow::refreshHistoryCount);
    setupPasswordMode();

    correctHostEnabled();
}

void MainWindow::setSessionStarterForTesting(SessionStarter starter)
{
    session_launcher_->setSessionStarter(std::move(starter));
}

void MainWindow::correctHostEnabled()
{
    if (!settings_.startWithWindows())
        return;
    host::SystemSettings system_settings(settings_.filePath());
    if (system_settings.isHostEnabled())
        return;
    LOG(INFO) << "Correcting HostEnabled setting to match Auto-start preference";
    system_settings.setHostEnabled(true);
    system_settings.save();
}

// static
QString MainWindow::uptimeText(int64_t elapsed)
{
    return kelto::StatusPanel::uptimeText(elapsed);
}

QLabel* MainWindow::panelConnectionLabel() const { return connect_page_->statusPanel()->connectionLabel(); }
QLabel* MainWindow::panelUptimeLabel() const { return connect_page_->statusPanel()->uptimeLabel(); }
QLabel* MainWindow::panelTodayLabel() const { return connect_page_->statusPanel()->todayLabel(); }
QLabel* MainWindow::panelWeekLabel() const { return connect_page_->statusPanel()->weekLabel(); }
QLabel* MainWindow::panelTotalLabel() const { return connect_page_->statusPanel()->totalLabel(); }

// ---------------------------------------------------------------------------------------------
// Session launch.

void MainWindow::openSession(const kelto::ConnectPage::SessionRequest& request)
{
    syncClientSettings();
    client::SessionWindow* window = session_launcher_->open(request);
    if (!window)
        return;
    last_connected_address_ = request.config.address_or_id;
    window->show();
    Q_EMIT sig_sessionStarted(window, request.config);
}

void MainWindow::onLaunchedSessionConnected(const QString& address_or_id)
{
    onConnectionStatusChanged(true);
    console::AddressBookTab* address_book = address_book_page_ ? address_book_page_->addressBookTab() : nullptr;
    if (address_book)
    {
        LOG(INFO) << "Updating address book status for:" << address_or_id;
        address_book->updateComputerStatus(address_or_id, true);
    }
    else
    {
        LOG(WARNING) << "address_book_tab_ is null!";
    }
}

// The first connection of the session last opened here counts in the connect page's statistics.
void MainWindow::onConnectionStatusChanged(bool connected)
{
    updateConnectionStatus();

    if (connected && !last_connected_address_.isEmpty())
    {
        settings_.recordConnection(last_connected_address_);
        connect_page_->statusPanel()->showStatistics(settings_.connectionStats());
        last_connected_address_.clear();
    }
}

void MainWindow::onDesktopConfigChanged(uint32_t session_type, const proto::desktop::Config& config)
{
    LOG(INFO) << "Saving updated desktop config";
    // Each session type keeps its own configuration: a view session must not change what the next
    // manage session starts with.
    if (session_type == proto::peer::SESSION_TYPE_DESKTOP_VIEW)
        settings_.setDesktopViewConfig(config);
    else
        settings_.setDesktopManageConfig(config);
    settings_.save();
}

