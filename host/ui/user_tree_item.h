// One row of the configuration dialog's user list: shows an account's name with an icon for
// its enabled state and carries the account record, which the dialog reads and replaces
// (call updateItem() after replacing it). Rows sort by name case-insensitively with digits
// compared by value, so "user2" comes before "user10". GUI thread.

#ifndef HOST_UI_USER_TREE_ITEM_H
#define HOST_UI_USER_TREE_ITEM_H

#include "base/peer/user.h"

#include <QTreeWidgetItem>

namespace host {

class UserTreeItem final : public QTreeWidgetItem
{
public:
    explicit UserTreeItem(const base::User& user);
    ~UserTreeItem() final;

    const base::User& user() const { return user_; }
    void setUser(const base::User& user) { user_ = user; }

    void updateItem();

    bool operator<(const QTreeWidgetItem& other) const final;

private:
    base::User user_;
};

} // namespace host

#endif // HOST_UI_USER_TREE_ITEM_H
