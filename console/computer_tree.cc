#include "console/computer_tree.h"

#include "console/computer_item.h"

#include <QApplication>
#include <QDragMoveEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QUuid>

namespace console {

ComputerMimeData::ComputerMimeData(ComputerItem* item, const QString& mime_type)
    : item_(item)
{
    setData(mime_type, QByteArray());
}

ColumnAction::ColumnAction(const QString& text, int index, QObject* parent)
    : QAction(text, parent),
      index_(index)
{
    setCheckable(true);
}

ComputerTree::ComputerTree(QWidget* parent)
    : QTreeWidget(parent),
      mime_type_(QStringLiteral("application/") + QUuid::createUuid().toString())
{
    header()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header(), &QHeaderView::customContextMenuRequested, this,
            &ComputerTree::onHeaderContextMenu);
}

ComputerTree::~ComputerTree() = default;

void ComputerTree::onHeaderContextMenu(const QPoint& pos)
{
    QMenu menu;
    QTreeWidgetItem* header_item = headerItem();
    for (int column = 1; column < header_item->columnCount(); ++column)
    {
        auto* action = new ColumnAction(header_item->text(column), column, &menu);
        action->setChecked(!isColumnHidden(column));
        menu.addAction(action);
    }
    auto* chosen = dynamic_cast<ColumnAction*>(menu.exec(header()->viewport()->mapToGlobal(pos)));
    if (!chosen)
        return;
    setColumnHidden(chosen->columnIndex(), !chosen->isChecked());
}

void ComputerTree::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        start_pos_ = event->position().toPoint();
    QTreeWidget::mousePressEvent(event);
}

void ComputerTree::mouseMoveEvent(QMouseEvent* event)
{
    if ((event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - start_pos_).manhattanLength() > QApplication::startDragDistance())
    {
        auto* item = dynamic_cast<ComputerItem*>(itemAt(start_pos_));
        if (!item)
            return;
        runDrag(item, Qt::MoveAction, Qt::MoveAction);
        return;
    }
    QTreeWidget::mouseMoveEvent(event);
}

void ComputerTree::dragMoveEvent(QDragMoveEvent* event)
{
    event->ignore();
}

void ComputerTree::startDrag(Qt::DropActions supported_actions)
{
    auto* item = dynamic_cast<ComputerItem*>(itemAt(start_pos_));
    if (item)
        runDrag(item, supported_actions, Qt::IgnoreAction);
}

void ComputerTree::runDrag(ComputerItem* item, Qt::DropActions actions, Qt::DropAction default_action)
{
    auto* drag = new ComputerDrag(this);
    drag->setMimeData(new ComputerMimeData(item, mime_type_));
    drag->setPixmap(item->icon(0).pixmap(item->icon(0).actualSize(QSize(16, 16))));
    drag->exec(actions, default_action);
}

} // namespace console
