// The accounts tab of the router manager: the router's accounts, refreshed from each user list,
// with Add, Modify, Delete and Refresh (buttons and context menu). Add and Modify open the user
// dialog; the built-in account (entry 1) cannot be deleted. The tab holds no network code: it
// states its wishes through its signals, which the window passes on. GUI thread only.

#ifndef CLIENT_ROUTER_ROUTER_USERS_TAB_H
#define CLIENT_ROUTER_ROUTER_USERS_TAB_H

#include "proto/router_admin.pb.h"

#include <QObject>
#include <QStringList>

#include <cstdint>

class QPoint;
class QWidget;

namespace Ui {
class RouterManagerWindow;
} // namespace Ui

namespace client {

class RouterUsersTab final : public QObject
{
    Q_OBJECT

public:
    RouterUsersTab(Ui::RouterManagerWindow* ui, QWidget* window);
    ~RouterUsersTab() final;

    // Replaces the rows with the accounts of |user_list|.
    void setUsers(const proto::router::UserList& user_list);

Q_SIGNALS:
    void sig_refreshUserList();
    void sig_addUser(const proto::router::User& user);
    void sig_modifyUser(const proto::router::User& user);
    void sig_deleteUser(int64_t entry_id);

private:
    // The names of the listed accounts but |except| (ignoring case; none when it is null).
    QStringList userNames(const QString& except) const;
    void addUser();
    void modifyUser();
    void deleteUser();
    void onContextMenu(const QPoint& pos);

    Ui::RouterManagerWindow* const ui_;
    QWidget* const window_;

    Q_DISABLE_COPY_MOVE(RouterUsersTab)
};

} // namespace client

#endif // CLIENT_ROUTER_ROUTER_USERS_TAB_H
