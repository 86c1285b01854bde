#include "client/router/tree_context_menu.h"

#include "base/logging.h"

#include <QAction>
#include <QCoreApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

namespace client {

namespace {

TreeMenuExec& menuExec()
{
    static TreeMenuExec exec;
    return exec;
}

QAction* runMenu(QMenu* menu, const QPoint& global_pos)
{
    if (const TreeMenuExec& exec = menuExec())
        return exec(menu, global_pos);
    return menu->exec(global_pos);
}

// Column 0 stays: a row without it has nothing to click on.
void execColumnMenu(QTreeWidget* tree, const QPoint& pos)
{
    QHeaderView* header = tree->header();
    QTreeWidgetItem* header_item = tree->headerItem();

    QMenu menu;
    for (int column = 1; column < header_item->columnCount(); ++column)
    {
        QAction* action = menu.addAction(header_item->text(column));
        action->setCheckable(true);
        action->setChecked(!header->isSectionHidden(column));
        action->setData(column);
    }

    QAction* action = runMenu(&menu, header->viewport()->mapToGlobal(pos));
    if (!action)
        return;

    tree->setColumnHidden(action->data().toInt(), !action->isChecked());
}

} // namespace

void execTreeMenu(QTreeWidget* tree, const QPoint& pos, const std::vector<TreeMenuRow>& rows)
{
    QMenu menu;
    std::vector<std::pair<QAction*, const TreeMenuRow*>> actions;
    for (const TreeMenuRow& row : rows)
    {
        if (row.text.isEmpty())
        {
            menu.addSeparator();
            continue;
        }
        QAction* action = row.icon.isNull() ? menu.addAction(row.text)
                                            : menu.addAction(row.icon, row.text);
        action->setEnabled(row.enabled);
        actions.emplace_back(action, &row);
    }

    QAction* chosen = runMenu(&menu, tree->viewport()->mapToGlobal(pos));
    if (!chosen)
        return;

    for (const auto& [action, row] : actions)
    {
        if (action == chosen && row->run)
        {
            row->run();
            return;
        }
    }
}

void setTreeMenuExecForTesting(TreeMenuExec exec)
{
    menuExec() = std::move(exec);
}

void watchTreeColumns(QTreeWidget* tree, int* value_column, QObject* context)
{
    tree->setMouseTracking(true);
    tree->header()->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(tree->header(), &QHeaderView::customContextMenuRequested, context,
                     [tree](const QPoint& pos) { execColumnMenu(tree, pos); });
    QObject::connect(tree, &QTreeWidget::itemEntered, context,
                     [value_column](QTreeWidgetItem*, int column) { *value_column = column; });
}

void copyValue(QTreeWidget* tree, int column)
{
    QTreeWidgetItem* item = tree->currentItem();
    if (!item)
        return;

    const QString text = item->text(column);
    if (text.isEmpty())
        return;

    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

bool askYesNo(QWidget* parent, const QString& text)
{
    auto tr = [](const char* source) {
        return QCoreApplication::translate("RouterManagerWindow", source);
    };
    QMessageBox message_box(QMessageBox::Question, tr("Confirmation"), text,
                            QMessageBox::Yes | QMessageBox::No, parent);
    message_box.button(QMessageBox::Yes)->setText(tr("Yes"));
    message_box.button(QMessageBox::No)->setText(tr("No"));

    if (message_box.exec() == QMessageBox::No)
    {
        LOG(INFO) << "[ACTION] Rejected by user";
        return false;
    }
    LOG(INFO) << "[ACTION] Accepted by user";
    return true;
}

void warn(QWidget* parent, const QString& text)
{
    QMessageBox::warning(parent, QCoreApplication::translate("RouterManagerWindow", "Warning"),
                         text, QMessageBox::Ok);
}

} // namespace client
