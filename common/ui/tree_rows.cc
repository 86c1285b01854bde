#include "common/ui/tree_rows.h"

#include <QScrollBar>
#include <QTreeWidget>

#include <unordered_set>

namespace common {

void deleteTopLevelItems(QTreeWidget* tree, const std::vector<QTreeWidgetItem*>& items)
{
    // Below this, deleting the rows one by one costs less than rebuilding the top level.
    constexpr size_t kMaxSingleRemovals = 64;
    if (items.size() <= kMaxSingleRemovals)
    {
        for (QTreeWidgetItem* item : items)
            delete item;
        return;
    }

    QTreeWidgetItem* current = tree->currentItem();
    const int scroll = tree->verticalScrollBar()->value();
    const std::unordered_set<QTreeWidgetItem*> gone(items.begin(), items.end());
    QList<QTreeWidgetItem*> kept;
    for (QTreeWidgetItem* item : tree->invisibleRootItem()->takeChildren())
    {
        if (gone.contains(item))
        {
            if (item == current)
                current = nullptr;
            delete item;
        }
        else
        {
            kept.append(item);
        }
    }
    tree->addTopLevelItems(kept);
    if (current)
        tree->setCurrentItem(current);
    tree->verticalScrollBar()->setValue(scroll);
}

} // namespace common
