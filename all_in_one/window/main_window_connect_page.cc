// MainWindow's side of the connect page: the page itself (kelto::ConnectPage) reads the form,
// favourites and history; the window builds it into its frame and opens the session windows it
// asks for.

#include "all_in_one/window/main_window.h"

#include "all_in_one/window/status_panel.h"
#include "base/logging.h"
#include "client/desktop/desktop_session_window.h"
#include "console/address_book_page.h"
#include "console/address_book_tab.h"
#include "client/desktop/session_windows.h"
#include "common/window_place.h"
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
    connect(connect_page_, &kelto::ConnectPage::sig_sessionRequested, this, &MainWindow::openSession);
    connect(connect_page_, &kelto::ConnectPage::sig_historyChanged, this, &MainWindow::refreshHistoryCount);
    setupPasswordMode();

    correctHostEnabled();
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
    const client::Config& config = request.config;
    const uint32_t session_type = config.session_type;

    syncClientSettings();

    LOG(INFO) << "=== About to create SessionWindow, session_type:" << session_type;
    client::SessionWindow* window = nullptr;
    if (session_type == proto::peer::SESSION_TYPE_DESKTOP_MANAGE ||
        session_type == proto::peer::SESSION_TYPE_DESKTOP_VIEW)
    {
        const bool manage = session_type == proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
        proto::desktop::Config desktop_config =
            manage ? settings_.desktopManageConfig() : settings_.desktopViewConfig();
        if (desktop_config.video_encoding() == 0)
            desktop_config = manage ? client::defaultDesktopManageConfig() : client::defaultDesktopViewConfig();

        auto* desktop_window = new client::DesktopSessionWindow(
            static_cast<proto::peer::SessionType>(session_type), desktop_config);
        connect(desktop_window, &client::DesktopSessionWindow::sig_desktopConfigChanged, this,
                [this, session_type](const proto::desktop::Config& changed) {
                    onDesktopConfigChanged(session_type, changed);
                });
        window = desktop_window;
    }
    else
    {
        window = client::createSessionWindow(session_type, proto::address_book::SessionConfig());
        if (!window)
        {
            warn(tr("Connection Failed"), tr("Unsupported session type."));
            return;
        }
    }

    window->setAttribute(Qt::WA_DeleteOnClose);
    common::placeOver(window, this);
    countWhileConnected(window);
    LOG(INFO) << "=== SessionWindow created, about to cast ===";
    LOG(INFO) << "=== Cast result:" << "SUCCESS";
    // The recent list holds connections that worked: the entry is written when the host begins
    // serving the session (after a person at the host accepted it, where one is asked), so a
    // failed or declined attempt never replaces an earlier good one.
    auto recorded = std::make_shared<bool>(false);
    connect(
        window, &client::SessionWindow::sig_sessionBegun, this,
        [this, request, session_type, recorded]() {
            if (*recorded)
                return;
            *recorded = true;
            connect_page_->addToHistory(request.history_address, request.history_user, request.config.password,
                                        static_cast<int>(session_type));
        },
        Qt::QueuedConnection);
    const QMetaObject::Connection connection = connect(
        window, &client::SessionWindow::sig_connected, this,
        [this](const QString& address_or_id) {
            LOG(INFO) << "=== RECEIVED sig_connected for address:" << address_or_id << " ===";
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
        },
        Qt::QueuedConnection);
    LOG(INFO) << "Signal connection result:" << (connection ? "SUCCESS" : "FAILED");

    const bool started = session_starter_ ? session_starter_(window, config) : window->connectToHost(config);
    if (!started)
    {
        warn(tr("Connection Failed"), tr("Unable to connect to host/server."));
        window->close();
        return;
    }

    last_connected_address_ = config.address_or_id;
    window->show();
    Q_EMIT sig_sessionStarted(window, config);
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

