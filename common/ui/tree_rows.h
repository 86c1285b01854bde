// Removing many rows of a tree at once: each QTreeWidgetItem deleted alone searches its parent
// for its place and makes the view react, so windows that merge a peer's list of thousands of
// rows remove the rows that went through this instead. GUI thread.

#ifndef COMMON_UI_TREE_ROWS_H
#define COMMON_UI_TREE_ROWS_H

#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

namespace common {

// Deletes |items|, top-level rows of |tree|, each at most once in the list. Many of them are
// removed in one rebuild of the top level that keeps the current row (when it stays) and the
// scroll position.
void deleteTopLevelItems(QTreeWidget* tree, const std::vector<QTreeWidgetItem*>& items);

} // namespace common

#endif // COMMON_UI_TREE_ROWS_H
