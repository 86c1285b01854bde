#include "client/router/router_list_export.h"

#include "base/logging.h"
#include "client/router/router_tree_items.h"
#include "client/router/tree_context_menu.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace client {

// The fields that the hosts and relays files share.
namespace {

QJsonObject sessionToJson(const proto::router::Session& session, const QString& connect_time)
{
    QJsonObject object;
    object.insert(QStringLiteral("session_id"), QString::number(session.session_id()));
    object.insert(QStringLiteral("computer_name"), QString::fromStdString(session.computer_name()));
    object.insert(QStringLiteral("operating_system"), QString::fromStdString(session.os_name()));
    object.insert(QStringLiteral("ip_address"), QString::fromStdString(session.ip_address()));
    object.insert(QStringLiteral("version"), routerVersionText(session.version()));
    object.insert(QStringLiteral("connect_time"), connect_time);
    return object;
}

} // namespace

QByteArray hostsToJson(const QTreeWidget* tree)
{
    QJsonArray hosts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
    {
        const auto* item = static_cast<const HostTreeItem*>(tree->topLevelItem(i));
        QJsonObject host = sessionToJson(item->session(), item->text(HostTreeItem::kColumns.time));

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
            sessionToJson(item->session(), item->text(RelayTreeItem::kColumns.time));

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

void saveListToFile(QWidget* parent, const std::function<QByteArray()>& make_json)
{
    auto tr = [](const char* source) {
        return QCoreApplication::translate("RouterManagerWindow", source);
    };

    QString selected_filter;
    const QString file_path = QFileDialog::getSaveFileName(
        parent, tr("Save File"), QString(), tr("JSON files (*.json)"), &selected_filter);
    if (file_path.isEmpty() || selected_filter.isEmpty())
    {
        LOG(INFO) << "No selected path";
        return;
    }

    QFile file(file_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate))
    {
        LOG(ERROR) << "Unable to open file:" << file.errorString();
        warn(parent, tr("Could not open file for writing."));
        return;
    }

    // Made now: the rows may have changed while the file dialog was open.
    if (file.write(make_json()) < 1)
    {
        LOG(ERROR) << "Unable to write file:" << file.errorString();
        warn(parent, tr("Unable to write file."));
    }
}

} // namespace client
