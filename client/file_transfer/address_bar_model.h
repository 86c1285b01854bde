// The model of a file panel's address bar: the current folder (while it is neither the computer
// level nor a drive path), the computer item, and below it the drives, home folder and desktop
// folder of the panel's computer. It keeps the current and the previous path; every path it
// keeps is normalised (forward slashes, a closing "/") or is the computer path ":computer".
// The panel's list also shows the computer item's children (the drive view). GUI thread.

#ifndef CLIENT_FILE_TRANSFER_ADDRESS_BAR_MODEL_H
#define CLIENT_FILE_TRANSFER_ADDRESS_BAR_MODEL_H

#include "proto/file_transfer.pb.h"

#include <QAbstractItemModel>
#include <QIcon>
#include <QList>
#include <QString>

namespace client {

class AddressBarModel final : public QAbstractItemModel
{
    Q_OBJECT

public:
    explicit AddressBarModel(QObject* parent = nullptr);
    ~AddressBarModel() final;

    // Longest path, after normalisation, that setCurrentPath() takes.
    static constexpr int kMaxPathLength = 260;

    void setDriveList(const proto::file_transfer::DriveList& drive_list);
    // Makes |path| current and returns its entry; an invalid index (after
    // sig_invalidPathEntered) when the path is refused, leaving the current path unchanged.
    QModelIndex setCurrentPath(const QString& path);
    QString currentPath() const { return current_path_; }
    QString previousPath() const { return previous_path_; }

    static const QString& computerPath();
    // Backslashes become "/" and a closing "/" is added; an empty path stays empty.
    static QString normalizePath(const QString& path);

    // |path| equals one of the drive paths, ignoring letter case.
    bool isDrivePath(const QString& path) const;
    QModelIndex computerIndex() const;
    QModelIndex currentFolderIndex() const;

    // QAbstractItemModel implementation.
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const final;
    QModelIndex parent(const QModelIndex& child) const final;
    int rowCount(const QModelIndex& parent = QModelIndex()) const final;
    int columnCount(const QModelIndex& parent = QModelIndex()) const final;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const final;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) final;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const final;
    bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) final;
    Qt::ItemFlags flags(const QModelIndex& index) const final;

Q_SIGNALS:
    void sig_pathIndexChanged(const QModelIndex& index);
    void sig_invalidPathEntered();

private:
    struct DriveItem
    {
        int type = 0;
        QIcon icon;
        QString name;
        QString path;
    };

    bool isComputerOrDrive() const;
    static QString typeToString(int type);
    static QIcon typeToIcon(int type);

    QString current_path_;
    QString previous_path_;
    QList<DriveItem> drives_;

    Q_DISABLE_COPY_MOVE(AddressBarModel)
};

} // namespace client

#endif // CLIENT_FILE_TRANSFER_ADDRESS_BAR_MODEL_H
