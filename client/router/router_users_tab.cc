#include "client/router/router_users_tab.h"

#include "base/logging.h"
#include "client/router/router_tree_items.h"
#include "client/router/router_user_dialog.h"
#include "client/router/tree_context_menu.h"
#include "common/visible_text.h"
#include "ui_router_manager_window.h"

#include <QPushButton>
#include <QTreeWidget>

namespace client {

RouterUsersTab::RouterUsersTab(Ui::RouterManagerWindow* ui, QWidget* window)
    : QObject(window),
      ui_(ui),
      window_(window)
{
    connect(ui_->button_refresh_users, &QPushButton::clicked,
            this, &RouterUsersTab::sig_refreshUserList);
    connect(ui_->button_add_user, &QPushButton::clicked, this, &RouterUsersTab::addUser);
    connect(ui_->button_modify_user, &QPushButton::clicked, this, &RouterUsersTab::modifyUser);
    connect(ui_->button_delete_user, &QPushButton::clicked, this, &RouterUsersTab::deleteUser);

    connect(ui_->tree_users, &QTreeWidget::currentItemChanged, this, [this]() {
        ui_->button_modify_user->setEnabled(true);
        ui_->button_delete_user->setEnabled(true);
    });
    connect(ui_->tree_users, &QTreeWidget::customContextMenuRequested,
            this, &RouterUsersTab::onContextMenu);
}

RouterUsersTab::~RouterUsersTab() = default;

void RouterUsersTab::setUsers(const proto::router::UserList& user_list)
{
    QTreeWidget* tree = ui_->tree_users;
    tree->clear();

    // All rows in one insertion, sorted once: a router may hold a hundred thousand accounts.
    QList<QTreeWidgetItem*> items;
    items.reserve(user_list.user_size());
    for (const proto::router::User& user : user_list.user())
        items.append(new UserTreeItem(base::User::parseFrom(user)));

    const bool sorting = tree->isSortingEnabled();
    tree->setSortingEnabled(false);
    tree->addTopLevelItems(items);
    tree->setSortingEnabled(sorting);
    fitColumnsOnFirstRows(tree);
}

void RouterUsersTab::onContextMenu(const QPoint& pos)
{
    QTreeWidget* tree = ui_->tree_users;

    std::vector<TreeMenuRow> rows;
    if (tree->itemAt(pos))
    {
        rows.push_back({ tr("Modify"), [this] { modifyUser(); }, true,
                         QIcon(QStringLiteral(":/img/pencil-drawing.svg")) });
        rows.push_back({ tr("Delete"), [this] { deleteUser(); }, true,
                         QIcon(QStringLiteral(":/img/cancel.svg")) });
        rows.push_back(menuSeparator());
    }
    rows.push_back({ tr("Add"), [this] { addUser(); }, true, QIcon(QStringLiteral(":/img/add.svg")) });
    rows.push_back({ tr("Refresh"), [this] { Q_EMIT sig_refreshUserList(); }, true,
                     QIcon(QStringLiteral(":/img/replay.svg")) });

    execTreeMenu(tree, pos, rows);
}

QStringList RouterUsersTab::userNames(const QString& except) const
{
    QStringList names;
    for (int i = 0; i < ui_->tree_users->topLevelItemCount(); ++i)
    {
        const QString name = ui_->tree_users->topLevelItem(i)->text(0);
        if (except.isNull() || name.compare(except, Qt::CaseInsensitive) != 0)
            names.append(name);
    }
    return names;
}

void RouterUsersTab::addUser()
{
    LOG(INFO) << "[ACTION] Add user";

    RouterUserDialog dialog(base::User(), userNames(QString()), window_);
    if (dialog.exec() == QDialog::Accepted)
        Q_EMIT sig_addUser(dialog.user().serialize());
}

void RouterUsersTab::modifyUser()
{
    LOG(INFO) << "[ACTION] Modify user";
    auto* item = static_cast<UserTreeItem*>(ui_->tree_users->currentItem());
    if (!item)
    {
        LOG(INFO) << "No selected item";
        return;
    }

    RouterUserDialog dialog(item->user(), userNames(item->user().name), window_);
    if (dialog.exec() == QDialog::Accepted)
    {
        LOG(INFO) << "[ACTION] Accepted by user";
        Q_EMIT sig_modifyUser(dialog.user().serialize());
    }
    else
    {
        LOG(INFO) << "[ACTION] Rejected by user";
    }
}

void RouterUsersTab::deleteUser()
{
    LOG(INFO) << "[ACTION] Delete user";
    auto* item = static_cast<UserTreeItem*>(ui_->tree_users->currentItem());
    if (!item)
    {
        LOG(INFO) << "No selected item";
        return;
    }

    // The account made at installation: without it no administrator could log in.
    const int64_t entry_id = item->user().entry_id;
    if (entry_id == 1)
    {
        LOG(INFO) << "Unable to delete built-in user";
        warn(window_, tr("You cannot delete a built-in user."));
        return;
    }

    if (askYesNo(window_, tr("Are you sure you want to delete user \"%1\"?")
                                      .arg(common::visibleText(item->user().name))))
        Q_EMIT sig_deleteUser(entry_id);
}

} // namespace client
