// The window of a file-transfer session: the local computer's panel on the left and the remote
// computer's on the right. It makes the session's ClientFileTransfer, adds the target computer
// to each panel's requests and hands each reply to the panel of its target, starts copies and
// deletions (engine plus progress dialog), tells each panel whether the other side shows a
// folder, and keeps its geometry and layout in the client settings.
//
// Opened like every session window: made without a parent, set to delete itself on close,
// then connectToHost(config) with a file-transfer config. Closing it stops a running copy or
// deletion (its engine stops with its dialog), saves the layout and ends the session.
// GUI thread, except createClient() (session thread).

#ifndef CLIENT_FILE_TRANSFER_FILE_TRANSFER_SESSION_WINDOW_H
#define CLIENT_FILE_TRANSFER_FILE_TRANSFER_SESSION_WINDOW_H

#include "client/file_transfer/file_remove_dialog.h"
#include "client/file_transfer/file_remover.h"
#include "client/file_transfer/file_transfer.h"
#include "client/file_transfer/file_transfer_dialog.h"
#include "client/session_window.h"
#include "common/file_transfer/file_task.h"
#include "proto/file_transfer.pb.h"

#include <QAtomicPointer>
#include <QPointer>

class QSplitter;

namespace client {

class FilePanel;

class FileTransferSessionWindow final : public SessionWindow
{
    Q_OBJECT

public:
    explicit FileTransferSessionWindow(QWidget* parent = nullptr);
    ~FileTransferSessionWindow() final;

    // For tests.
    FilePanel* localPanel() const { return local_panel_; }
    FilePanel* remotePanel() const { return remote_panel_; }
    QSplitter* splitter() const { return splitter_; }
    QString mimeType() const { return mime_type_; }
    FileTransferDialog* transferDialog() const { return transfer_dialog_; }
    FileRemoveDialog* removeDialog() const { return remove_dialog_; }

    // Shows a session error; replaceable so that tests need no modal box.
    using ErrorHandler = std::function<void(QWidget* parent, const QString& message)>;
    static void setErrorHandlerForTesting(ErrorHandler handler);

public Q_SLOTS:
    void onShowWindow();
    void onErrorOccurred(proto::file_transfer::ErrorCode error_code);
    void onDriveList(common::FileTask::Target target, proto::file_transfer::ErrorCode error_code,
                     const proto::file_transfer::DriveList& drive_list);
    void onFileList(common::FileTask::Target target, proto::file_transfer::ErrorCode error_code,
                    const proto::file_transfer::List& file_list);
    void onCreateDirectory(common::FileTask::Target target,
                           proto::file_transfer::ErrorCode error_code);
    void onRename(common::FileTask::Target target, proto::file_transfer::ErrorCode error_code);
    void refresh();

Q_SIGNALS:
    void sig_driveListRequest(common::FileTask::Target target);
    void sig_fileListRequest(common::FileTask::Target target, const QString& path);
    void sig_createDirectoryRequest(common::FileTask::Target target, const QString& path);
    void sig_renameRequest(common::FileTask::Target target, const QString& old_path,
                           const QString& new_path);
    void sig_removeRequest(client::FileRemover* remover);
    void sig_transferRequest(client::FileTransfer* transfer);

protected:
    void closeEvent(QCloseEvent* event) final;
    Client* createClient() final;
    void onInternalReset() final;

private Q_SLOTS:
    void removeItems(client::FilePanel* sender, const client::FileRemover::TaskList& items);
    void sendItems(client::FilePanel* sender, const QList<client::FileTransfer::Item>& items);
    void receiveItems(client::FilePanel* sender, const QString& target_folder,
                      const QList<client::FileTransfer::Item>& items);
    void onPathChanged(client::FilePanel* sender, const QString& path);

private:
    void initPanel(common::FileTask::Target target, const QString& title,
                   const QString& mime_type, FilePanel* panel);
    void startTransfer(FileTransfer::Type type, const QString& source_path,
                       const QString& target_path, const QList<FileTransfer::Item>& items);
    void restoreState(const QByteArray& state);
    void onDialogFinished();
    FilePanel* panelFor(common::FileTask::Target target) const;

    QSplitter* splitter_;
    FilePanel* local_panel_;
    FilePanel* remote_panel_;
    QString mime_type_;

    QPointer<FileRemoveDialog> remove_dialog_;
    QPointer<FileTransferDialog> transfer_dialog_;
    // The session client's thread, where the engines run; set by createClient().
    QAtomicPointer<QThread> client_thread_;

    Q_DISABLE_COPY_MOVE(FileTransferSessionWindow)
};

} // namespace client

#endif // CLIENT_FILE_TRANSFER_FILE_TRANSFER_SESSION_WINDOW_H
