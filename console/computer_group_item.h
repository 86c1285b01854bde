// One row of the group tree, over a ComputerGroup message inside the open book (not owned).
// Its constructor builds the rows of the whole subtree. The root row (no parent row) shows
// "Root Group". GUI thread only; a row must not outlive the message it points to.

#ifndef CONSOLE_COMPUTER_GROUP_ITEM_H
#define CONSOLE_COMPUTER_GROUP_ITEM_H

#include "proto/address_book.pb.h"

#include <QList>
#include <QTreeWidgetItem>

namespace console {

class ComputerGroupItem final : public QTreeWidgetItem
{
public:
    ComputerGroupItem(proto::address_book::ComputerGroup* group, QTreeWidgetItem* parent);
    ~ComputerGroupItem() final;

    void updateItem();

    // Appends |group| (taking ownership of the message) and returns its new child row.
    QTreeWidgetItem* addChildComputerGroup(proto::address_book::ComputerGroup* group);
    // Appends |computer| (taking ownership of the message); no row is made.
    void addChildComputer(proto::address_book::Computer* computer);
    // Removes and deletes |computer| found by identity; false when it is not in this group.
    bool deleteChildComputer(proto::address_book::Computer* computer);

    // New rows for the group's computers, in stored order; the caller owns them.
    QList<QTreeWidgetItem*> computerItems();

    // What a computer of this group inherits: credentials and desktop configurations from the
    // nearest group on the way to the root that does not itself inherit them.
    proto::address_book::ComputerGroupConfig inheritedConfig() const;

    proto::address_book::ComputerGroup* computerGroup() const { return group_; }
    ComputerGroupItem* parentGroupItem() const;
    bool isRoot() const { return parent() == nullptr; }

    bool operator<(const QTreeWidgetItem& other) const final;

private:
    proto::address_book::ComputerGroup* group_;
};

} // namespace console

#endif // CONSOLE_COMPUTER_GROUP_ITEM_H
