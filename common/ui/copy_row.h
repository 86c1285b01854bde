// The "Copy Row" text of a tree row, put on the system clipboard. Rows of up to two columns
// read "name: value"; longer rows are their non-empty cells joined by single blanks. A row with
// no text leaves the clipboard alone. GUI thread.

#ifndef COMMON_UI_COPY_ROW_H
#define COMMON_UI_COPY_ROW_H

#include <QString>

class QTreeWidgetItem;

namespace common {

// The text copyRowToClipboard() puts on the clipboard; empty for a null item.
QString rowText(const QTreeWidgetItem* item);

// Does nothing for a null item.
void copyRowToClipboard(const QTreeWidgetItem* item);

} // namespace common

#endif // COMMON_UI_COPY_ROW_H
