#include "console/computer_group_item.h"

#include "console/computer_item.h"
#include "console/desktop_defaults.h"
#include "console/name_order.h"

#include <QCoreApplication>
#include <QIcon>

namespace console {

namespace {

// Compares runs of digits by value and everything else case-insensitively, so "PC2" sorts
// before "pc10" whatever collation the platform offers.
int compareNatural(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size())
    {
        if (a.at(i).isDigit() && b.at(j).isDigit())
        {
            qsizetype end_a = i;
            qsizetype end_b = j;
            while (end_a < a.size() && a.at(end_a).isDigit())
                ++end_a;
            while (end_b < b.size() && b.at(end_b).isDigit())
                ++end_b;
            // Leading zeros do not change the value.
            qsizetype start_a = i;
            qsizetype start_b = j;
            while (start_a + 1 < end_a && a.at(start_a) == QLatin1Char('0'))
                ++start_a;
            while (start_b + 1 < end_b && b.at(start_b) == QLatin1Char('0'))
                ++start_b;
            const qsizetype length_a = end_a - start_a;
            const qsizetype length_b = end_b - start_b;
            if (length_a != length_b)
                return length_a < length_b ? -1 : 1;
            const int digits = QStringView(a).mid(start_a, length_a).compare(QStringView(b).mid(start_b, length_b));
            if (digits != 0)
                return digits;
            i = end_a;
            j = end_b;
            continue;
        }
        const int c = QStringView(a).mid(i, 1).compare(QStringView(b).mid(j, 1), Qt::CaseInsensitive);
        if (c != 0)
            return c;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

} // namespace

bool lessByName(const QString& a, const QString& b)
{
    return compareNatural(a, b) < 0;
}

ComputerGroupItem::ComputerGroupItem(proto::address_book::ComputerGroup* group,
                                     QTreeWidgetItem* parent)
    : QTreeWidgetItem(parent),
      group_(group)
{
    setIcon(0, QIcon(QStringLiteral(":/img/folder.svg")));
    updateItem();
    for (auto& child : *group_->mutable_computer_group())
        new ComputerGroupItem(&child, this);
}

ComputerGroupItem::~ComputerGroupItem() = default;

void ComputerGroupItem::updateItem()
{
    if (isRoot())
        setText(0, QCoreApplication::translate("ComputerGroupItem", "Root Group"));
    else
        setText(0, QString::fromStdString(group_->name()));
}

QTreeWidgetItem* ComputerGroupItem::addChildComputerGroup(proto::address_book::ComputerGroup* group)
{
    group_->mutable_computer_group()->AddAllocated(group);
    return new ComputerGroupItem(group, this);
}

void ComputerGroupItem::addChildComputer(proto::address_book::Computer* computer)
{
    group_->mutable_computer()->AddAllocated(computer);
}

bool ComputerGroupItem::deleteChildComputer(proto::address_book::Computer* computer)
{
    auto* computers = group_->mutable_computer();
    for (int i = 0; i < computers->size(); ++i)
    {
        if (computers->Mutable(i) == computer)
        {
            computers->DeleteSubrange(i, 1);
            return true;
        }
    }
    return false;
}

QList<QTreeWidgetItem*> ComputerGroupItem::computerItems()
{
    QList<QTreeWidgetItem*> items;
    for (auto& computer : *group_->mutable_computer())
        items.append(new ComputerItem(&computer, this));
    return items;
}

ComputerGroupItem* ComputerGroupItem::parentGroupItem() const
{
    return dynamic_cast<ComputerGroupItem*>(parent());
}

proto::address_book::ComputerGroupConfig ComputerGroupItem::inheritedConfig() const
{
    proto::address_book::ComputerGroupConfig result;
    bool credentials_open = true;
    bool manage_open = true;
    bool view_open = true;

    for (const ComputerGroupItem* item = this; item; item = item->parentGroupItem())
    {
        const proto::address_book::ComputerGroup* group = item->group_;
        if (!group->has_config())
            continue;
        const auto& config = group->config();
        const auto& inherit = config.inherit();

        if (credentials_open && !inherit.credentials())
        {
            result.set_username(config.username());
            result.set_password(config.password());
            credentials_open = false;
        }
        if (manage_open && !inherit.desktop_manage())
        {
            if (config.session_config().has_desktop_manage())
            {
                *result.mutable_session_config()->mutable_desktop_manage() =
                    config.session_config().desktop_manage();
            }
            manage_open = false;
        }
        if (view_open && !inherit.desktop_view())
        {
            if (config.session_config().has_desktop_view())
            {
                *result.mutable_session_config()->mutable_desktop_view() =
                    config.session_config().desktop_view();
            }
            view_open = false;
        }
    }

    if (!result.session_config().has_desktop_manage())
        fillDesktopManageDefaults(result.mutable_session_config()->mutable_desktop_manage());
    if (!result.session_config().has_desktop_view())
        fillDesktopViewDefaults(result.mutable_session_config()->mutable_desktop_view());
    return result;
}

bool ComputerGroupItem::operator<(const QTreeWidgetItem& other) const
{
    const QTreeWidget* tree = treeWidget();
    const int column = tree ? tree->sortColumn() : 0;
    if (column == 0)
        return lessByName(text(0), other.text(0));
    return QTreeWidgetItem::operator<(other);
}

} // namespace console
