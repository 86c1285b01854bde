#include "client/router/router_sessions_tab.h"

#include "base/logging.h"
#include "client/router/router_list_export.h"
#include "client/router/router_tree_items.h"
#include "client/router/tree_context_menu.h"
#include "common/ui/copy_row.h"
#include "common/ui/tree_rows.h"
#include "common/visible_text.h"
#include "ui_router_manager_window.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace client {

namespace {

// Takes |entries| (those that |wanted| accepts) into the top-level rows of |tree|, each row
// found by its key: a listed row is updated, a new entry gets a row from |make|, and rows whose
// key no entry has go. One pass over the rows and one over the list, the rows added at once and
// sorted once: a router may list tens of thousands of sessions, and it is asked every few
// seconds. An entry listed twice updates the one row it has.
template <class Item, class Entries, class Wanted, class EntryKey, class ItemKey, class Make>
void mergeRows(QTreeWidget* tree, const Entries& entries, Wanted wanted, EntryKey entry_key,
               ItemKey item_key, Make make)
{
    using Key = decltype(entry_key(*entries.begin()));
    std::unordered_map<Key, Item*> rows;
    rows.reserve(static_cast<size_t>(tree->topLevelItemCount()));
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
    {
        auto* item = static_cast<Item*>(tree->topLevelItem(i));
        rows.emplace(item_key(*item), item);
    }

    // Sorting as each row comes would move rows one by one.
    const bool sorting = tree->isSortingEnabled();
    tree->setSortingEnabled(false);

    std::unordered_set<Key> listed;
    listed.reserve(static_cast<size_t>(entries.size()));
    QList<QTreeWidgetItem*> added;
    for (const auto& entry : entries)
    {
        // A row stays while its key is listed at all, wanted or not.
        const Key key = entry_key(entry);
        listed.insert(key);
        if (!wanted(entry))
            continue;
        const auto row = rows.find(key);
        if (row != rows.end())
        {
            row->second->update(entry);
        }
        else
        {
            Item* item = make(entry);
            rows.emplace(key, item);
            added.append(item);
        }
    }

    std::vector<QTreeWidgetItem*> gone;
    for (const auto& [key, item] : rows)
    {
        if (!listed.contains(key))
            gone.push_back(item);
    }
    common::deleteTopLevelItems(tree, gone);
    tree->addTopLevelItems(added);
    tree->setSortingEnabled(sorting);
}

} // namespace

RouterSessionsTab::RouterSessionsTab(const Kind& kind, QTreeWidget* tree, QLabel* count_label,
                                     QWidget* window)
    : QObject(window),
      kind_(kind),
      tree_(tree),
      count_label_(count_label),
      window_(window)
{
    connect(tree_, &QTreeWidget::customContextMenuRequested,
            this, &RouterSessionsTab::onContextMenu);
    watchTreeColumns(tree_, &value_column_, this);
}

RouterSessionsTab::~RouterSessionsTab() = default;

void RouterSessionsTab::setSessions(const proto::router::SessionList& session_list)
{
    int count = 0;
    mergeRows<SessionTreeItem>(
        tree_, session_list.session(),
        [this, &count](const proto::router::Session& session) {
            const bool wanted = session.session_type() == kind_.type;
            count += wanted ? 1 : 0;
            return wanted;
        },
        [](const proto::router::Session& session) { return session.session_id(); },
        [](const SessionTreeItem& item) { return item.session().session_id(); },
        [this](const proto::router::Session& session) { return createItem(session); });

    fitColumnsOnFirstRows(tree_);
    count_label_->setText(QString::number(count));
    sessionsChanged(count);
}

void RouterSessionsTab::disconnectCurrent()
{
    LOG(INFO) << "[ACTION] Disconnect" << kind_.noun;
    auto* item = static_cast<SessionTreeItem*>(tree_->currentItem());
    if (!item)
    {
        LOG(INFO) << "No current item";
        return;
    }

    const int64_t session_id = item->session().session_id();
    if (askYesNo(window_, tr("Are you sure you want to disconnect session \"%1\"?")
                              .arg(common::visibleText(QString::fromStdString(
                                  item->session().computer_name())))))
    {
        Q_EMIT sig_stopSession(session_id);
    }
}

void RouterSessionsTab::disconnectAll()
{
    LOG(INFO) << "[ACTION] Disconnect all" << kind_.nouns;
    if (!askYesNo(window_, kind_.disconnect_all_question))
        return;

    QList<int64_t> session_ids;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i)
        session_ids.append(static_cast<SessionTreeItem*>(tree_->topLevelItem(i))->session().session_id());
    for (int64_t session_id : session_ids)
        Q_EMIT sig_stopSession(session_id);
}

void RouterSessionsTab::saveToFile()
{
    LOG(INFO) << "[ACTION] Save" << kind_.nouns << "to file";
    saveListToFile(window_, [this]() { return toJson(); });
}

