#include "client/router/router_manager_window.h"

#include "base/logging.h"
#include "base/peer/user.h"
#include "client/client_settings.h"
#include "client/router/copy_row.h"
#include "client/router/router_user_dialog.h"
#include "common/status_dialog.h"
#include "common/tree_columns.h"
#include "proto/router_common.pb.h"
#include "ui_router_manager_window.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QCollator>
#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <optional>

namespace client {

namespace {

QString versionToString(const proto::peer::Version& version)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(version.major())
        .arg(version.minor())
        .arg(version.patch())
        .arg(version.revision());
}

QString timeToString(uint64_t timepoint)
{
    return QLocale::system().toString(
        QDateTime::fromSecsSinceEpoch(static_cast<qint64>(timepoint)), QLocale::ShortFormat);
}

// Fits the columns of |tree| to its rows the first time it has any; later the widths are the
// person's (they are kept with the window's state).
void fitColumnsOnFirstRows(QTreeWidget* tree)
{
    static const char kFitted[] = "columnsFittedToRows";
    if (tree->topLevelItemCount() == 0 || tree->property(kFitted).toBool())
        return;
    common::widenColumnsToContents(tree);
    tree->setProperty(kFitted, true);
}

std::optional<proto::router::HostSessionData> parseHostData(const proto::router::Session& session)
{
    proto::router::HostSessionData data;
    if (!data.ParseFromString(session.session_data()))
        return std::nullopt;
    return data;
}

std::optional<proto::router::RelaySessionData> parseRelayData(const proto::router::Session& session)
{
    proto::router::RelaySessionData data;
    if (!data.ParseFromString(session.session_data()))
        return std::nullopt;
    return data;
}

// Case-insensitive, digit runs compared as numbers ("host2" before "host10"). The C locale
// has no collation rules (digits would compare as text), so it collates as English. Made once:
// opening a collator is far dearer than a comparison. GUI thread only.
const QCollator& nameCollator()
{
    static const QCollator collator = [] {
        QLocale locale;
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English);
        QCollator result(locale);
        result.setCaseSensitivity(Qt::CaseInsensitive);
        result.setNumericMode(true);
        return result;
    }();
    return collator;
}

class HostTreeItem final : public QTreeWidgetItem
{
public:
    enum Column
    {
        COLUMN_NAME = 0,
        COLUMN_ADDRESS = 1,
        COLUMN_TIME = 2,
        COLUMN_ID = 3,
        COLUMN_VERSION = 4,
        COLUMN_ARCH = 5,
        COLUMN_OS = 6
    };

    explicit HostTreeItem(const proto::router::Session& session)
        : session_(session)
    {
        setIcon(COLUMN_NAME, QIcon(QStringLiteral(":/img/computer.svg")));
        setText(COLUMN_NAME, QString::fromStdString(session_.computer_name()));
        setText(COLUMN_ADDRESS, QString::fromStdString(session_.ip_address()));
        setText(COLUMN_TIME, timeToString(session_.timepoint()));
        setText(COLUMN_VERSION, versionToString(session_.version()));
        setText(COLUMN_ARCH, QString::fromStdString(session_.architecture()));
        setText(COLUMN_OS, QString::fromStdString(session_.os_name()));
        updateIds();
    }

    void update(const proto::router::Session& session)
    {
        session_ = session;
        updateIds();
    }

    const proto::router::Session& session() const { return session_; }

    bool operator<(const QTreeWidgetItem& other) const final
    {
        const auto* host = static_cast<const HostTreeItem*>(&other);
        switch (treeWidget() ? treeWidget()->sortColumn() : 0)
        {
            case COLUMN_NAME:
                // Strictly less: a sort needs an irreflexive order, and equal names must not
                // each count as less than the other.
                return nameCollator().compare(text(COLUMN_NAME), host->text(COLUMN_NAME)) < 0;
            case COLUMN_TIME:
                return session_.timepoint() < host->session_.timepoint();
            default:
                return QTreeWidgetItem::operator<(other);
        }
    }

private:
    void updateIds()
    {
        QStringList ids;
        if (std::optional<proto::router::HostSessionData> data = parseHostData(session_))
        {
            for (uint64_t host_id : data->host_id())
                ids.append(QString::number(host_id));
        }
        else
        {
            LOG(ERROR) << "Unable to parse session data";
        }
        setText(COLUMN_ID, ids.join(QStringLiteral(", ")));
    }

    proto::router::Session session_;
};

class RelayTreeItem final : public QTreeWidgetItem
{
public:
    enum Column
    {
        COLUMN_ADDRESS = 0,
        COLUMN_TIME = 1,
        COLUMN_POOL_SIZE = 2,
        COLUMN_VERSION = 3,
        COLUMN_NAME = 4,
        COLUMN_ARCH = 5,
        COLUMN_OS = 6
    };

