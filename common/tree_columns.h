// Column widths that show what a tree holds: windows call this after filling a tree so that no
// header word or value is cut at the window's first size. GUI thread.

#ifndef COMMON_TREE_COLUMNS_H
#define COMMON_TREE_COLUMNS_H

class QTreeView;

namespace common {

// Widens every visible column of |tree| that is narrower than its header text or its widest
// value; wider columns (a width the person chose) stay as they are. The last column, which
// the header stretches, is left alone.
void widenColumnsToContents(QTreeView* tree);

} // namespace common

#endif // COMMON_TREE_COLUMNS_H
