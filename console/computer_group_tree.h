// The group tree of the address-book tab. Groups are dragged onto other groups outside their
// own subtree; computers from the computer tree are dragged onto any group but their own. The
// moves change the book's messages and emit sig_itemDropped. GUI thread only.

#ifndef CONSOLE_COMPUTER_GROUP_TREE_H
#define CONSOLE_COMPUTER_GROUP_TREE_H

#include <QDrag>
#include <QMimeData>
#include <QPoint>
#include <QTreeWidget>

namespace console {

class ComputerGroupItem;
class ComputerItem;

class ComputerGroupMimeData final : public QMimeData
{
    Q_OBJECT

public:
    ComputerGroupMimeData(ComputerGroupItem* item, const QString& mime_type);
    ComputerGroupItem* computerGroupItem() const { return item_; }

private:
    ComputerGroupItem* item_;
};

class ComputerGroupDrag final : public QDrag
{
    Q_OBJECT

public:
    using QDrag::QDrag;
};

class ComputerGroupTree final : public QTreeWidget
{
    Q_OBJECT

public:
    explicit ComputerGroupTree(QWidget* parent = nullptr);
    ~ComputerGroupTree() final;

    void setComputerMimeType(const QString& mime_type) { computer_mime_type_ = mime_type; }
    QString groupMimeType() const { return group_mime_type_; }
    bool isDragging() const { return dragging_; }

    // False for a null argument, the invisible root, the item itself or a row in its subtree.
    bool isAllowedDropTarget(ComputerGroupItem* target, ComputerGroupItem* item) const;

    // The moves that a drop performs; false (and nothing changed) when a rule refuses them.
    bool moveGroup(ComputerGroupItem* item, ComputerGroupItem* target);
    bool moveComputer(ComputerItem* item, ComputerGroupItem* target);

Q_SIGNALS:
    void sig_itemDropped();

protected:
    void mousePressEvent(QMouseEvent* event) final;
    void mouseMoveEvent(QMouseEvent* event) final;
    void dragEnterEvent(QDragEnterEvent* event) final;
    void dragMoveEvent(QDragMoveEvent* event) final;
    void dragLeaveEvent(QDragLeaveEvent* event) final;
    void dropEvent(QDropEvent* event) final;
    void startDrag(Qt::DropActions supported_actions) final;

private:
    void runDrag(ComputerGroupItem* item, Qt::DropActions actions, Qt::DropAction default_action);

    QString computer_mime_type_;
    const QString group_mime_type_;
    QPoint start_pos_;
    bool dragging_ = false;
};

} // namespace console

#endif // CONSOLE_COMPUTER_GROUP_TREE_H
