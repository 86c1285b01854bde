// The computer list of the address-book tab. Rows can be dragged out (onto group rows of the
// group tree) but nothing can be dropped here. The header offers a menu to show and hide
// columns other than the name. GUI thread only.

#ifndef CONSOLE_COMPUTER_TREE_H
#define CONSOLE_COMPUTER_TREE_H

#include <QAction>
#include <QDrag>
#include <QMimeData>
#include <QPoint>
#include <QTreeWidget>

namespace console {

class ComputerItem;

class ComputerMimeData final : public QMimeData
{
    Q_OBJECT

public:
    ComputerMimeData(ComputerItem* item, const QString& mime_type);
    ComputerItem* computerItem() const { return item_; }

private:
    ComputerItem* item_;
};

class ComputerDrag final : public QDrag
{
    Q_OBJECT

public:
    using QDrag::QDrag;
};

class ColumnAction final : public QAction
{
    Q_OBJECT

public:
    ColumnAction(const QString& text, int index, QObject* parent);
    int columnIndex() const { return index_; }

private:
    const int index_;
};

class ComputerTree final : public QTreeWidget
{
    Q_OBJECT

public:
    explicit ComputerTree(QWidget* parent = nullptr);
    ~ComputerTree() final;

    // "application/{uuid}", unique to this tree.
    QString mimeType() const { return mime_type_; }

public Q_SLOTS:
    void onHeaderContextMenu(const QPoint& pos);

protected:
    void mousePressEvent(QMouseEvent* event) final;
    void mouseMoveEvent(QMouseEvent* event) final;
    void dragMoveEvent(QDragMoveEvent* event) final;
    void startDrag(Qt::DropActions supported_actions) final;

private:
    void runDrag(ComputerItem* item, Qt::DropActions actions, Qt::DropAction default_action);

    QPoint start_pos_;
    const QString mime_type_;
};

} // namespace console

#endif // CONSOLE_COMPUTER_TREE_H
