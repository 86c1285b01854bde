#include "client/router/router_manager_window.h"

#include "base/logging.h"
#include "base/sequence_checker.h"
#include "base/sys/heap_memory.h"
#include "client/client_settings.h"
#include "client/router/router_sessions_tab.h"
#include "client/router/router_users_tab.h"
#include "client/router/tree_context_menu.h"
#include "common/ui/status_dialog.h"
#include "common/ui/tree_columns.h"
#include "common/ui/visible_text_delegate.h"
#include "ui_router_manager_window.h"

#include <QCloseEvent>
#include <QDataStream>
#include <QHeaderView>
#include <QTimer>

namespace client {

namespace {

QString errorToString(base::TcpChannel::ErrorCode error_code)
{
    using ErrorCode = base::TcpChannel::ErrorCode;
    switch (error_code)
    {
        case ErrorCode::UNKNOWN:
            return RouterManagerWindow::tr("An unknown error occurred.");
        case ErrorCode::INVALID_PROTOCOL:
            return RouterManagerWindow::tr("Violation of the communication protocol.");
        case ErrorCode::ACCESS_DENIED:
            return RouterManagerWindow::tr(
                "An error occured while authenticating: wrong user name or password.");
        case ErrorCode::CRYPTO_ERROR:
            return RouterManagerWindow::tr(
                "Cryptography error (message encryption or decryption failed).");
        case ErrorCode::SESSION_DENIED:
            return RouterManagerWindow::tr("Specified session type is not allowed for the user.");
        case ErrorCode::VERSION_ERROR:
            return RouterManagerWindow::tr("Version of the application you are connecting to is "
                                           "less than  the minimum supported version.");
        case ErrorCode::NETWORK_ERROR:
            return RouterManagerWindow::tr("An error occurred with the network (e.g., the network "
                                           "cable was accidentally plugged out).");
        case ErrorCode::CONNECTION_REFUSED:
            return RouterManagerWindow::tr("Connection was refused by the peer (or timed out).");
        case ErrorCode::REMOTE_HOST_CLOSED:
            return RouterManagerWindow::tr("Remote host closed the connection.");
        case ErrorCode::SPECIFIED_HOST_NOT_FOUND:
            return RouterManagerWindow::tr("Host address was not found.");
        case ErrorCode::SOCKET_TIMEOUT:
            return RouterManagerWindow::tr("Socket operation timed out.");
        case ErrorCode::ADDRESS_IN_USE:
            return RouterManagerWindow::tr(
                "Address specified is already in use and was set to be exclusive.");
        case ErrorCode::ADDRESS_NOT_AVAILABLE:
            return RouterManagerWindow::tr("Address specified does not belong to the host.");
        default:
            LOG(ERROR) << "Unknown error code:" << static_cast<int>(error_code);
            return RouterManagerWindow::tr("An unknown error occurred.");
    }
}

} // namespace

RouterManagerWindow::RouterManagerWindow(QWidget* parent)
    : QMainWindow(parent),
      ui_(std::make_unique<Ui::RouterManagerWindow>()),
      status_dialog_(new common::StatusDialog(this))
{
    LOG(INFO) << "Ctor";
    ui_->setupUi(this);

    status_dialog_->setWindowFlag(Qt::WindowStaysOnTopHint);
    connect(status_dialog_, &common::StatusDialog::finished, this, [this]() {
        LOG(INFO) << "Session closed";
        close();
    });

    hosts_tab_ = new RouterHostsTab(ui_.get(), this);
    relays_tab_ = new RouterRelaysTab(ui_.get(), this);
    users_tab_ = new RouterUsersTab(ui_.get(), this);

    for (RouterSessionsTab* tab : { static_cast<RouterSessionsTab*>(hosts_tab_),
                                    static_cast<RouterSessionsTab*>(relays_tab_) })
    {
        connect(tab, &RouterSessionsTab::sig_refreshSessionList,
                this, &RouterManagerWindow::refreshSessionListIfConnected);
        connect(tab, &RouterSessionsTab::sig_stopSession, this, &RouterManagerWindow::sig_stopSession);
    }
    connect(relays_tab_, &RouterRelaysTab::sig_disconnectPeerSession,
            this, &RouterManagerWindow::sig_disconnectPeerSession);
    connect(users_tab_, &RouterUsersTab::sig_refreshUserList,
            this, &RouterManagerWindow::sig_refreshUserList);
    connect(users_tab_, &RouterUsersTab::sig_addUser, this, &RouterManagerWindow::sig_addUser);
    connect(users_tab_, &RouterUsersTab::sig_modifyUser, this, &RouterManagerWindow::sig_modifyUser);
    connect(users_tab_, &RouterUsersTab::sig_deleteUser, this, &RouterManagerWindow::sig_deleteUser);

    QByteArray geometry;
    QByteArray hosts_state;
    QByteArray relays_state;
    QByteArray splitter_state;
    QByteArray peers_state;
    {
        QDataStream stream(ClientSettings().routerManagerState());
        stream.setVersion(QDataStream::Qt_5_13);
        stream >> geometry >> hosts_state >> relays_state >> splitter_state >> peers_state;
    }
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    // Lists start in their first column's order, A to Z (a view's own first order is the
    // reverse); a stored header state, the person's choice, replaces it.
    for (QTreeWidget* list : { ui_->tree_hosts, ui_->tree_relay, ui_->tree_active_conn, ui_->tree_users })
    {
        // Names and addresses in these lists are the router's peers' own.
        common::VisibleTextDelegate::install(list);
        if (list->isSortingEnabled())
            list->sortByColumn(0, Qt::AscendingOrder);
    }
    if (!hosts_state.isEmpty())
        ui_->tree_hosts->header()->restoreState(hosts_state);
    if (!relays_state.isEmpty())
        ui_->tree_relay->header()->restoreState(relays_state);
    if (!splitter_state.isEmpty())
    {
        ui_->splitter_relay_hori->restoreState(splitter_state);
    }
    else
    {
        const int half = height() / 2;
        ui_->splitter_relay_hori->setSizes({ half, half });
    }
    if (!peers_state.isEmpty())
        ui_->tree_active_conn->header()->restoreState(peers_state);

    // Whole header words at the first size; a stored state keeps the person's widths.
    if (hosts_state.isEmpty())
        common::widenColumnsToContents(ui_->tree_hosts);
    if (relays_state.isEmpty())
        common::widenColumnsToContents(ui_->tree_relay);
    if (peers_state.isEmpty())
        common::widenColumnsToContents(ui_->tree_active_conn);
    common::widenColumnsToContents(ui_->tree_users);

    auto* refresh_timer = new QTimer(this);
    connect(refresh_timer, &QTimer::timeout,
            this, &RouterManagerWindow::refreshSessionListIfConnected);
    refresh_timer->start(kRefreshIntervalMs);
}

RouterManagerWindow::~RouterManagerWindow()
{
    LOG(INFO) << "Dtor";

    QByteArray state;
    {
        QDataStream stream(&state, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_5_13);
        stream << saveGeometry() << ui_->tree_hosts->header()->saveState()
               << ui_->tree_relay->header()->saveState()
               << ui_->splitter_relay_hori->saveState()
               << ui_->tree_active_conn->header()->saveState();
    }
    ClientSettings().setRouterManagerState(state);

    // A large router's lists are hundreds of megabytes in small blocks, which the allocator
    // keeps once freed unless told. The trees are emptied here, since they would free their
    // rows only after this body.
    ui_->tree_hosts->clear();
    ui_->tree_relay->clear();
    ui_->tree_active_conn->clear();
    ui_->tree_users->clear();
    base::releaseFreedMemory();
}

void RouterManagerWindow::connectToRouter(const QString& address, uint16_t port)
{
    DCHECK_ON_OWN_THREAD(this);
    address_ = address;
    port_ = port;
    Q_EMIT sig_connectToRouter(address, port);
}

void RouterManagerWindow::onConnecting()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Connecting to router";
    status_dialog_->addMessageAndActivate(tr("Connecting to %1:%2...").arg(address_).arg(port_));
}

