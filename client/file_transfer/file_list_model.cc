#include "client/file_transfer/file_list_model.h"

#include "client/byte_units.h"
#include "common/file_name.h"
#include "common/ui/icons.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <numeric>
#include <vector>

namespace client {

namespace {

constexpr int kStockFolder = 3;

// Sorts |items| by |less| and returns, for each old position, its new position.
template <typename T, typename Less>
std::vector<int> sortWithMapping(QList<T>& items, Less less)
{
    std::vector<int> order(static_cast<size_t>(items.size()));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return less(items[a], items[b]); });

    QList<T> sorted;
    sorted.reserve(items.size());
    std::vector<int> new_position(order.size());
    for (size_t i = 0; i < order.size(); ++i)
    {
        sorted.append(std::move(items[order[i]]));
        new_position[static_cast<size_t>(order[i])] = static_cast<int>(i);
    }
    items = std::move(sorted);
    return new_position;
}

template <typename Key>
bool keyLess(const Key& a, const Key& b, Qt::SortOrder order)
{
    return order == Qt::AscendingOrder ? a < b : b < a;
}

} // namespace

FileListModel::FileListModel(QObject* parent)
    : QAbstractItemModel(parent),
      folder_icon_(common::stockIcon(kStockFolder)),
      folder_type_(tr("Folder"))
{
}

FileListModel::~FileListModel() = default;

void FileListModel::setSortState(int column, Qt::SortOrder order)
{
    sort_column_ = column;
    sort_order_ = order;
}

void FileListModel::setFileList(const proto::file_transfer::List& file_list)
{
    clear();
    if (file_list.item_size() == 0)
        return;

    beginInsertRows(QModelIndex(), 0, file_list.item_size() - 1);
    for (const auto& item : file_list.item())
    {
        const QString name = QString::fromStdString(item.name());
        const bool valid = common::isValidPathComponent(name);
        const int64_t modified = item.modification_time() >= kMinTime && item.modification_time() <= kMaxTime
                                     ? item.modification_time()
                                     : kUnknownTime;
        if (item.is_directory())
        {
            folders_.append(Folder{ name, modified, valid });
            continue;
        }
        File file;
        file.size = static_cast<uint64_t>(item.size()) <= kMaxSize ? static_cast<int64_t>(item.size()) : kUnknown;
        file.modified = modified;
        file.name = name;
        file.valid = valid;
        auto [icon, type] = common::fileTypeInfo(name);
        file.icon = std::move(icon);
        file.type = std::move(type);
        files_.append(std::move(file));
    }
    sortItems(sort_column_, sort_order_);
    endInsertRows();
}

void FileListModel::clear()
{
    const int count = rowCount();
    if (count == 0)
        return;
    beginRemoveRows(QModelIndex(), 0, count - 1);
    folders_.clear();
    files_.clear();
    endRemoveRows();
}

QModelIndex FileListModel::createFolder()
{
    if (!folders_.isEmpty() && folders_.last().name.isEmpty())
        return QModelIndex();

    const int row = static_cast<int>(folders_.size());
    beginInsertRows(QModelIndex(), row, row);
    folders_.append(Folder{ QString(), 0 });
    endInsertRows();
    return index(row, COLUMN_NAME);
}

bool FileListModel::isValidRow(int row) const
{
    return row >= 0 && row < rowCount();
}

bool FileListModel::isFolder(const QModelIndex& index) const
{
    return index.isValid() && index.row() >= 0 && index.row() < folders_.size();
}

bool FileListModel::isValidName(const QModelIndex& index) const
{
    if (!index.isValid() || !isValidRow(index.row()))
        return false;
    if (isFolder(index))
        return folders_[index.row()].valid;
    return files_[index.row() - folders_.size()].valid;
}

QString FileListModel::nameAt(const QModelIndex& index) const
{
    if (!index.isValid() || !isValidRow(index.row()))
        return QString();
    if (isFolder(index))
        return folders_[index.row()].name;
    return files_[index.row() - folders_.size()].name;
}

int64_t FileListModel::sizeAt(const QModelIndex& index) const
{
    if (!index.isValid() || !isValidRow(index.row()) || isFolder(index))
        return 0;
    return std::max<int64_t>(files_[index.row() - folders_.size()].size, 0);
}

