// The rows of the router manager's lists: hosts, relays, the peer connections of a relay and
// accounts, each keeping the record it shows and sorting by its column's meaning (names as
// people read them, times and counters as numbers). GUI thread only.

#ifndef CLIENT_ROUTER_ROUTER_TREE_ITEMS_H
#define CLIENT_ROUTER_ROUTER_TREE_ITEMS_H

#include "base/logging.h"
#include "base/peer/user.h"
#include "client/byte_units.h"
#include "proto/router_admin.pb.h"
#include "proto/router_common.pb.h"

#include <QCollator>
#include <QIcon>
#include <QTreeWidget>

#include <optional>

namespace client {

QString routerVersionText(const proto::peer::Version& version);
// Seconds since 1970 as local time in the system locale's short format.
QString routerTimeText(uint64_t timepoint);

// Fits the columns of |tree| to its rows the first time it has any; later the widths are the
// person's (they are kept with the window's state).
void fitColumnsOnFirstRows(QTreeWidget* tree);

// The icon of |path| that every row with that picture shares. An icon made for each row would
// read and draw its picture once per row, which is most of the cost of a list of a hundred
// thousand rows. GUI thread only.
const QIcon& rowIcon(const QString& path);

std::optional<proto::router::HostSessionData> parseHostData(const proto::router::Session& session);
std::optional<proto::router::RelaySessionData> parseRelayData(const proto::router::Session& session);

// Case-insensitive, digit runs compared as numbers ("host2" before "host10").
const QCollator& nameCollator();

// Where a host or relay row shows what it shows, and how it sorts.
struct SessionColumns
{
    int name;
    int address;
    int time;
    int version;
    int arch;
    int os;
    // The column of the value taken from the session's type-specific data.
    int data;
    // The text of that value; nothing leaves the column as it was.
    std::optional<QString> (*data_text)(const proto::router::Session& session);
    // Names sort as people read them ("host2" before "host10") rather than as plain text.
    bool collated_names;
    // The icon of the first column.
    const char* icon;
};

// A host or relay row: the router's session record it shows. Times sort as numbers.
class SessionTreeItem : public QTreeWidgetItem
{
public:
    SessionTreeItem(const proto::router::Session& session, const SessionColumns& columns);

    // Takes a newer record of the same session.
    void update(const proto::router::Session& session);

    const proto::router::Session& session() const { return session_; }

    bool operator<(const QTreeWidgetItem& other) const final;

private:
    void updateData();

    const SessionColumns& columns_;
    proto::router::Session session_;
};

// A host's row: its name, address, connect time, host IDs, version, architecture and system.
class HostTreeItem final : public SessionTreeItem
{
public:
    static const SessionColumns kColumns;

    explicit HostTreeItem(const proto::router::Session& session) : SessionTreeItem(session, kColumns) {}
};

// A relay's row: its address, connect time, key pool size, version, name, architecture and system.
class RelayTreeItem final : public SessionTreeItem
{
public:
    static const SessionColumns kColumns;

    explicit RelayTreeItem(const proto::router::Session& session) : SessionTreeItem(session, kColumns) {}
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
        setIcon(COLUMN_USER, rowIcon(QStringLiteral(":/img/user.svg")));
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
        setText(COLUMN_TRANSFERRED, sizeText(
                                        static_cast<int64_t>(connection_.bytes_transferred())));
        setText(COLUMN_DURATION, durationText(
                                     static_cast<uint64_t>(connection_.duration())));
        setText(COLUMN_IDLE, durationText(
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
        setIcon(0, rowIcon(enabled ? QStringLiteral(":/img/user.svg")
                                   : QStringLiteral(":/img/locked-user.svg")));
        setText(0, user_.name);
    }

    const base::User& user() const { return user_; }

private:
    base::User user_;
};

} // namespace client

#endif // CLIENT_ROUTER_ROUTER_TREE_ITEMS_H