void RouterManagerWindow::onConnected(const QVersionNumber& peer_version)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Connected to router";
    connected_ = true;

    status_dialog_->addMessageAndActivate(tr("Connected to %1:%2.").arg(address_).arg(port_));
    status_dialog_->hide();

    ui_->statusbar->showMessage(tr("Connected to: %1:%2 (version %3)")
                                    .arg(address_)
                                    .arg(port_)
                                    .arg(peer_version.toString()));
    show();
    activateWindow();

    Q_EMIT sig_refreshSessionList();
    Q_EMIT sig_refreshUserList();
}

void RouterManagerWindow::onErrorOccurred(base::TcpChannel::ErrorCode error_code)
{
    DCHECK_ON_OWN_THREAD(this);
    connected_ = false;
    status_dialog_->addMessageAndActivate(tr("Error: %1").arg(errorToString(error_code)));
    hide();
}

void RouterManagerWindow::onWaitForRouter()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Wait for router";
    status_dialog_->addMessageAndActivate(tr("Router is unavailable. Waiting for reconnection..."));
}

void RouterManagerWindow::onWaitForRouterTimeout()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Wait for router timeout";
    status_dialog_->addMessageAndActivate(tr("Timeout waiting for reconnection."));
}

void RouterManagerWindow::onVersionMismatch(const QVersionNumber& router,
                                            const QVersionNumber& client)
{
    DCHECK_ON_OWN_THREAD(this);
    const QString text = tr("The Router version is newer than the Client version (%1 > %2). "
                            "Please update the application.")
                             .arg(router.toString(), client.toString());
    status_dialog_->addMessageAndActivate(tr("Error: %1").arg(text));
}

