// The list of a file panel: a tree view that shows either its own FileListModel (the file
// view: four columns, folders first) or the address bar's model rooted at the computer item
// (the drive view). Each view keeps its own header layout. The file view starts sorted by name
// in ascending order, and the header's arrow points up for an ascending order, down for a
// descending one, as a user reads it. The name column grows to show the names listed (never
// past two thirds of the list; a user's wider column stays). F2 renames the one selected row;
// a right-button double click does nothing. GUI thread.

#ifndef CLIENT_FILE_TRANSFER_FILE_LIST_H
#define CLIENT_FILE_TRANSFER_FILE_LIST_H

#include "client/file_transfer/file_transfer.h"

#include <QByteArray>
#include <QTreeView>

class QDataStream;

namespace client {

class FileItemDelegate;
class FileListModel;

class FileList final : public QTreeView
{
    Q_OBJECT

public:
    explicit FileList(QWidget* parent = nullptr);
    ~FileList() final;

    FileListModel* fileModel() const { return model_; }
    FileItemDelegate* itemDelegateForNames() const { return delegate_; }
    bool isFileView() const;

    // Clears the selection and opens the name editor on a new folder row (at most one).
    void addFolder();
    void setMimeType(const QString& mime_type);

    // Swaps the shown model, keeping each view's header layout in its slot.
    void showFileView();
    void showDriveView(QAbstractItemModel* model, const QModelIndex& root);

    // Header layouts of both views (live state for the view shown).
    void saveState(QDataStream& stream) const;
    void restoreState(QDataStream& stream);

Q_SIGNALS:
    void sig_nameChangeRequest(const QString& old_name, const QString& new_name);
    void sig_createFolderRequest(const QString& name);
    void sig_fileListDropped(const QString& folder_name,
                             const QList<client::FileTransfer::Item>& files);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) final;
    void keyPressEvent(QKeyEvent* event) final;

private:
    void saveShownHeader();
    // Widens the first column to its content, within two thirds of the list's width.
    void fitNameColumn();

    FileListModel* model_;
    FileItemDelegate* delegate_;
    QByteArray drive_header_state_;
    QByteArray file_header_state_;

    Q_DISABLE_COPY_MOVE(FileList)
};

} // namespace client

#endif // CLIENT_FILE_TRANSFER_FILE_LIST_H
