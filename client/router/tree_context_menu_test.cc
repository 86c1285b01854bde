#include "client/router/tree_context_menu.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace client {
namespace {

// Stands in for the modal loop: records the menu's entries ("-" for a separator, "(off)" after
// a disabled one) and clicks the entry named |choice| (none when it is empty or absent).
class ScriptedMenu
{
public:
    explicit ScriptedMenu(QString choice)
        : choice_(std::move(choice))
    {
        setTreeMenuExecForTesting([this](QMenu* menu, const QPoint&) -> QAction* {
            QAction* chosen = nullptr;
            for (QAction* action : menu->actions())
            {
                if (action->isSeparator())
                {
                    entries_.append(QStringLiteral("-"));
                    continue;
                }
                entries_.append(action->text() +
                                (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
                if (action->text() == choice_)
                    chosen = action;
            }
            // As a click does: a checkable entry changes its check.
            if (chosen)
                chosen->trigger();
            return chosen;
        });
    }

    ~ScriptedMenu() { setTreeMenuExecForTesting(TreeMenuExec()); }

    const QStringList& entries() const { return entries_; }

private:
    const QString choice_;
    QStringList entries_;
};

TEST(TreeContextMenuTest, RowsBecomeEntriesInOrderAndTheChosenOneRuns)
{
    QTreeWidget tree;
    QStringList ran;
    const std::vector<TreeMenuRow> rows = {
        { "First", [&ran] { ran.append("First"); } },
        menuSeparator(),
        { "Off", [&ran] { ran.append("Off"); }, false },
        { "Last", [&ran] { ran.append("Last"); } },
    };

    {
        ScriptedMenu menu("Last");
        execTreeMenu(&tree, QPoint(1, 1), rows);
        EXPECT_EQ(menu.entries(), (QStringList{ "First", "-", "Off (off)", "Last" }));
    }
    EXPECT_EQ(ran, QStringList{ "Last" });

    // Closing the menu without a choice runs nothing.
    {
        ScriptedMenu menu{ QString() };
        execTreeMenu(&tree, QPoint(1, 1), rows);
    }
    EXPECT_EQ(ran, QStringList{ "Last" });
}

TEST(TreeContextMenuTest, HeaderMenuHidesAndShowsAnyColumnButTheFirst)
{
    QTreeWidget tree;
    tree.setHeaderLabels({ "Name", "Address", "Time" });
    int value_column = -1;
    QObject context;
    watchTreeColumns(&tree, &value_column, &context);
    EXPECT_TRUE(tree.hasMouseTracking());

    {
        ScriptedMenu menu("Address");
        Q_EMIT tree.header()->customContextMenuRequested(QPoint(1, 1));
        EXPECT_EQ(menu.entries(), (QStringList{ "Address", "Time" }));
    }
    EXPECT_TRUE(tree.isColumnHidden(1));
    EXPECT_FALSE(tree.isColumnHidden(2));

    {
        ScriptedMenu menu("Address");
        Q_EMIT tree.header()->customContextMenuRequested(QPoint(1, 1));
    }
    EXPECT_FALSE(tree.isColumnHidden(1));

    // The column under the pointer is the one "Copy Value" copies.
    auto* item = new QTreeWidgetItem(&tree, QStringList{ "host", "10.0.0.1", "" });
    Q_EMIT tree.itemEntered(item, 1);
    EXPECT_EQ(value_column, 1);
}

TEST(TreeContextMenuTest, CopyValueTakesTheCurrentRowsCellAndSkipsEmptyOnes)
{
    QTreeWidget tree;
    tree.setColumnCount(3);
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    clipboard->setText("before");

    // No current row.
    copyValue(&tree, 1);
    EXPECT_EQ(clipboard->text(), "before");

    auto* item = new QTreeWidgetItem(&tree, QStringList{ "host", "10.0.0.1", "" });
    tree.setCurrentItem(item);
    copyValue(&tree, 2);
    EXPECT_EQ(clipboard->text(), "before");
    copyValue(&tree, 1);
    EXPECT_EQ(clipboard->text(), "10.0.0.1");
}

} // namespace
} // namespace client