void RouterManagerWindow::onSessionList(std::shared_ptr<proto::router::SessionList> session_list)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!session_list)
        return;

    hosts_tab_->setSessions(*session_list);
    relays_tab_->setSessions(*session_list);
}

void RouterManagerWindow::onSessionResult(
    std::shared_ptr<proto::router::SessionResult> session_result)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!session_result)
        return;

    if (session_result->error_code() != proto::router::SessionResult::SUCCESS)
    {
        QString message;
        switch (session_result->error_code())
        {
            case proto::router::SessionResult::INVALID_REQUEST:
                message = tr("Invalid request.");
                break;
            case proto::router::SessionResult::INTERNAL_ERROR:
                message = tr("Unknown internal error.");
                break;
            case proto::router::SessionResult::INVALID_SESSION_ID:
                message = tr("Invalid session ID was passed.");
                break;
            default:
                message = tr("Unknown error type.");
                break;
        }
        warn(message);
    }

    refreshSessionListIfConnected();
}

void RouterManagerWindow::onUserList(std::shared_ptr<proto::router::UserList> user_list)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!user_list)
        return;

    users_tab_->setUsers(*user_list);
}

void RouterManagerWindow::onUserResult(std::shared_ptr<proto::router::UserResult> user_result)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!user_result)
        return;

    if (user_result->error_code() != proto::router::UserResult::SUCCESS)
    {
        QString message;
        switch (user_result->error_code())
        {
            case proto::router::UserResult::INTERNAL_ERROR:
                message = tr("Unknown internal error.");
                break;
            case proto::router::UserResult::INVALID_DATA:
                message = tr("Invalid data was passed.");
                break;
            case proto::router::UserResult::ALREADY_EXISTS:
                message = tr("A user with the specified name already exists.");
                break;
            default:
                message = tr("Unknown error type.");
                break;
        }
        warn(message);
    }

    Q_EMIT sig_refreshUserList();
}

void RouterManagerWindow::closeEvent(QCloseEvent* event)
{
    Q_EMIT sig_disconnectFromRouter();
    QMainWindow::closeEvent(event);
}

void RouterManagerWindow::refreshSessionListIfConnected()
{
    if (connected_)
        Q_EMIT sig_refreshSessionList();
}

void RouterManagerWindow::warn(const QString& text)
{
    client::warn(this, text);
}

} // namespace client
