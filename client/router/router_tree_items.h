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
#include <QTreeWidget>

#include <optional>

namespace client {

QString routerVersionText(const proto::peer::Version& version);
// Seconds since 1970 as local time in the system locale's short format.
QString routerTimeText(uint64_t timepoint);

// Fits the columns of |tree| to its rows the first time it has any; later the widths are the
// person's (they are kept with the window's state).
void fitColumnsOnFirstRows(QTreeWidget* tree);

std::optional<proto::router::HostSessionData> parseHostData(const proto::router::Session& session);
std::optional<proto::router::RelaySessionData> parseRelayData(const proto::router::Session& session);

// Case-insensitive, digit runs compared as numbers ("host2" before "host10").
const QCollator& nameCollator();

// A host or relay row: the router's session record it shows.
class SessionTreeItem : public QTreeWidgetItem
{
public:
    explicit SessionTreeItem(const proto::router::Session& session)
        : session_(session)
    {
        // Nothing else.
    }

    // Takes a newer record of the same session.
    void update(const proto::router::Session& session)
    {
        session_ = session;
        updateData();
    }

    const proto::router::Session& session() const { return session_; }

protected:
    // Where a row shows the texts that every session has.
    struct Columns
    {
        int name;
        int address;
        int time;
        int version;
        int arch;
        int os;
    };

    // Writes the texts that every session has, then the ones from its data.
    void setSessionTexts(const Columns& columns)
    {
        setText(columns.name, QString::fromStdString(session_.computer_name()));
        setText(columns.address, QString::fromStdString(session_.ip_address()));
        setText(columns.time, routerTimeText(session_.timepoint()));
        setText(columns.version, routerVersionText(session_.version()));
        setText(columns.arch, QString::fromStdString(session_.architecture()));
        setText(columns.os, QString::fromStdString(session_.os_name()));
        updateData();
    }

    // Writes the columns taken from the session's type-specific data.
    virtual void updateData() = 0;

    proto::router::Session session_;
};

class HostTreeItem final : public SessionTreeItem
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
        : SessionTreeItem(session)
    {
        setIcon(COLUMN_NAME, QIcon(QStringLiteral(":/img/computer.svg")));
        setSessionTexts({ COLUMN_NAME, COLUMN_ADDRESS, COLUMN_TIME, COLUMN_VERSION, COLUMN_ARCH,
                          COLUMN_OS });
    }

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
    // The host IDs of the host session.
    void updateData() final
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
};

class RelayTreeItem final : public SessionTreeItem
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
        : SessionTreeItem(session)
    {
        setIcon(COLUMN_ADDRESS, QIcon(QStringLiteral(":/img/stack.svg")));
        setSessionTexts({ COLUMN_NAME, COLUMN_ADDRESS, COLUMN_TIME, COLUMN_VERSION, COLUMN_ARCH,
                          COLUMN_OS });
    }

    bool operator<(const QTreeWidgetItem& other) const final
    {
        const auto* relay = static_cast<const RelayTreeItem*>(&other);
        if (treeWidget() && treeWidget()->sortColumn() == COLUMN_TIME)
            return session_.timepoint() < relay->session_.timepoint();
        return QTreeWidgetItem::operator<(other);
    }

private:
    void updateData() final
    {
        if (std::optional<proto::router::RelaySessionData> data = parseRelayData(session_))
            setText(COLUMN_POOL_SIZE, QString::number(data->pool_size()));
    }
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
        setIcon(0, QIcon(enabled ? QStringLiteral(":/img/user.svg")
                                 : QStringLiteral(":/img/locked-user.svg")));
        setText(0, user_.name);
    }

    const base::User& user() const { return user_; }

private:
    base::User user_;
};

} // namespace client

#endif // CLIENT_ROUTER_ROUTER_TREE_ITEMS_H
