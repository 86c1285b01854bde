// One row of the computer tree, over a Computer message inside the open book (not owned), with
// the row of the group that holds it. Each row gets a process-wide id that is never reused; the
// online check finds rows by it. GUI thread only.

#ifndef CONSOLE_COMPUTER_ITEM_H
#define CONSOLE_COMPUTER_ITEM_H

#include "proto/address_book.pb.h"

#include <QTreeWidgetItem>

namespace console {

class ComputerGroupItem;

class ComputerItem final : public QTreeWidgetItem
{
public:
    enum Column
    {
        COLUMN_NAME = 0,
        COLUMN_ADDRESS = 1,
        COLUMN_COMMENT = 2,
        COLUMN_CREATED = 3,
        COLUMN_MODIFIED = 4,
        COLUMN_STATUS = 5
    };

    // |parent_group_item| may be null; it must outlive the row.
    ComputerItem(proto::address_book::Computer* computer, ComputerGroupItem* parent_group_item);
    ~ComputerItem() final;

    void updateItem();

    // A copy of the computer with the credentials and desktop configurations that its inherit
    // flags take from the groups filled in. The book is not changed.
    proto::address_book::Computer computerToConnect() const;

    proto::address_book::Computer* computer() const { return computer_; }
    void setComputer(proto::address_book::Computer* computer);
    ComputerGroupItem* parentComputerGroupItem() const { return parent_group_item_; }
    int computerId() const { return computer_id_; }

    // The text of the "Address / ID" column for an address and port.
    static QString addressText(const QString& address, uint32_t port);

    bool operator<(const QTreeWidgetItem& other) const final;

private:
    proto::address_book::Computer* computer_;
    ComputerGroupItem* parent_group_item_;
    const int computer_id_;
};

// Host IDs are decimal digits only; the empty address counts as one.
bool isHostId(const QString& address);

} // namespace console

#endif // CONSOLE_COMPUTER_ITEM_H
