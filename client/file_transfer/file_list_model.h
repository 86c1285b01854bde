// The rows of one file panel's list: the contents of one folder, folders first and files after
// them, in four columns (Name, Size, Type, Modified). Edits become rename and create-folder
// requests, and drags carry the selected items to the other panel of the same window as
// FileMimeData. The model never touches the file system: every change leaves it as a signal,
// and the next listing replaces all rows.
//
// Names are shown as they are (common::visibleFileName); a name that cannot be one entry of
// a folder (with "/" or NUL, "." or "..") is shown greyed as invalid and can be neither opened,
// selected, copied, renamed nor dropped on. Sizes and times from the peer outside what a file
// can have show as unknown.
//
// Sorting announces a layout change and moves the persistent indexes with their rows, so a
// selection stays on the same items (Delete and Send act on what the user picked). GUI thread.

#ifndef CLIENT_FILE_TRANSFER_FILE_LIST_MODEL_H
#define CLIENT_FILE_TRANSFER_FILE_LIST_MODEL_H

#include "client/file_transfer/file_transfer.h"
#include "proto/file_transfer.pb.h"

#include <QAbstractItemModel>
#include <QIcon>
#include <QList>
#include <QMimeData>
#include <QString>

#include <cstdint>
#include <vector>

namespace client {

class FileListModel final : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Column
    {
        COLUMN_NAME = 0,
        COLUMN_SIZE = 1,
        COLUMN_TYPE = 2,
        COLUMN_MODIFIED = 3,
        COLUMN_COUNT = 4
    };

    // A size or time the peer gave that no file can have.
    static constexpr int64_t kUnknown = -1;
    static constexpr int64_t kUnknownTime = INT64_MIN;
    // No file is larger (1 EiB); a size of 2^63 or more would read as negative.
    static constexpr uint64_t kMaxSize = uint64_t(1) << 60;
    // Times from 1601-01-01 to 9999-12-31, in seconds since 1970-01-01 UTC.
    static constexpr int64_t kMinTime = -11644473600LL;
    static constexpr int64_t kMaxTime = 253402300799LL;

    struct Folder
    {
        QString name;
        int64_t modified = 0; // Seconds since 1970-01-01 UTC, or kUnknownTime.
        bool valid = true;    // The name is one entry of a folder.
    };

    struct File
    {
        int64_t size = 0;     // Bytes, or kUnknown.
        int64_t modified = 0; // Seconds since 1970-01-01 UTC, or kUnknownTime.
        QIcon icon;
        QString name;
        QString type;
        bool valid = true;
    };

    explicit FileListModel(QObject* parent = nullptr);
    ~FileListModel() final;

    void setMimeType(const QString& mime_type) { mime_type_ = mime_type; }
    QString mimeType() const { return mime_type_; }

    // Stores the sort column and order without reordering.
    void setSortState(int column, Qt::SortOrder order);
    int sortColumn() const { return sort_column_; }
    Qt::SortOrder sortOrder() const { return sort_order_; }

    // Replaces all rows (one removal, one insertion) and sorts them.
    void setFileList(const proto::file_transfer::List& file_list);
    void clear();
    // Adds an empty-named folder row after the last folder and returns it; the invalid index
    // when the last folder already is such a row.
    QModelIndex createFolder();

    bool isFolder(const QModelIndex& index) const;
    // Whether the row's name can be opened, copied or used as a target.
    bool isValidName(const QModelIndex& index) const;
    QString nameAt(const QModelIndex& index) const;
    // Bytes; 0 for a folder row and for an unknown size.
    int64_t sizeAt(const QModelIndex& index) const;

    // "Unknown" for a negative size.
    static QString sizeToString(int64_t size);
    // "Unknown" for kUnknownTime.
    static QString timeToString(int64_t time);

    // QAbstractItemModel implementation.
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const final;
    QModelIndex parent(const QModelIndex& child) const final;
    int rowCount(const QModelIndex& parent = QModelIndex()) const final;
    int columnCount(const QModelIndex& parent = QModelIndex()) const final;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const final;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) final;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const final;
    QStringList mimeTypes() const final;
    QMimeData* mimeData(const QModelIndexList& indexes) const final;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const final;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) final;
    Qt::DropActions supportedDropActions() const final;
    Qt::DropActions supportedDragActions() const final;
    Qt::ItemFlags flags(const QModelIndex& index) const final;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) final;

Q_SIGNALS:
    void sig_nameChangeRequest(const QString& old_name, const QString& new_name);
    void sig_createFolderRequest(const QString& name);
    void sig_fileListDropped(const QString& folder_name,
                             const QList<client::FileTransfer::Item>& files);

private:
    // Reorders the rows by |column|; the maps, when given, receive each old folder and file
    // position's new position (left empty for a list that keeps its order).
    void sortItems(int column, Qt::SortOrder order, std::vector<int>* folder_map = nullptr,
                   std::vector<int>* file_map = nullptr);
    bool isValidRow(int row) const;

    QList<Folder> folders_;
    QList<File> files_;
    QIcon folder_icon_;
    QString folder_type_;
    Qt::SortOrder sort_order_ = Qt::AscendingOrder;
    int sort_column_ = 0;
    QString mime_type_;

    Q_DISABLE_COPY_MOVE(FileListModel)
};

// The payload of a drag between the two panels of one window. The items travel only inside
// this object (its format carries an empty byte array), so drops work only in this process.
class FileMimeData final : public QMimeData
{
public:
    FileMimeData(const FileListModel* source, const QString& mime_type,
                 const QList<FileTransfer::Item>& file_list);
    ~FileMimeData() final;

    // The model that made the drag; not owned, may be gone when the drag ends elsewhere.
    const FileListModel* source() const { return source_; }
    QString mimeType() const { return mime_type_; }
    const QList<FileTransfer::Item>& fileList() const { return file_list_; }

private:
    const FileListModel* source_;
    QString mime_type_;
    QList<FileTransfer::Item> file_list_;
};

} // namespace client

#endif // CLIENT_FILE_TRANSFER_FILE_LIST_MODEL_H
