#include "client/system_info/sys_info_network_pages.h"

#include "base/logging.h"
#include "client/system_info/sys_info_categories.h"

#include <QTreeWidget>

#include <cstdint>

namespace client {

namespace {

// Share use count meaning "no limit".
constexpr uint32_t kUnlimitedUses = 0xFFFFFFFF;

void setColumnWidths(QTreeWidget* tree, std::initializer_list<int> widths)
{
    int column = 0;
    for (const int width : widths)
        tree->setColumnWidth(column++, width);
}

} // namespace

//--------------------------------------------------------------------------------------------------
// Network Adapters
//--------------------------------------------------------------------------------------------------

SysInfoWidgetNetAdapters::SysInfoWidgetNetAdapters(QWidget* parent)
    : SysInfoTreePage("SysInfoNetAdapters", Wiring::COMMON, parent)
{
    // Nothing else.
}

SysInfoWidgetNetAdapters::~SysInfoWidgetNetAdapters() = default;

QByteArray SysInfoWidgetNetAdapters::category() const
{
    return QByteArray(kSystemInfoNetworkAdapters);
}

void SysInfoWidgetNetAdapters::setSystemInfo(const proto::system_info::SystemInfo& system_info)
{
    tree_->clear();

    if (!system_info.has_network_adapters())
    {
        LOG(INFO) << "No network adapters";
        tree_->setEnabled(false);
        return;
    }
    tree_->setEnabled(true);

    // One entry: the label alone; several: numbered from 1.
    auto add_list = [](QList<QTreeWidgetItem*>* items, const QString& single,
                       const QString& numbered, const QStringList& values) {
        for (int i = 0; i < values.size(); ++i)
        {
            const QString label = values.size() == 1 ? single : numbered.arg(i + 1);
            *items << createItem(label, values[i]);
        }
    };
    auto to_list = [](const auto& repeated) {
        QStringList list;
        for (const std::string& value : repeated)
            list << QString::fromStdString(value);
        return list;
    };

    for (const proto::system_info::NetworkAdapters::Adapter& adapter :
         system_info.network_adapters().adapter())
    {
        QList<QTreeWidgetItem*> items;
        if (!adapter.adapter_name().empty())
            items << createItem(tr("Adapter Name"), adapter.adapter_name());
        if (!adapter.iface().empty())
            items << createItem(tr("Interface Type"), adapter.iface());
        if (adapter.speed())
            items << createItem(tr("Connection Speed"), speedToString(adapter.speed()));
        if (!adapter.mac().empty())
            items << createItem(tr("MAC Address"), adapter.mac());
        items << createItem(tr("DHCP Enabled"), adapter.dhcp_enabled() ? tr("Yes") : tr("No"));

        add_list(&items, tr("DHCP Server"), tr("DHCP Server #%1"), to_list(adapter.dhcp()));

        QStringList addresses;
        for (const proto::system_info::NetworkAdapters::Adapter::Address& address : adapter.address())
        {
            addresses << QStringLiteral("%1 / %2").arg(QString::fromStdString(address.ip()),
                                                       QString::fromStdString(address.mask()));
        }
        add_list(&items, tr("Address"), tr("Address #%1"), addresses);
        add_list(&items, tr("Gateway"), tr("Gateway #%1"), to_list(adapter.gateway()));
        add_list(&items, QStringLiteral("DNS"), QStringLiteral("DNS #%1"), to_list(adapter.dns()));

        tree_->addTopLevelItem(new Item(":/img/network-card.svg",
                                        QString::fromStdString(adapter.connection_name()), items));
    }

    expandTopLevel();
}

//--------------------------------------------------------------------------------------------------
// Connections
//--------------------------------------------------------------------------------------------------

SysInfoWidgetConnections::SysInfoWidgetConnections(QWidget* parent)
    : SysInfoTreePage("SysInfoConnections", Wiring::HOVERED_COLUMN, parent)
{
    setFlatList({ "Process Name", "Protocol", "Local Address", "Local Port", "Remote Address",
                  "Remote Port", "State" });
}

SysInfoWidgetConnections::~SysInfoWidgetConnections() = default;

QByteArray SysInfoWidgetConnections::category() const
{
    return QByteArray(kSystemInfoConnections);
}

void SysInfoWidgetConnections::setSystemInfo(const proto::system_info::SystemInfo& system_info)
{
    tree_->clear();

    if (!system_info.has_connections())
    {
        tree_->setEnabled(false);
        return;
    }
    tree_->setEnabled(true);

    const QIcon icon(QStringLiteral(":/img/connected.svg"));
    for (const proto::system_info::Connections::Connection& connection :
         system_info.connections().connection())
    {
        QTreeWidgetItem* item = new QTreeWidgetItem();
        item->setIcon(0, icon);
        item->setText(0, QString::fromStdString(connection.process_name()));
        item->setText(1, QString::fromStdString(connection.protocol()));
        item->setText(2, QString::fromStdString(connection.local_address()));
        item->setText(3, QString::number(connection.local_port()));
        item->setText(4, QString::fromStdString(connection.remote_address()));
        if (connection.remote_port())
            item->setText(5, QString::number(connection.remote_port()));
        item->setText(6, QString::fromStdString(connection.state()));
        tree_->addTopLevelItem(item);
    }

    setColumnWidths(tree_, { 150, 70, 110, 100, 110, 100, 100 });
}

//--------------------------------------------------------------------------------------------------
// Network Shares
//--------------------------------------------------------------------------------------------------

SysInfoWidgetNetShares::SysInfoWidgetNetShares(QWidget* parent)
    : SysInfoTreePage("SysInfoNetShares", Wiring::COMMON, parent)
{
    // Nothing else.
}

SysInfoWidgetNetShares::~SysInfoWidgetNetShares() = default;

QByteArray SysInfoWidgetNetShares::category() const
{
    return QByteArray(kSystemInfoNetworkShares);
}

void SysInfoWidgetNetShares::setSystemInfo(const proto::system_info::SystemInfo& system_info)
{
    tree_->clear();

    if (!system_info.has_network_shares())
    {
        LOG(INFO) << "No network shares";
        tree_->setEnabled(false);
        return;
    }
    tree_->setEnabled(true);

    for (const proto::system_info::NetworkShares::Share& share : system_info.network_shares().share())
    {
        QList<QTreeWidgetItem*> items;
        if (!share.description().empty())
            items << createItem(tr("Description"), share.description());
        if (!share.type().empty())
            items << createItem(tr("Type"), share.type());
        if (!share.local_path().empty())
            items << createItem(tr("Local Path"), share.local_path());
        items << createItem(tr("Current Uses"), QString::number(share.current_uses()));
        items << createItem(tr("Maximum Uses"), share.max_uses() == kUnlimitedUses
                                                     ? tr("Not limited")
                                                     : QString::number(share.max_uses()));

        tree_->addTopLevelItem(
            new Item(":/img/nas.svg", QString::fromStdString(share.name()), items));
    }

    expandTopLevel();
}

//--------------------------------------------------------------------------------------------------
// User Groups
//--------------------------------------------------------------------------------------------------

SysInfoWidgetLocalUserGroups::SysInfoWidgetLocalUserGroups(QWidget* parent)
    : SysInfoTreePage("SysInfoLocalUserGroups", Wiring::COMMON, parent)
{
    tree_->setIndentation(0);
    setHeaderTexts({ "Name", "Description" });
}

SysInfoWidgetLocalUserGroups::~SysInfoWidgetLocalUserGroups() = default;

QByteArray SysInfoWidgetLocalUserGroups::category() const
{
    return QByteArray(kSystemInfoLocalUserGroups);
}

void SysInfoWidgetLocalUserGroups::setSystemInfo(const proto::system_info::SystemInfo& system_info)
{
    tree_->clear();

    if (!system_info.has_local_user_groups())
    {
        tree_->setEnabled(false);
        return;
    }
    tree_->setEnabled(true);

    const QIcon icon(QStringLiteral(":/img/user-account.svg"));
    for (const proto::system_info::LocalUserGroups::LocalUserGroup& group :
         system_info.local_user_groups().local_user_group())
    {
        if (group.name().empty())
            continue;

        QTreeWidgetItem* item = createItem(QString::fromStdString(group.name()), group.comment());
        item->setIcon(0, icon);
        tree_->addTopLevelItem(item);
    }

    tree_->resizeColumnToContents(0);
}

//--------------------------------------------------------------------------------------------------
// Routes
//--------------------------------------------------------------------------------------------------

SysInfoWidgetRoutes::SysInfoWidgetRoutes(QWidget* parent)
    : SysInfoTreePage("SysInfoRoutes", Wiring::HOVERED_COLUMN, parent)
{
    setFlatList({ "Destonation", "Mask", "Gateway", "Metric" });
}

SysInfoWidgetRoutes::~SysInfoWidgetRoutes() = default;

QByteArray SysInfoWidgetRoutes::category() const
{
    return QByteArray(kSystemInfoRoutes);
}

void SysInfoWidgetRoutes::setSystemInfo(const proto::system_info::SystemInfo& system_info)
{
    tree_->clear();

    if (!system_info.has_routes())
    {
        tree_->setEnabled(false);
        return;
    }
    tree_->setEnabled(true);

    const QIcon icon(QStringLiteral(":/img/flow-chart.svg"));
    for (const proto::system_info::Routes::Route& route : system_info.routes().route())
    {
        QTreeWidgetItem* item = new QTreeWidgetItem();
        item->setIcon(0, icon);
        item->setText(0, QString::fromStdString(route.destonation()));
        item->setText(1, QString::fromStdString(route.mask()));
        item->setText(2, QString::fromStdString(route.gateway()));
        item->setText(3, QString::number(route.metric()));
        tree_->addTopLevelItem(item);
    }

    setColumnWidths(tree_, { 150, 150, 150, 100 });
}

//--------------------------------------------------------------------------------------------------
// Open Files
//--------------------------------------------------------------------------------------------------

SysInfoWidgetOpenFiles::SysInfoWidgetOpenFiles(QWidget* parent)
    : SysInfoTreePage("SysInfoOpenFiles", Wiring::HOVERED_COLUMN, parent)
{
    setFlatList({ "File Path", "User Name", "Lock Count" });
}

SysInfoWidgetOpenFiles::~SysInfoWidgetOpenFiles() = default;

QByteArray SysInfoWidgetOpenFiles::category() const
{
    return QByteArray(kSystemInfoOpenFiles);
}

void SysInfoWidgetOpenFiles::setSystemInfo(const proto::system_info::SystemInfo& system_info)
{
    tree_->clear();

    if (!system_info.has_open_files())
    {
        tree_->setEnabled(false);
        return;
    }
    tree_->setEnabled(true);

    const QIcon icon(QStringLiteral(":/img/nas.svg"));
    for (const proto::system_info::OpenFiles::OpenFile& file : system_info.open_files().open_file())
    {
        QTreeWidgetItem* item = new QTreeWidgetItem();
        item->setIcon(0, icon);
        item->setText(0, QString::fromStdString(file.file_path()));
        item->setText(1, QString::fromStdString(file.user_name()));
        item->setText(2, QString::number(file.lock_count()));
        tree_->addTopLevelItem(item);
    }

    setColumnWidths(tree_, { 250, 120, 100 });
}

} // namespace client