// static
QString FileListModel::sizeToString(int64_t size)
{
    if (size < 0)
        return tr("Unknown");
    return sizeText(size);
}

// static
QString FileListModel::timeToString(int64_t time)
{
    if (time < kMinTime || time > kMaxTime)
        return tr("Unknown");
    return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(time).toLocalTime(),
                                      QLocale::ShortFormat);
}

QModelIndex FileListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || !isValidRow(row) || column < 0 || column >= COLUMN_COUNT)
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex FileListModel::parent(const QModelIndex& /* child */) const
{
    return QModelIndex();
}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return static_cast<int>(folders_.size() + files_.size());
}

int FileListModel::columnCount(const QModelIndex& /* parent */) const
{
    return COLUMN_COUNT;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !isValidRow(index.row()))
        return QVariant();

    const int column = index.column();
    if (column == COLUMN_NAME && role == Qt::ToolTipRole)
    {
        const QString visible = common::visibleFileName(nameAt(index));
        return isValidName(index) ? visible : tr("%1 (invalid name)").arg(visible);
    }
    if (column == COLUMN_TYPE && role == Qt::DisplayRole && !isValidName(index))
        return tr("Invalid name");

    if (isFolder(index))
    {
        const Folder& folder = folders_[index.row()];
        if (role == Qt::DecorationRole)
            return column == COLUMN_NAME ? QVariant(folder_icon_) : QVariant();
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return QVariant();
        switch (column)
        {
            case COLUMN_NAME:
                return role == Qt::EditRole ? folder.name : common::visibleFileName(folder.name);
            case COLUMN_TYPE:
                return folder_type_;
            case COLUMN_MODIFIED:
                return timeToString(folder.modified);
            default:
                return QVariant();
        }
    }

    const File& file = files_[index.row() - folders_.size()];
    if (role == Qt::DecorationRole)
        return column == COLUMN_NAME ? QVariant(file.icon) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    switch (column)
    {
        case COLUMN_NAME:
            return role == Qt::EditRole ? file.name : common::visibleFileName(file.name);
        case COLUMN_SIZE:
            return sizeToString(file.size);
        case COLUMN_TYPE:
            return file.type;
        case COLUMN_MODIFIED:
            return timeToString(file.modified);
        default:
            return QVariant();
    }
}

bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.column() != COLUMN_NAME ||
        !isValidRow(index.row()))
    {
        return false;
    }

    const QString old_name = nameAt(index);
    const QString new_name = value.toString();
    if (!old_name.isEmpty())
    {
        // The row keeps its name until the panel lists the folder again.
        Q_EMIT sig_nameChangeRequest(old_name, new_name);
        return true;
    }

    const int row = index.row();
    beginRemoveRows(QModelIndex(), row, row);
    folders_.removeAt(row);
    endRemoveRows();
    Q_EMIT sig_createFolderRequest(new_name);
    return true;
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section)
    {
        case COLUMN_NAME:
            return tr("Name");
        case COLUMN_SIZE:
            return tr("Size");
        case COLUMN_TYPE:
            return tr("Type");
        case COLUMN_MODIFIED:
            return tr("Modified");
        default:
            return QVariant();
    }
}

QStringList FileListModel::mimeTypes() const
{
    return { mime_type_ };
}

QMimeData* FileListModel::mimeData(const QModelIndexList& indexes) const
{
    QList<FileTransfer::Item> items;
    for (const QModelIndex& index : indexes)
    {
        if (index.column() != COLUMN_NAME || !isValidRow(index.row()))
            continue;
        items.append(FileTransfer::Item(nameAt(index), isFolder(index), sizeAt(index)));
    }
    if (items.isEmpty())
        return nullptr;
    return new FileMimeData(this, mime_type_, items);
}

bool FileListModel::canDropMimeData(const QMimeData* data, Qt::DropAction /* action */,
                                    int /* row */, int /* column */,
                                    const QModelIndex& /* parent */) const
{
    if (!data || mime_type_.isEmpty() || !data->hasFormat(mime_type_))
        return false;
    const auto* file_data = dynamic_cast<const FileMimeData*>(data);
    if (!file_data)
        return false;
    const FileListModel* source = file_data->source();
    return source && source != this && file_data->mimeType() == mime_type_;
}

