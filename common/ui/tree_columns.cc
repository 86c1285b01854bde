#include "common/ui/tree_columns.h"

#include "common/ui/window_place.h"

#include <QHeaderView>
#include <QScreen>
#include <QTreeView>

#include <algorithm>

namespace common {

namespace {

int neededWidth(QTreeView* tree, int column)
{
    return std::max(tree->header()->sectionSizeHint(column),
                    static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(column));
}

} // namespace

void widenColumnsToContents(QTreeView* tree, int first_column)
{
    QHeaderView* header = tree->header();
    const int count = header->count();
    for (int column = first_column; column < count; ++column)
    {
        if (header->isSectionHidden(column))
            continue;
        if (header->stretchLastSection() && header->visualIndex(column) == count - 1)
            continue;
        const int needed = neededWidth(tree, column);
        if (header->sectionSize(column) < needed)
            header->resizeSection(column, needed);
    }
}

void widenWindowToLastColumn(QTreeView* tree)
{
    QHeaderView* header = tree->header();
    int last = -1;
    for (int visual = header->count() - 1; visual >= 0 && last < 0; --visual)
    {
        if (!header->isSectionHidden(header->logicalIndex(visual)))
            last = header->logicalIndex(visual);
    }
    if (last < 0 || !header->stretchLastSection())
        return;
    const int lack = neededWidth(tree, last) - header->sectionSize(last);
    QWidget* window = tree->window();
    QScreen* screen = window->screen();
    if (lack <= 0 || !screen)
        return;
    const QRect area = screen->availableGeometry();
    const QMargins frame = windowFrame(window);
    const int width = std::min(window->width() + lack, area.width() - frame.left() - frame.right());
    if (width <= window->width())
        return;
    const QPoint centre = window->frameGeometry().center();
    window->resize(width, window->height());
    window->move(placedInside(area, window->frameGeometry().size(), centre));
}

} // namespace common