void RouterSessionsTab::onContextMenu(const QPoint& pos)
{
    const bool has_current = tree_->currentItem() != nullptr;
    execTreeMenu(tree_, pos, {
        { tr("Disconnect"), [this] { disconnectCurrent(); } },
        menuSeparator(),
        { tr("Disconnect All"), [this] { disconnectAll(); } },
        { tr("Refresh"), [this] { Q_EMIT sig_refreshSessionList(); } },
        menuSeparator(),
        { tr("Copy Row"), [this] { common::copyRowToClipboard(tree_->currentItem()); }, has_current },
        { tr("Copy Value"), [this] { copyValue(tree_, value_column_); }, has_current },
        menuSeparator(),
        { tr("Save to file..."), [this] { saveToFile(); } },
    });
}

RouterHostsTab::RouterHostsTab(Ui::RouterManagerWindow* ui, QWidget* window)
    : RouterSessionsTab({ proto::router::SESSION_TYPE_HOST, "host", "hosts",
                          tr("Are you sure you want to disconnect all hosts?") },
                        ui->tree_hosts, ui->label_hosts_conn_count, window)
{
    connect(ui->button_refresh_hosts, &QPushButton::clicked,
            this, &RouterSessionsTab::sig_refreshSessionList);
    connect(ui->button_disconnect_host, &QPushButton::clicked,
            this, &RouterHostsTab::disconnectCurrent);
    connect(ui->button_disconnect_all_hosts, &QPushButton::clicked,
            this, &RouterHostsTab::disconnectAll);
    connect(ui->button_save_hosts, &QPushButton::clicked, this, &RouterHostsTab::saveToFile);
}

SessionTreeItem* RouterHostsTab::createItem(const proto::router::Session& session) const
{
    return new HostTreeItem(session);
}

QByteArray RouterHostsTab::toJson() const
{
    return hostsToJson(tree());
}

RouterRelaysTab::RouterRelaysTab(Ui::RouterManagerWindow* ui, QWidget* window)
    : RouterSessionsTab({ proto::router::SESSION_TYPE_RELAY, "relay", "relays",
                          tr("Are you sure you want to disconnect all relays?") },
                        ui->tree_relay, ui->label_relay_conn_count, window),
      ui_(ui)
{
    ui_->label_active_conn->setText(tr("Active peers: %1").arg(0));

    connect(ui_->button_refresh_relay, &QPushButton::clicked,
            this, &RouterSessionsTab::sig_refreshSessionList);
    connect(ui_->button_save_relays, &QPushButton::clicked, this, &RouterRelaysTab::saveToFile);
    connect(ui_->tree_relay, &QTreeWidget::currentItemChanged, this, [this]() {
        ui_->tree_active_conn->clear();
        updateActivePeers();
    });
    connect(ui_->tree_active_conn, &QTreeWidget::customContextMenuRequested,
            this, &RouterRelaysTab::onPeersContextMenu);
    watchTreeColumns(ui_->tree_active_conn, &peers_value_column_, this);
}

SessionTreeItem* RouterRelaysTab::createItem(const proto::router::Session& session) const
{
    return new RelayTreeItem(session);
}

QByteArray RouterRelaysTab::toJson() const
{
    return relaysToJson(tree());
}

void RouterRelaysTab::sessionsChanged(int count)
{
    updateActivePeers();

    if (!count)
    {
        ui_->label_active_conn->setEnabled(false);
        ui_->tree_active_conn->setEnabled(false);
        ui_->tree_active_conn->clear();
    }
}

void RouterRelaysTab::updateActivePeers()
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
    ui_->label_active_conn->setText(tr("Active peers: %1").arg(connections.size()));

    QTreeWidget* tree = ui_->tree_active_conn;
    mergeRows<PeerConnectionTreeItem>(
        tree, connections, [](const proto::router::PeerConnection&) { return true; },
        [](const proto::router::PeerConnection& connection) { return connection.session_id(); },
        [](const PeerConnectionTreeItem& item) { return item.connection().session_id(); },
        [](const proto::router::PeerConnection& connection) {
            return new PeerConnectionTreeItem(connection);
        });
    fitColumnsOnFirstRows(tree);
}

void RouterRelaysTab::disconnectPeer()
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

void RouterRelaysTab::disconnectAllPeers()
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

void RouterRelaysTab::onPeersContextMenu(const QPoint& pos)
{
    if (!ui_->tree_relay->currentItem())
        return;

    QTreeWidget* tree = ui_->tree_active_conn;
    if (!tree->topLevelItemCount())
        return;

    const bool has_current = tree->currentItem() != nullptr;
    execTreeMenu(tree, pos, {
        { tr("Disconnect"), [this] { disconnectPeer(); }, has_current },
        menuSeparator(),
        { tr("Disconnect All"), [this] { disconnectAllPeers(); } },
        menuSeparator(),
        { tr("Copy Row"), [tree] { common::copyRowToClipboard(tree->currentItem()); }, has_current },
        { tr("Copy Value"), [this, tree] { copyValue(tree, peers_value_column_); }, has_current },
    });
}

} // namespace client