    explicit RelayTreeItem(const proto::router::Session& session)
        : session_(session)
    {
        setIcon(COLUMN_ADDRESS, QIcon(QStringLiteral(":/img/stack.svg")));
        setText(COLUMN_ADDRESS, QString::fromStdString(session_.ip_address()));
        setText(COLUMN_TIME, timeToString(session_.timepoint()));
        setText(COLUMN_VERSION, versionToString(session_.version()));
        setText(COLUMN_NAME, QString::fromStdString(session_.computer_name()));
        setText(COLUMN_ARCH, QString::fromStdString(session_.architecture()));
        setText(COLUMN_OS, QString::fromStdString(session_.os_name()));
        updatePoolSize();
    }

    void update(const proto::router::Session& session)
    {
        session_ = session;
        updatePoolSize();
    }

    const proto::router::Session& session() const { return session_; }

    bool operator<(const QTreeWidgetItem& other) const final
    {
        const auto* relay = static_cast<const RelayTreeItem*>(&other);
        if (treeWidget() && treeWidget()->sortColumn() == COLUMN_TIME)
            return session_.timepoint() < relay->session_.timepoint();
        return QTreeWidgetItem::operator<(other);
    }

private:
    void updatePoolSize()
    {
        if (std::optional<proto::router::RelaySessionData> data = parseRelayData(session_))
            setText(COLUMN_POOL_SIZE, QString::number(data->pool_size()));
    }

    proto::router::Session session_;
};

class PeerConnectionTreeItem final : public QTreeWidgetItem
{
public:
    enum Column
    {
        COLUMN_USER = 0,
        COLUMN_HOST_ID = 1,
        COLUMN_HOST_ADDRESS = 2,
        COLUMN_CLIENT_ADDRESS = 3,
        COLUMN_TRANSFERRED = 4,
        COLUMN_DURATION = 5,
        COLUMN_IDLE = 6
    };

    explicit PeerConnectionTreeItem(const proto::router::PeerConnection& connection)
        : connection_(connection)
    {
        setIcon(COLUMN_USER, QIcon(QStringLiteral(":/img/user.svg")));
        setText(COLUMN_USER, QString::fromStdString(connection_.client_user_name()));
        setText(COLUMN_HOST_ID, QString::number(connection_.host_id()));
        setText(COLUMN_HOST_ADDRESS, QString::fromStdString(connection_.host_address()));
        setText(COLUMN_CLIENT_ADDRESS, QString::fromStdString(connection_.client_address()));
        updateCounters();
    }

    void update(const proto::router::PeerConnection& connection)
    {
        connection_ = connection;
        updateCounters();
    }

    const proto::router::PeerConnection& connection() const { return connection_; }

    bool operator<(const QTreeWidgetItem& other) const final
    {
        const auto& theirs = static_cast<const PeerConnectionTreeItem*>(&other)->connection_;
        switch (treeWidget() ? treeWidget()->sortColumn() : 0)
        {
            case COLUMN_HOST_ID:
                return connection_.host_id() < theirs.host_id();
            case COLUMN_TRANSFERRED:
                return static_cast<int64_t>(connection_.bytes_transferred()) <
                       static_cast<int64_t>(theirs.bytes_transferred());
            case COLUMN_DURATION:
                return static_cast<int64_t>(connection_.duration()) <
                       static_cast<int64_t>(theirs.duration());
            case COLUMN_IDLE:
                return static_cast<int64_t>(connection_.idle_time()) <
                       static_cast<int64_t>(theirs.idle_time());
            default:
                return QTreeWidgetItem::operator<(other);
        }
    }

private:
    void updateCounters()
    {
        setText(COLUMN_TRANSFERRED, RouterManagerWindow::sizeToString(
                                        static_cast<int64_t>(connection_.bytes_transferred())));
        setText(COLUMN_DURATION, RouterManagerWindow::delayToString(
                                     static_cast<uint64_t>(connection_.duration())));
        setText(COLUMN_IDLE, RouterManagerWindow::delayToString(
                                 static_cast<uint64_t>(connection_.idle_time())));
    }

    proto::router::PeerConnection connection_;
};

class UserTreeItem final : public QTreeWidgetItem
{
public:
    explicit UserTreeItem(const base::User& user)
        : user_(user)
    {
        const bool enabled = (user_.flags & base::User::FLAG_ENABLED) != 0;
        setIcon(0, QIcon(enabled ? QStringLiteral(":/img/user.svg")
                                 : QStringLiteral(":/img/locked-user.svg")));
        setText(0, user_.name);
    }

    const base::User& user() const { return user_; }

private:
    base::User user_;
};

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

