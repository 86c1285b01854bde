#include "common/tree_columns.h"

#include <QHeaderView>
#include <QTreeView>

#include <algorithm>

namespace common {

void widenColumnsToContents(QTreeView* tree)
{
    QHeaderView* header = tree->header();
    const int count = header->count();
    for (int column = 0; column < count; ++column)
    {
        if (header->isSectionHidden(column))
            continue;
        if (header->stretchLastSection() && header->visualIndex(column) == count - 1)
            continue;
        const int needed = std::max(header->sectionSizeHint(column), static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(column));
        if (header->sectionSize(column) < needed)
            header->resizeSection(column, needed);
    }
}

} // namespace common
