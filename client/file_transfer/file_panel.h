// One side of the file-transfer window: the drive list of one computer or the contents of one
// folder on it, with an address bar, a toolbar (Up, Refresh, New Folder, Delete, Send), the
// file list and a status line. The panel never talks to the session client: it emits requests
// without saying which computer they are for, the window adds the target and hands each reply
// back through the reply operations. A panel starts disabled; any reply enables it.
//
// Keys: Backspace goes up, Delete removes the selection, F4 opens the address bar, F5
// refreshes, F11 sends the selection. GUI thread.

#ifndef CLIENT_FILE_TRANSFER_FILE_PANEL_H
#define CLIENT_FILE_TRANSFER_FILE_PANEL_H

#include "client/file_transfer/file_remover.h"
#include "client/file_transfer/file_transfer.h"
#include "proto/file_transfer.pb.h"

#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QLabel;
class QToolBar;

namespace client {

class AddressBar;
class FileList;

class FilePanel final : public QWidget
{
    Q_OBJECT

public:
    explicit FilePanel(QWidget* parent = nullptr);
    ~FilePanel() final;

    // Replies to the panel's own requests.
    void onDriveList(proto::file_transfer::ErrorCode error_code,
                     const proto::file_transfer::DriveList& drive_list);
    void onFileList(proto::file_transfer::ErrorCode error_code,
                    const proto::file_transfer::List& file_list);
    void onCreateDirectory(proto::file_transfer::ErrorCode error_code);
    void onRename(proto::file_transfer::ErrorCode error_code);

    void setPanelName(const QString& name);
    void setMimeType(const QString& mime_type);
    // The other panel shows a folder, so a send has a target.
    void setTransferAllowed(bool allowed);
    // The address bar's current path: a normalised folder path or ":computer".
    QString currentPath() const;

    QByteArray saveState() const;
    void restoreState(const QByteArray& state);

    // For the window and tests.
    FileList* fileList() const { return list_; }
    AddressBar* addressBar() const { return address_bar_; }
    QLabel* statusLabel() const { return label_status_; }
    QAction* action(const QString& name) const;
    // The list's context menu as it would open now; null at the computer level.
    std::unique_ptr<QMenu> makeContextMenu();

    // Shows a panel warning; replaceable so that tests need no modal box.
    using ErrorHandler = std::function<void(QWidget* parent, const QString& message)>;
    static void setErrorHandlerForTesting(ErrorHandler handler);
    // Asks the delete question; replaceable for tests. Returns true on Yes.
    using QuestionHandler = std::function<bool(QWidget* parent, const QString& message)>;
    static void setQuestionHandlerForTesting(QuestionHandler handler);

public Q_SLOTS:
    void refresh();

Q_SIGNALS:
    void sig_driveList();
    void sig_fileList(const QString& path);
    void sig_rename(const QString& old_name, const QString& new_name);
    void sig_createDirectory(const QString& path);
    void sig_removeItems(client::FilePanel* sender, const client::FileRemover::TaskList& items);
    void sig_sendItems(client::FilePanel* sender,
                       const QList<client::FileTransfer::Item>& items);
    void sig_receiveItems(client::FilePanel* sender, const QString& folder,
                          const QList<client::FileTransfer::Item>& items);
    void sig_pathChanged(client::FilePanel* sender, const QString& path);

protected:
    void keyPressEvent(QKeyEvent* event) final;

private Q_SLOTS:
    void onPathChanged(const QString& path);
    void onListItemActivated(const QModelIndex& index);
    void onListSelectionChanged();
    void onListContextMenu(const QPoint& point);
    void onNameChangeRequest(const QString& old_name, const QString& new_name);
    void onCreateFolderRequest(const QString& name);
    void toChildFolder(const QString& child_name);
    void toParentFolder();
    void addFolder();
    void removeSelected();
    void sendSelected();

private:
    void showError(const QString& message);
    void goTo(const QString& path);
    void connectSelectionModel();

    QLabel* label_name_;
    AddressBar* address_bar_;
    QToolBar* toolbar_;
    QToolBar* toolbar2_;
    FileList* list_;
    QLabel* label_status_;

    QAction* action_up_;
    QAction* action_refresh_;
    QAction* action_add_folder_;
    QAction* action_delete_;
    QAction* action_send_;

    bool transfer_allowed_ = false;
    bool has_selection_ = false;

    Q_DISABLE_COPY_MOVE(FilePanel)
};

} // namespace client

#endif // CLIENT_FILE_TRANSFER_FILE_PANEL_H