// The fields that the hosts and relays files share.
QJsonObject sessionToJson(const proto::router::Session& session, const QString& connect_time)
{
    QJsonObject object;
    object.insert(QStringLiteral("session_id"), QString::number(session.session_id()));
    object.insert(QStringLiteral("computer_name"), QString::fromStdString(session.computer_name()));
    object.insert(QStringLiteral("operating_system"), QString::fromStdString(session.os_name()));
    object.insert(QStringLiteral("ip_address"), QString::fromStdString(session.ip_address()));
    object.insert(QStringLiteral("version"), versionToString(session.version()));
    object.insert(QStringLiteral("connect_time"), connect_time);
    return object;
}

QByteArray hostsToJson(const QTreeWidget* tree)
{
    QJsonArray hosts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
    {
        const auto* item = static_cast<const HostTreeItem*>(tree->topLevelItem(i));
        QJsonObject host = sessionToJson(item->session(), item->text(HostTreeItem::COLUMN_TIME));

        QJsonArray host_ids;
        if (std::optional<proto::router::HostSessionData> data = parseHostData(item->session()))
        {
            for (uint64_t host_id : data->host_id())
                host_ids.append(QString::number(host_id));
        }
        host.insert(QStringLiteral("host_ids"), host_ids);
        hosts.append(host);
    }

    QJsonObject root;
    root.insert(QStringLiteral("hosts"), hosts);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QByteArray relaysToJson(const QTreeWidget* tree)
{
    QJsonArray relays;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
    {
        const auto* item = static_cast<const RelayTreeItem*>(tree->topLevelItem(i));
        QJsonObject relay =
            sessionToJson(item->session(), item->text(RelayTreeItem::COLUMN_TIME));

        if (std::optional<proto::router::RelaySessionData> data = parseRelayData(item->session()))
        {
            relay.insert(QStringLiteral("pool_size"), QString::number(data->pool_size()));
            if (data->has_relay_stat())
            {
                QJsonArray connections;
                for (const proto::router::PeerConnection& peer :
                     data->relay_stat().peer_connection())
                {
                    QJsonObject connection;
                    connection.insert(QStringLiteral("host_address"),
                                      QString::fromStdString(peer.host_address()));
                    connection.insert(QStringLiteral("host_id"), QString::number(peer.host_id()));
                    connection.insert(QStringLiteral("client_address"),
                                      QString::fromStdString(peer.client_address()));
                    connection.insert(QStringLiteral("user_name"),
                                      QString::fromStdString(peer.client_user_name()));
                    connection.insert(QStringLiteral("bytes_transferred"),
                                      static_cast<qint64>(peer.bytes_transferred()));
                    connection.insert(QStringLiteral("duration"),
                                      static_cast<qint64>(peer.duration()));
                    connection.insert(QStringLiteral("idle"),
                                      static_cast<qint64>(peer.idle_time()));
                    connections.append(connection);
                }
                relay.insert(QStringLiteral("connections"), connections);
                relay.insert(QStringLiteral("uptime"),
                             static_cast<qint64>(data->relay_stat().uptime()));
            }
        }
        relays.append(relay);
    }

    QJsonObject root;
    root.insert(QStringLiteral("relays"), relays);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

template <class Item>
Item* findBySessionId(QTreeWidget* tree, int64_t session_id)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
    {
        auto* item = static_cast<Item*>(tree->topLevelItem(i));
        if (item->session().session_id() == session_id)
            return item;
    }
    return nullptr;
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

    ui_->label_active_conn->setText(tr("Active peers: %1").arg(0));

    connect(ui_->button_refresh_hosts, &QPushButton::clicked,
            this, &RouterManagerWindow::refreshSessionListIfConnected);
    connect(ui_->button_refresh_relay, &QPushButton::clicked,
            this, &RouterManagerWindow::refreshSessionListIfConnected);
    connect(ui_->button_disconnect_host, &QPushButton::clicked,
            this, &RouterManagerWindow::disconnectHost);
    connect(ui_->button_disconnect_all_hosts, &QPushButton::clicked,
            this, &RouterManagerWindow::disconnectAllHosts);
    connect(ui_->button_save_hosts, &QPushButton::clicked,
            this, &RouterManagerWindow::saveHostsToFile);
    connect(ui_->button_save_relays, &QPushButton::clicked,
            this, &RouterManagerWindow::saveRelaysToFile);
    connect(ui_->button_refresh_users, &QPushButton::clicked,
            this, &RouterManagerWindow::sig_refreshUserList);
    connect(ui_->button_add_user, &QPushButton::clicked, this, &RouterManagerWindow::addUser);
    connect(ui_->button_modify_user, &QPushButton::clicked,
            this, &RouterManagerWindow::modifyUser);
    connect(ui_->button_delete_user, &QPushButton::clicked,
            this, &RouterManagerWindow::deleteUser);

    connect(ui_->tree_users, &QTreeWidget::currentItemChanged, this, [this]() {
        ui_->button_modify_user->setEnabled(true);
        ui_->button_delete_user->setEnabled(true);
    });
    connect(ui_->tree_relay, &QTreeWidget::currentItemChanged, this, [this]() {
        ui_->tree_active_conn->clear();
        updateActivePeers();
    });

    connect(ui_->tree_hosts, &QTreeWidget::customContextMenuRequested,
            this, &RouterManagerWindow::onHostsContextMenu);
    connect(ui_->tree_relay, &QTreeWidget::customContextMenuRequested,
            this, &RouterManagerWindow::onRelaysContextMenu);
    connect(ui_->tree_active_conn, &QTreeWidget::customContextMenuRequested,
            this, &RouterManagerWindow::onActiveConnContextMenu);
    connect(ui_->tree_users, &QTreeWidget::customContextMenuRequested,
            this, &RouterManagerWindow::onUsersContextMenu);

    const struct
    {
        QTreeWidget* tree;
        int* value_column;
    } hovered[] = {
        { ui_->tree_hosts, &hosts_value_column_ },
        { ui_->tree_relay, &relays_value_column_ },
        { ui_->tree_active_conn, &peers_value_column_ },
    };
    for (const auto& entry : hovered)
    {
        QTreeWidget* tree = entry.tree;
        tree->setMouseTracking(true);
        tree->header()->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(tree->header(), &QHeaderView::customContextMenuRequested, this,
                [this, tree](const QPoint& pos) { onHeaderContextMenu(tree, pos); });
        int* value_column = entry.value_column;
        connect(tree, &QTreeWidget::itemEntered, this,
                [value_column](QTreeWidgetItem*, int column) { *value_column = column; });
    }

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
}

void RouterManagerWindow::connectToRouter(const QString& address, uint16_t port)
{
    address_ = address;
    port_ = port;
    Q_EMIT sig_connectToRouter(address, port);
}

void RouterManagerWindow::onConnecting()
{
    LOG(INFO) << "Connecting to router";
    status_dialog_->addMessageAndActivate(tr("Connecting to %1:%2...").arg(address_).arg(port_));
}

void RouterManagerWindow::onConnected(const QVersionNumber& peer_version)
{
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
    connected_ = false;
    status_dialog_->addMessageAndActivate(tr("Error: %1").arg(errorToString(error_code)));
    hide();
}

void RouterManagerWindow::onWaitForRouter()
{
    LOG(INFO) << "Wait for router";
    status_dialog_->addMessageAndActivate(tr("Router is unavailable. Waiting for reconnection..."));
}

void RouterManagerWindow::onWaitForRouterTimeout()
{
    LOG(INFO) << "Wait for router timeout";
    status_dialog_->addMessageAndActivate(tr("Timeout waiting for reconnection."));
}

void RouterManagerWindow::onVersionMismatch(const QVersionNumber& router,
                                            const QVersionNumber& client)
{
    const QString text = tr("The Router version is newer than the Client version (%1 > %2). "
                            "Please update the application.")
                             .arg(router.toString(), client.toString());
    status_dialog_->addMessageAndActivate(tr("Error: %1").arg(text));
}

void RouterManagerWindow::onSessionList(std::shared_ptr<proto::router::SessionList> session_list)
{
    if (!session_list)
        return;

    auto contains = [&session_list](int64_t session_id) {
        for (const proto::router::Session& session : session_list->session())
        {
            if (session.session_id() == session_id)
                return true;
        }
        return false;
    };

    for (int i = ui_->tree_hosts->topLevelItemCount() - 1; i >= 0; --i)
    {
        auto* item = static_cast<HostTreeItem*>(ui_->tree_hosts->topLevelItem(i));
        if (!contains(item->session().session_id()))
            delete item;
    }
    for (int i = ui_->tree_relay->topLevelItemCount() - 1; i >= 0; --i)
    {
        auto* item = static_cast<RelayTreeItem*>(ui_->tree_relay->topLevelItem(i));
        if (!contains(item->session().session_id()))
            delete item;
    }

    int hosts = 0;
    int relays = 0;
    for (const proto::router::Session& session : session_list->session())
    {
        switch (session.session_type())
        {
            case proto::router::SESSION_TYPE_HOST:
                if (HostTreeItem* item =
                        findBySessionId<HostTreeItem>(ui_->tree_hosts, session.session_id()))
                    item->update(session);
                else
                    ui_->tree_hosts->addTopLevelItem(new HostTreeItem(session));
                ++hosts;
                break;

            case proto::router::SESSION_TYPE_RELAY:
                if (RelayTreeItem* item =
                        findBySessionId<RelayTreeItem>(ui_->tree_relay, session.session_id()))
                    item->update(session);
                else
                    ui_->tree_relay->addTopLevelItem(new RelayTreeItem(session));
                ++relays;
                break;

            default:
                break;
        }
    }

    fitColumnsOnFirstRows(ui_->tree_hosts);
    fitColumnsOnFirstRows(ui_->tree_relay);
    updateActivePeers();

    ui_->label_hosts_conn_count->setText(QString::number(hosts));
    ui_->label_relay_conn_count->setText(QString::number(relays));

    if (!relays)
    {
        ui_->label_active_conn->setEnabled(false);
        ui_->tree_active_conn->setEnabled(false);
        ui_->tree_active_conn->clear();
    }
}

void RouterManagerWindow::updateActivePeers()
{
    auto disable = [this]() {
        ui_->label_active_conn->setEnabled(false);
        ui_->tree_active_conn->setEnabled(false);
        ui_->label_active_conn->setText(tr("Active peers: %1").arg(0));
    };

    auto* relay = static_cast<RelayTreeItem*>(ui_->tree_relay->currentItem());
    if (!relay)
    {
        disable();
        return;
    }

    ui_->label_active_conn->setEnabled(true);
    ui_->tree_active_conn->setEnabled(true);

    std::optional<proto::router::RelaySessionData> data = parseRelayData(relay->session());
    if (!data)
    {
        LOG(ERROR) << "Unable to parse session data";
        disable();
        return;
    }
    if (!data->has_relay_stat())
    {
        LOG(INFO) << "No relay statistics";
        disable();
        return;
    }

    const auto& connections = data->relay_stat().peer_connection();
    auto find = [&connections](uint64_t session_id) -> const proto::router::PeerConnection* {
        for (const proto::router::PeerConnection& connection : connections)
        {
            if (connection.session_id() == session_id)
                return &connection;
        }
        return nullptr;
    };

    QTreeWidget* tree = ui_->tree_active_conn;
    for (int i = tree->topLevelItemCount() - 1; i >= 0; --i)
    {
        auto* item = static_cast<PeerConnectionTreeItem*>(tree->topLevelItem(i));
        if (!find(item->connection().session_id()))
            delete item;
    }

    ui_->label_active_conn->setText(tr("Active peers: %1").arg(connections.size()));

    for (const proto::router::PeerConnection& connection : connections)
    {
        PeerConnectionTreeItem* existing = nullptr;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
        {
            auto* item = static_cast<PeerConnectionTreeItem*>(tree->topLevelItem(i));
            if (item->connection().session_id() == connection.session_id())
            {
                existing = item;
                break;
            }
        }

        if (existing)
            existing->update(connection);
        else
            tree->addTopLevelItem(new PeerConnectionTreeItem(connection));
    }
    fitColumnsOnFirstRows(tree);
}

void RouterManagerWindow::onSessionResult(
    std::shared_ptr<proto::router::SessionResult> session_result)
{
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
    if (!user_list)
        return;

    ui_->tree_users->clear();
    for (const proto::router::User& user : user_list->user())
        ui_->tree_users->addTopLevelItem(new UserTreeItem(base::User::parseFrom(user)));
    fitColumnsOnFirstRows(ui_->tree_users);
}

void RouterManagerWindow::onUserResult(std::shared_ptr<proto::router::UserResult> user_result)
{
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

// static
QString RouterManagerWindow::delayToString(uint64_t delay)
{
    const uint64_t days = delay / 86400;
    const uint64_t hours = (delay % 86400) / 3600;
    const uint64_t minutes = (delay % 3600) / 60;
    const uint64_t seconds = delay % 60;

    const QString days_text = tr("%n days", "", static_cast<int>(days));
    const QString hours_text = tr("%n hours", "", static_cast<int>(hours));
    const QString minutes_text = tr("%n minutes", "", static_cast<int>(minutes));
    const QString seconds_text = tr("%n seconds", "", static_cast<int>(seconds));

    if (days)
        return QStringList{ days_text, hours_text, minutes_text, seconds_text }.join(' ');
    if (hours)
        return QStringList{ hours_text, minutes_text, seconds_text }.join(' ');
    if (minutes)
        return QStringList{ minutes_text, seconds_text }.join(' ');
    return seconds_text;
}

// static
QString RouterManagerWindow::sizeToString(int64_t size)
{
    static constexpr int64_t kKB = 1024;
    static constexpr int64_t kMB = kKB * 1024;
    static constexpr int64_t kGB = kMB * 1024;
    static constexpr int64_t kTB = kGB * 1024;

    QString units;
    int64_t divider;
    if (size >= kTB)
    {
        units = tr("TB");
        divider = kTB;
    }
    else if (size >= kGB)
    {
        units = tr("GB");
        divider = kGB;
    }
    else if (size >= kMB)
    {
        units = tr("MB");
        divider = kMB;
    }
    else if (size >= kKB)
    {
        units = tr("kB");
        divider = kKB;
    }
    else
    {
        units = tr("B");
        divider = 1;
    }

    return QStringLiteral("%1 %2")
        .arg(static_cast<double>(size) / static_cast<double>(divider), 0, 'g', 4)
        .arg(units);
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

void RouterManagerWindow::onHostsContextMenu(const QPoint& pos)
{
    QTreeWidget* tree = ui_->tree_hosts;
    const bool has_current = tree->currentItem() != nullptr;

    QMenu menu;
    QAction* disconnect_action = menu.addAction(tr("Disconnect"));
    menu.addSeparator();
    QAction* disconnect_all_action = menu.addAction(tr("Disconnect All"));
    QAction* refresh_action = menu.addAction(tr("Refresh"));
    menu.addSeparator();
    QAction* copy_row_action = menu.addAction(tr("Copy Row"));
    QAction* copy_value_action = menu.addAction(tr("Copy Value"));
    menu.addSeparator();
    QAction* save_action = menu.addAction(tr("Save to file..."));

    copy_row_action->setEnabled(has_current);
    copy_value_action->setEnabled(has_current);

    QAction* action = menu.exec(tree->viewport()->mapToGlobal(pos));
    if (!action)
        return;

    if (action == disconnect_action)
        disconnectHost();
    else if (action == disconnect_all_action)
        disconnectAllHosts();
    else if (action == refresh_action)
        refreshSessionListIfConnected();
    else if (action == copy_row_action)
        copyRowToClipboard(tree->currentItem());
    else if (action == copy_value_action)
        copyValue(tree, hosts_value_column_);
    else if (action == save_action)
        saveHostsToFile();
}

void RouterManagerWindow::onRelaysContextMenu(const QPoint& pos)
{
    QTreeWidget* tree = ui_->tree_relay;
    const bool has_current = tree->currentItem() != nullptr;

    QMenu menu;
    QAction* disconnect_action = menu.addAction(tr("Disconnect"));
    menu.addSeparator();
    QAction* disconnect_all_action = menu.addAction(tr("Disconnect All"));
    QAction* refresh_action = menu.addAction(tr("Refresh"));
    menu.addSeparator();
    QAction* copy_row_action = menu.addAction(tr("Copy Row"));
    QAction* copy_value_action = menu.addAction(tr("Copy Value"));
    menu.addSeparator();
    QAction* save_action = menu.addAction(tr("Save to file..."));

    copy_row_action->setEnabled(has_current);
    copy_value_action->setEnabled(has_current);

    QAction* action = menu.exec(tree->viewport()->mapToGlobal(pos));
    if (!action)
        return;

    if (action == disconnect_action)
        disconnectRelay();
    else if (action == disconnect_all_action)
        disconnectAllRelays();
    else if (action == refresh_action)
        refreshSessionListIfConnected();
    else if (action == copy_row_action)
        copyRowToClipboard(tree->currentItem());
    else if (action == copy_value_action)
        copyValue(tree, relays_value_column_);
    else if (action == save_action)
        saveRelaysToFile();
}

void RouterManagerWindow::onActiveConnContextMenu(const QPoint& pos)
{
    if (!ui_->tree_relay->currentItem())
        return;

    QTreeWidget* tree = ui_->tree_active_conn;
    if (!tree->topLevelItemCount())
        return;

    const bool has_current = tree->currentItem() != nullptr;

    QMenu menu;
    QAction* disconnect_action = menu.addAction(tr("Disconnect"));
    menu.addSeparator();
    QAction* disconnect_all_action = menu.addAction(tr("Disconnect All"));
    menu.addSeparator();
    QAction* copy_row_action = menu.addAction(tr("Copy Row"));
    QAction* copy_value_action = menu.addAction(tr("Copy Value"));

    disconnect_action->setEnabled(has_current);
    copy_row_action->setEnabled(has_current);
    copy_value_action->setEnabled(has_current);

    QAction* action = menu.exec(tree->viewport()->mapToGlobal(pos));
    if (!action)
        return;

    if (action == disconnect_action)
        disconnectPeer();
    else if (action == disconnect_all_action)
        disconnectAllPeers();
    else if (action == copy_row_action)
        copyRowToClipboard(tree->currentItem());
    else if (action == copy_value_action)
        copyValue(tree, peers_value_column_);
}

void RouterManagerWindow::onUsersContextMenu(const QPoint& pos)
{
    QTreeWidget* tree = ui_->tree_users;
    const bool has_item = tree->itemAt(pos) != nullptr;

    QMenu menu;
    QAction* modify_action = nullptr;
    QAction* delete_action = nullptr;
    if (has_item)
    {
        modify_action = menu.addAction(QIcon(QStringLiteral(":/img/pencil-drawing.svg")),
                                       tr("Modify"));
        delete_action = menu.addAction(QIcon(QStringLiteral(":/img/cancel.svg")), tr("Delete"));
        menu.addSeparator();
    }
    QAction* add_action = menu.addAction(QIcon(QStringLiteral(":/img/add.svg")), tr("Add"));
    QAction* refresh_action =
        menu.addAction(QIcon(QStringLiteral(":/img/replay.svg")), tr("Refresh"));

    QAction* action = menu.exec(tree->viewport()->mapToGlobal(pos));
    if (!action)
        return;

    if (action == modify_action)
        modifyUser();
    else if (action == delete_action)
        deleteUser();
    else if (action == add_action)
        addUser();
    else if (action == refresh_action)
        Q_EMIT sig_refreshUserList();
}

void RouterManagerWindow::onHeaderContextMenu(QTreeWidget* tree, const QPoint& pos)
{
    QHeaderView* header = tree->header();
    QTreeWidgetItem* header_item = tree->headerItem();

    QMenu menu;
    // Column 0 stays: a row without it has nothing to click on.
    for (int column = 1; column < header_item->columnCount(); ++column)
    {
        auto* action = new ColumnAction(header_item->text(column), column, &menu);
        action->setChecked(!header->isSectionHidden(column));
        menu.addAction(action);
    }

    auto* action = qobject_cast<ColumnAction*>(menu.exec(header->viewport()->mapToGlobal(pos)));
    if (!action)
        return;

    tree->setColumnHidden(action->columnIndex(), !action->isChecked());
}

void RouterManagerWindow::copyValue(QTreeWidget* tree, int column)
{
    QTreeWidgetItem* item = tree->currentItem();
    if (!item)
        return;

    const QString text = item->text(column);
    if (text.isEmpty())
        return;

    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

bool RouterManagerWindow::askYesNo(const QString& text)
{
    QMessageBox message_box(QMessageBox::Question, tr("Confirmation"), text,
                            QMessageBox::Yes | QMessageBox::No, this);
    message_box.button(QMessageBox::Yes)->setText(tr("Yes"));
    message_box.button(QMessageBox::No)->setText(tr("No"));

    if (message_box.exec() == QMessageBox::No)
    {
        LOG(INFO) << "[ACTION] Rejected by user";
        return false;
    }
    LOG(INFO) << "[ACTION] Accepted by user";
    return true;
}

void RouterManagerWindow::warn(const QString& text)
{
    QMessageBox::warning(this, tr("Warning"), text, QMessageBox::Ok);
}

void RouterManagerWindow::disconnectHost()
{
    LOG(INFO) << "[ACTION] Disconnect host";
    auto* item = static_cast<HostTreeItem*>(ui_->tree_hosts->currentItem());
    if (!item)
    {
        LOG(INFO) << "No current item";
        return;
    }

    const int64_t session_id = item->session().session_id();
    if (askYesNo(tr("Are you sure you want to disconnect session \"%1\"?")
                     .arg(QString::fromStdString(item->session().computer_name()))))
    {
        Q_EMIT sig_stopSession(session_id);
    }
}

void RouterManagerWindow::disconnectAllHosts()
{
    LOG(INFO) << "[ACTION] Disconnect all hosts";
    if (!askYesNo(tr("Are you sure you want to disconnect all hosts?")))
        return;

    QList<int64_t> session_ids;
    for (int i = 0; i < ui_->tree_hosts->topLevelItemCount(); ++i)
    {
        session_ids.append(
            static_cast<HostTreeItem*>(ui_->tree_hosts->topLevelItem(i))->session().session_id());
    }
    for (int64_t session_id : session_ids)
        Q_EMIT sig_stopSession(session_id);
}

void RouterManagerWindow::disconnectRelay()
{
    LOG(INFO) << "[ACTION] Disconnect relay";
    auto* item = static_cast<RelayTreeItem*>(ui_->tree_relay->currentItem());
    if (!item)
    {
        LOG(INFO) << "No current item";
        return;
    }

    const int64_t session_id = item->session().session_id();
    if (askYesNo(tr("Are you sure you want to disconnect session \"%1\"?")
                     .arg(QString::fromStdString(item->session().computer_name()))))
    {
        Q_EMIT sig_stopSession(session_id);
    }
}

void RouterManagerWindow::disconnectAllRelays()
{
    LOG(INFO) << "[ACTION] Disconnect all relays";
    if (!askYesNo(tr("Are you sure you want to disconnect all relays?")))
        return;

    QList<int64_t> session_ids;
    for (int i = 0; i < ui_->tree_relay->topLevelItemCount(); ++i)
    {
        session_ids.append(
            static_cast<RelayTreeItem*>(ui_->tree_relay->topLevelItem(i))->session().session_id());
    }
    for (int64_t session_id : session_ids)
        Q_EMIT sig_stopSession(session_id);
}

void RouterManagerWindow::disconnectPeer()
{
    LOG(INFO) << "[ACTION] Disconnect peer";
    auto* relay = static_cast<RelayTreeItem*>(ui_->tree_relay->currentItem());
    auto* peer = static_cast<PeerConnectionTreeItem*>(ui_->tree_active_conn->currentItem());
    if (!relay || !peer)
    {
        LOG(INFO) << "No current item";
        return;
    }

    Q_EMIT sig_disconnectPeerSession(relay->session().session_id(),
                                     peer->connection().session_id());
}

void RouterManagerWindow::disconnectAllPeers()
{
    LOG(INFO) << "[ACTION] Disconnect all peers";
    auto* relay = static_cast<RelayTreeItem*>(ui_->tree_relay->currentItem());
    if (!relay)
    {
        LOG(INFO) << "No current item";
        return;
    }

    const int64_t relay_session_id = relay->session().session_id();
    QList<uint64_t> peer_ids;
    for (int i = 0; i < ui_->tree_active_conn->topLevelItemCount(); ++i)
    {
        peer_ids.append(static_cast<PeerConnectionTreeItem*>(
                            ui_->tree_active_conn->topLevelItem(i))->connection().session_id());
    }
    for (uint64_t peer_id : peer_ids)
        Q_EMIT sig_disconnectPeerSession(relay_session_id, peer_id);
}

void RouterManagerWindow::addUser()
{
    LOG(INFO) << "[ACTION] Add user";

    QStringList names;
    for (int i = 0; i < ui_->tree_users->topLevelItemCount(); ++i)
        names.append(ui_->tree_users->topLevelItem(i)->text(0));

    RouterUserDialog dialog(base::User(), names, this);
    if (dialog.exec() == QDialog::Accepted)
        Q_EMIT sig_addUser(dialog.user().serialize());
}

void RouterManagerWindow::modifyUser()
{
    LOG(INFO) << "[ACTION] Modify user";
    auto* item = static_cast<UserTreeItem*>(ui_->tree_users->currentItem());
    if (!item)
    {
        LOG(INFO) << "No selected item";
        return;
    }

    QStringList names;
    for (int i = 0; i < ui_->tree_users->topLevelItemCount(); ++i)
    {
        const QString name = ui_->tree_users->topLevelItem(i)->text(0);
        if (name.compare(item->user().name, Qt::CaseInsensitive) != 0)
            names.append(name);
    }

    RouterUserDialog dialog(item->user(), names, this);
    if (dialog.exec() == QDialog::Accepted)
    {
        LOG(INFO) << "[ACTION] Accepted by user";
        Q_EMIT sig_modifyUser(dialog.user().serialize());
    }
    else
    {
        LOG(INFO) << "[ACTION] Rejected by user";
    }
}

void RouterManagerWindow::deleteUser()
{
    LOG(INFO) << "[ACTION] Delete user";
    auto* item = static_cast<UserTreeItem*>(ui_->tree_users->currentItem());
    if (!item)
    {
        LOG(INFO) << "No selected item";
        return;
    }

    // The account made at installation: without it no administrator could log in.
    const int64_t entry_id = item->user().entry_id;
    if (entry_id == 1)
    {
        LOG(INFO) << "Unable to delete built-in user";
        warn(tr("You cannot delete a built-in user."));
        return;
    }

    if (askYesNo(tr("Are you sure you want to delete user \"%1\"?").arg(item->user().name)))
        Q_EMIT sig_deleteUser(entry_id);
}

void RouterManagerWindow::saveHostsToFile()
{
    LOG(INFO) << "[ACTION] Save hosts to file";
    saveToFile([this]() { return hostsToJson(ui_->tree_hosts); });
}

void RouterManagerWindow::saveRelaysToFile()
{
    LOG(INFO) << "[ACTION] Save relays to file";
    saveToFile([this]() { return relaysToJson(ui_->tree_relay); });
}

void RouterManagerWindow::saveToFile(const std::function<QByteArray()>& make_json)
{
    QString selected_filter;
    const QString file_path = QFileDialog::getSaveFileName(
        this, tr("Save File"), QString(), tr("JSON files (*.json)"), &selected_filter);
    if (file_path.isEmpty() || selected_filter.isEmpty())
    {
        LOG(INFO) << "No selected path";
        return;
    }

    QFile file(file_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate))
    {
        LOG(ERROR) << "Unable to open file:" << file.errorString();
        warn(tr("Could not open file for writing."));
        return;
    }

    // Made now: the rows may have changed while the file dialog was open.
    if (file.write(make_json()) < 1)
    {
        LOG(ERROR) << "Unable to write file:" << file.errorString();
        warn(tr("Unable to write file."));
    }
}

} // namespace client
