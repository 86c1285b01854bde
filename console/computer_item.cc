#include "console/computer_item.h"

#include "base/host_port.h"
#include "console/computer_group_item.h"
#include "console/name_order.h"

#include <QDateTime>
#include <QHostAddress>
#include <QIcon>
#include <QLocale>

#include <atomic>

namespace console {

namespace {

constexpr uint16_t kDefaultHostPort = 8050;

int nextComputerId()
{
    static std::atomic_int counter { 0 };
    return counter++;
}

QString timeText(int64_t seconds)
{
    return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(seconds), QLocale::ShortFormat);
}

} // namespace

bool isHostId(const QString& address)
{
    for (const QChar c : address)
    {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

ComputerItem::ComputerItem(proto::address_book::Computer* computer,
                           ComputerGroupItem* parent_group_item)
    : computer_(computer),
      parent_group_item_(parent_group_item),
      computer_id_(nextComputerId())
{
    setIcon(COLUMN_NAME, QIcon(QStringLiteral(":/img/computer.svg")));
    updateItem();
}

ComputerItem::~ComputerItem() = default;

void ComputerItem::setComputer(proto::address_book::Computer* computer)
{
    computer_ = computer;
    updateItem();
}

QString ComputerItem::addressText(const QString& address, uint32_t port)
{
    if (isHostId(address))
        return address;

    const uint16_t port16 = static_cast<uint16_t>(port & 0xFFFF);
    if (port16 == 0)
        return QString();

    QHostAddress ip;
    if (ip.setAddress(address) && ip.protocol() == QAbstractSocket::IPv6Protocol)
    {
        if (port16 == kDefaultHostPort)
            return QLatin1Char('[') + address + QLatin1Char(']');
        return QLatin1Char('[') + address + QStringLiteral("]:") + QString::number(port16);
    }
    if ((ip.setAddress(address) && ip.protocol() == QAbstractSocket::IPv4Protocol) ||
        base::isValidHostName(address))
    {
        if (port16 == kDefaultHostPort)
            return address;
        return address + QLatin1Char(':') + QString::number(port16);
    }
    return QString();
}

void ComputerItem::updateItem()
{
    setText(COLUMN_NAME, QString::fromStdString(computer_->name()));
    setText(COLUMN_ADDRESS, addressText(QString::fromStdString(computer_->address()), computer_->port()));
    QString comment = QString::fromStdString(computer_->comment());
    comment.replace(QLatin1Char('\n'), QLatin1Char(' '));
    setText(COLUMN_COMMENT, comment);
    setText(COLUMN_CREATED, timeText(computer_->create_time()));
    setText(COLUMN_MODIFIED, timeText(computer_->modify_time()));
}

proto::address_book::Computer ComputerItem::computerToConnect() const
{
    proto::address_book::Computer computer = *computer_;
    if (!computer.has_inherit())
    {
        auto* inherit = computer.mutable_inherit();
        inherit->set_credentials(false);
        inherit->set_desktop_manage(false);
        inherit->set_desktop_view(false);
    }

    if (parent_group_item_)
    {
        const proto::address_book::ComputerGroupConfig inherited = parent_group_item_->inheritedConfig();
        const auto& inherit = computer.inherit();
        if (inherit.credentials())
        {
            computer.set_username(inherited.username());
            computer.set_password(inherited.password());
        }
        if (inherit.desktop_manage())
        {
            *computer.mutable_session_config()->mutable_desktop_manage() =
                inherited.session_config().desktop_manage();
        }
        if (inherit.desktop_view())
        {
            *computer.mutable_session_config()->mutable_desktop_view() =
                inherited.session_config().desktop_view();
        }
    }
    return computer;
}

bool ComputerItem::operator<(const QTreeWidgetItem& other) const
{
    const QTreeWidget* tree = treeWidget();
    const int column = tree ? tree->sortColumn() : 0;
    if (column == COLUMN_NAME)
        return lessByName(text(COLUMN_NAME), other.text(COLUMN_NAME));

    const auto* other_item = dynamic_cast<const ComputerItem*>(&other);
    if (other_item && column == COLUMN_CREATED)
        return computer_->create_time() < other_item->computer_->create_time();
    if (other_item && column == COLUMN_MODIFIED)
        return computer_->modify_time() < other_item->computer_->modify_time();
    return QTreeWidgetItem::operator<(other);
}

} // namespace console
