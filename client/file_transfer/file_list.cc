#include "client/file_transfer/file_list.h"

#include "client/file_transfer/file_item_delegate.h"
#include "client/file_transfer/file_list_model.h"
#include "common/ui/tree_columns.h"

#include <QApplication>
#include <QDataStream>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>

namespace client {

namespace {

// Draws the drop indicator across the whole row instead of around one cell, and the header's
// sort arrow pointing up for an ascending order (the styles point it down).
class TreeViewProxyStyle final : public QProxyStyle
{
public:
    explicit TreeViewProxyStyle(QStyle* base_style)
        : QProxyStyle(base_style)
    {
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const final
    {
        if (element == PE_IndicatorItemViewItemDrop && !option->rect.isNull())
        {
            QStyleOption row_option(*option);
            if (widget)
            {
                row_option.rect.setLeft(0);
                row_option.rect.setRight(widget->width() - 4);
            }
            QProxyStyle::drawPrimitive(element, &row_option, painter, widget);
            return;
        }
        if (element == PE_IndicatorHeaderArrow)
        {
            if (const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option))
            {
                QStyleOptionHeader flipped(*header);
                if (header->sortIndicator == QStyleOptionHeader::SortDown)
                    flipped.sortIndicator = QStyleOptionHeader::SortUp;
                else if (header->sortIndicator == QStyleOptionHeader::SortUp)
                    flipped.sortIndicator = QStyleOptionHeader::SortDown;
                QProxyStyle::drawPrimitive(element, &flipped, painter, widget);
                return;
            }
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

} // namespace

FileList::FileList(QWidget* parent)
    : QTreeView(parent),
      model_(new FileListModel(this)),
      delegate_(new FileItemDelegate(this))
{
    setModel(model_);

    // The proxy must not take the application's style over: it wraps a style of its own that
    // names the same theme, and the list owns the proxy.
    auto* proxy = new TreeViewProxyStyle(QStyleFactory::create(QApplication::style()->name()));
    proxy->setParent(this);
    setStyle(proxy);
    header()->setStyle(proxy);
    header()->setSortIndicator(FileListModel::COLUMN_NAME, Qt::AscendingOrder);

    connect(delegate_, &QAbstractItemDelegate::closeEditor, delegate_,
            &FileItemDelegate::sig_editFinished);
    setItemDelegate(delegate_);

    connect(model_, &FileListModel::sig_nameChangeRequest, this,
            &FileList::sig_nameChangeRequest);
    connect(model_, &FileListModel::sig_createFolderRequest, this,
            &FileList::sig_createFolderRequest);
    connect(model_, &FileListModel::sig_fileListDropped, this, &FileList::sig_fileListDropped);
    connect(model_, &QAbstractItemModel::rowsInserted, this, &FileList::fitNameColumn);
}

FileList::~FileList()
{
    // Back to the application's style before the proxy, a child of the list, goes.
    header()->setStyle(nullptr);
    setStyle(nullptr);
}

void FileList::fitNameColumn()
{
    const int wanted = sizeHintForColumn(0);
    const int room = viewport()->width() * 2 / 3;
    const int width = room > 0 ? std::min(wanted, room) : wanted;
    if (columnWidth(0) < width)
        setColumnWidth(0, width);
    // Size, type and date are short: whole ("plain text document").
    common::widenColumnsToContents(this, 1);
}

bool FileList::isFileView() const
{
    return model() == model_;
}

void FileList::addFolder()
{
    selectionModel()->clearSelection();
    const QModelIndex index = model_->createFolder();
    if (!index.isValid())
        return;
    scrollTo(index);
    edit(index);
}

void FileList::setMimeType(const QString& mime_type)
{
    model_->setMimeType(mime_type);
}

void FileList::saveShownHeader()
{
    if (isFileView())
        file_header_state_ = header()->saveState();
    else
        drive_header_state_ = header()->saveState();
}

void FileList::showFileView()
{
    saveShownHeader();
    model_->clear();
    if (model() != model_)
    {
        setModel(model_);
        setRootIndex(QModelIndex());
    }
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSortingEnabled(true);
    header()->restoreState(file_header_state_);
}

void FileList::showDriveView(QAbstractItemModel* model, const QModelIndex& root)
{
    saveShownHeader();
    model_->clear();
    setModel(model);
    setRootIndex(root);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    header()->restoreState(drive_header_state_);
    fitNameColumn();
}

void FileList::saveState(QDataStream& stream) const
{
    const QByteArray live = header()->saveState();
    stream << (isFileView() ? drive_header_state_ : live)
           << (isFileView() ? live : file_header_state_);
}

void FileList::restoreState(QDataStream& stream)
{
    QByteArray drive_state;
    QByteArray file_state;
    stream >> drive_state >> file_state;
    if (stream.status() != QDataStream::Ok)
        return;
    drive_header_state_ = drive_state;
    file_header_state_ = file_state;
    header()->restoreState(isFileView() ? file_header_state_ : drive_header_state_);
}

void FileList::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton)
        return;
    QTreeView::mouseDoubleClickEvent(event);
}

void FileList::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F2)
    {
        const QModelIndexList rows = selectionModel()->selectedRows();
        if (rows.size() == 1)
        {
            edit(rows.front());
            event->ignore();
        }
    }
    QTreeView::keyPressEvent(event);
}

} // namespace client