bool FileListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row,
                                 int column, const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;

    QString folder_name;
    if (parent.isValid() && isFolder(parent))
    {
        if (!isValidName(parent))
            return false;
        folder_name = nameAt(parent);
    }

    const auto* file_data = static_cast<const FileMimeData*>(data);
    Q_EMIT sig_fileListDropped(folder_name, file_data->fileList());
    return true;
}

Qt::DropActions FileListModel::supportedDropActions() const
{
    return Qt::CopyAction;
}

Qt::DropActions FileListModel::supportedDragActions() const
{
    return Qt::CopyAction;
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    // Shown, greyed, and nothing more.
    if (!isValidName(index))
        return Qt::ItemNeverHasChildren;

    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled |
                           Qt::ItemNeverHasChildren;
    if (index.column() == COLUMN_NAME)
    {
        // A name with characters that do not show is not edited in place: the editor would
        // show it as something else.
        const QString name = nameAt(index);
        if (common::visibleFileName(name) == name)
            result |= Qt::ItemIsEditable;
        if (isFolder(index))
            result |= Qt::ItemIsDropEnabled;
    }
    else
    {
        result |= Qt::ItemIsDropEnabled;
    }
    return result;
}

void FileListModel::sort(int column, Qt::SortOrder order)
{
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);

    const QModelIndexList old_indexes = persistentIndexList();
    const int folder_count = static_cast<int>(folders_.size());

    std::vector<int> folder_map;
    std::vector<int> file_map;
    sortItems(column, order, &folder_map, &file_map);

    QModelIndexList new_indexes;
    new_indexes.reserve(old_indexes.size());
    for (const QModelIndex& old_index : old_indexes)
    {
        const int old_row = old_index.row();
        int new_row = old_row;
        if (old_row < folder_count)
        {
            if (!folder_map.empty())
                new_row = folder_map[static_cast<size_t>(old_row)];
        }
        else if (!file_map.empty())
        {
            new_row = folder_count + file_map[static_cast<size_t>(old_row - folder_count)];
        }
        new_indexes.append(index(new_row, old_index.column()));
    }
    changePersistentIndexList(old_indexes, new_indexes);

    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void FileListModel::sortItems(int column, Qt::SortOrder order, std::vector<int>* folder_map,
                              std::vector<int>* file_map)
{
    sort_column_ = column;
    sort_order_ = order;

    std::vector<int> unused_folders;
    std::vector<int> unused_files;
    std::vector<int>& folders_moved = folder_map ? *folder_map : unused_folders;
    std::vector<int>& files_moved = file_map ? *file_map : unused_files;

    switch (column)
    {
        case COLUMN_NAME:
            folders_moved = sortWithMapping(folders_, [order](const Folder& a, const Folder& b) {
                return keyLess(a.name.toLower(), b.name.toLower(), order);
            });
            files_moved = sortWithMapping(files_, [order](const File& a, const File& b) {
                return keyLess(a.name.toLower(), b.name.toLower(), order);
            });
            break;

        case COLUMN_SIZE:
            files_moved = sortWithMapping(files_, [order](const File& a, const File& b) {
                return keyLess(a.size, b.size, order);
            });
            break;

        case COLUMN_TYPE:
            files_moved = sortWithMapping(files_, [order](const File& a, const File& b) {
                return keyLess(a.type, b.type, order);
            });
            break;

        case COLUMN_MODIFIED:
            folders_moved = sortWithMapping(folders_, [order](const Folder& a, const Folder& b) {
                return keyLess(a.modified, b.modified, order);
            });
            files_moved = sortWithMapping(files_, [order](const File& a, const File& b) {
                return keyLess(a.modified, b.modified, order);
            });
            break;

        default:
            break;
    }
}

FileMimeData::FileMimeData(const FileListModel* source, const QString& mime_type,
                           const QList<FileTransfer::Item>& file_list)
    : source_(source),
      mime_type_(mime_type),
      file_list_(file_list)
{
    setData(mime_type_, QByteArray());
}

FileMimeData::~FileMimeData() = default;

} // namespace client
