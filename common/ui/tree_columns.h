// Column widths that show what a tree holds: windows call this after filling a tree so that no
// header word or value is cut at the window's first size. GUI thread.

#ifndef COMMON_UI_TREE_COLUMNS_H
#define COMMON_UI_TREE_COLUMNS_H

class QTreeView;

namespace common {

// Widens every visible column of |tree| from |first_column| on that is narrower than its header
// text or its widest value; wider columns (a width the person chose) stay as they are. The last
// column, which the header stretches, is left alone.
void widenColumnsToContents(QTreeView* tree, int first_column = 0);

// Grows the window of |tree| by what its stretched last column lacks for its header text or
// widest value, as far as the free area of the window's screen allows, and keeps the window
// inside that area: for a window whose last column holds long values (an operating system's
// name) at its first size.
void widenWindowToLastColumn(QTreeView* tree);

} // namespace common

#endif // COMMON_UI_TREE_COLUMNS_H
