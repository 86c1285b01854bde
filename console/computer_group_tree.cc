#include "console/computer_group_tree.h"

#include "console/computer_group_item.h"
#include "console/computer_item.h"
#include "console/computer_tree.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMouseEvent>
#include <QUuid>

namespace console {

namespace {

bool isInSubtree(const QTreeWidgetItem* root, const QTreeWidgetItem* candidate)
{
    for (int i = 0; i < root->childCount(); ++i)
    {
        const QTreeWidgetItem* child = root->child(i);
        if (child == candidate || isInSubtree(child, candidate))
            return true;
    }
    return false;
}

} // namespace

ComputerGroupMimeData::ComputerGroupMimeData(ComputerGroupItem* item, const QString& mime_type)
    : item_(item)
{
    setData(mime_type, QByteArray());
}

ComputerGroupTree::ComputerGroupTree(QWidget* parent)
    : QTreeWidget(parent),
      group_mime_type_(QStringLiteral("application/") + QUuid::createUuid().toString())
{
}

ComputerGroupTree::~ComputerGroupTree() = default;

bool ComputerGroupTree::isAllowedDropTarget(ComputerGroupItem* target, ComputerGroupItem* item) const
{
    if (!target || !item)
        return false;
    if (target == invisibleRootItem() || target == item)
        return false;
    return !isInSubtree(item, target);
}

bool ComputerGroupTree::moveGroup(ComputerGroupItem* item, ComputerGroupItem* target)
{
    if (!isAllowedDropTarget(target, item))
        return false;
    ComputerGroupItem* parent_item = item->parentGroupItem();
    if (!parent_item)
        return false;

    auto* siblings = parent_item->computerGroup()->mutable_computer_group();
    int index = -1;
    for (int i = 0; i < siblings->size(); ++i)
    {
        if (siblings->Mutable(i) == item->computerGroup())
        {
            index = i;
            break;
        }
    }
    if (index < 0)
        return false;

    auto* moved = new proto::address_book::ComputerGroup();
    moved->Swap(siblings->Mutable(index));
    siblings->DeleteSubrange(index, 1);

    parent_item->removeChild(item);
    delete item;

    QTreeWidgetItem* new_item = target->addChildComputerGroup(moved);
    target->setExpanded(true);
    setCurrentItem(new_item);
    Q_EMIT sig_itemDropped();
    return true;
}

bool ComputerGroupTree::moveComputer(ComputerItem* item, ComputerGroupItem* target)
{
    if (!item || !target)
        return false;
    ComputerGroupItem* source = item->parentComputerGroupItem();
    if (!source || source == target)
        return false;

    auto* computers = source->computerGroup()->mutable_computer();
    int index = -1;
    for (int i = 0; i < computers->size(); ++i)
    {
        if (computers->Mutable(i) == item->computer())
        {
            index = i;
            break;
        }
    }
    if (index < 0)
        return false;

    setCurrentItem(source);
    auto* moved = new proto::address_book::Computer();
    moved->Swap(computers->Mutable(index));
    computers->DeleteSubrange(index, 1);
    target->addChildComputer(moved);
    Q_EMIT sig_itemDropped();
    return true;
}

void ComputerGroupTree::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        start_pos_ = event->position().toPoint();
    QTreeWidget::mousePressEvent(event);
}

void ComputerGroupTree::mouseMoveEvent(QMouseEvent* event)
{
    if ((event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - start_pos_).manhattanLength() > QApplication::startDragDistance())
    {
        auto* item = dynamic_cast<ComputerGroupItem*>(itemAt(start_pos_));
        if (!item)
            return;
        runDrag(item, Qt::MoveAction, Qt::MoveAction);
        return;
    }
    QTreeWidget::mouseMoveEvent(event);
}

void ComputerGroupTree::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (data->hasFormat(group_mime_type_) ||
        (!computer_mime_type_.isEmpty() && data->hasFormat(computer_mime_type_)))
    {
        event->acceptProposedAction();
    }
    dragging_ = true;
}

void ComputerGroupTree::dragMoveEvent(QDragMoveEvent* event)
{
    event->ignore();
    const QMimeData* data = event->mimeData();
    auto* target = dynamic_cast<ComputerGroupItem*>(itemAt(event->position().toPoint()));

    if (data->hasFormat(group_mime_type_))
    {
        auto* item = dynamic_cast<ComputerGroupItem*>(itemAt(start_pos_));
        if (isAllowedDropTarget(target, item))
        {
            clearSelection();
            target->setSelected(true);
            event->acceptProposedAction();
        }
    }
    else if (!computer_mime_type_.isEmpty() && data->hasFormat(computer_mime_type_))
    {
        const auto* computer_data = qobject_cast<const ComputerMimeData*>(data);
        if (target && computer_data && computer_data->computerItem() &&
            computer_data->computerItem()->parentComputerGroupItem() != target)
        {
            clearSelection();
            target->setSelected(true);
            event->acceptProposedAction();
        }
    }
}

void ComputerGroupTree::dragLeaveEvent(QDragLeaveEvent* event)
{
    dragging_ = false;
    QTreeWidget::dragLeaveEvent(event);
}

void ComputerGroupTree::dropEvent(QDropEvent* event)
{
    auto* target = dynamic_cast<ComputerGroupItem*>(itemAt(event->position().toPoint()));
    const QMimeData* data = event->mimeData();
    if (const auto* group_data = qobject_cast<const ComputerGroupMimeData*>(data))
        moveGroup(group_data->computerGroupItem(), target);
    else if (const auto* computer_data = qobject_cast<const ComputerMimeData*>(data))
        moveComputer(computer_data->computerItem(), target);
    dragging_ = false;
}

void ComputerGroupTree::startDrag(Qt::DropActions supported_actions)
{
    auto* item = dynamic_cast<ComputerGroupItem*>(itemAt(start_pos_));
    if (item)
        runDrag(item, supported_actions, Qt::IgnoreAction);
}

void ComputerGroupTree::runDrag(ComputerGroupItem* item, Qt::DropActions actions,
                                Qt::DropAction default_action)
{
    auto* drag = new ComputerGroupDrag(this);
    drag->setMimeData(new ComputerGroupMimeData(item, group_mime_type_));
    drag->setPixmap(item->icon(0).pixmap(item->icon(0).actualSize(QSize(16, 16))));
    drag->exec(actions, default_action);
}

} // namespace console
