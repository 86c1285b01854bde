// The session client of a file-transfer session: the one place through which every file-system
// request of the window and of its copy and remove engines passes. A task for the client's own
// computer goes to a common::FileWorker on a worker thread of its own; a task for the host is
// sent as a proto::file_transfer::Request on the session channel as soon as it comes. The host
// answers in order, so each reply answers the oldest request still waiting; the engines bound
// how many requests they have on their way. Replies go back to the
// factory that made the task (the window's through the reply signals, an engine's directly).
//
// Threading: lives on the session thread; the worker on its own thread. The window moves the
// engines to the session thread, where a step and its reply pass by direct calls (an engine
// elsewhere is reached through queued signals carrying common::FileTask); engines still on this
// thread when the client goes are deleted with it.

#ifndef CLIENT_FILE_TRANSFER_CLIENT_FILE_TRANSFER_H
#define CLIENT_FILE_TRANSFER_CLIENT_FILE_TRANSFER_H

#include "base/serializer.h"
#include "client/client.h"
#include "common/file_transfer/file_task.h"
#include "proto/file_transfer.pb.h"

#include <QList>
#include <QPointer>

class QThread;

namespace common {
class FileWorker;
} // namespace common

namespace client {

class FileRemover;
class FileTransfer;

class ClientFileTransfer final : public Client
{
    Q_OBJECT

public:
    explicit ClientFileTransfer(QObject* parent = nullptr);
    ~ClientFileTransfer() final;

public Q_SLOTS:
    // Routes any task (the window's, the copy engine's, the remove engine's) by its target.
    void onTask(common::FileTask task);
    void onDriveListRequest(common::FileTask::Target target);
    void onFileListRequest(common::FileTask::Target target, const QString& path);
    void onCreateDirectoryRequest(common::FileTask::Target target, const QString& path);
    void onRenameRequest(common::FileTask::Target target, const QString& old_path,
                         const QString& new_path);
    // Take an engine over: its tasks are routed here, it is started on its own thread and it
    // deletes itself after sig_finished.
    void onRemoveRequest(client::FileRemover* remover);
    void onTransferRequest(client::FileTransfer* transfer);

Q_SIGNALS:
    void sig_doWorkerTask(common::FileTask task);
    void sig_errorOccurred(proto::file_transfer::ErrorCode error_code);
    void sig_driveListReply(common::FileTask::Target target,
                            proto::file_transfer::ErrorCode error_code,
                            const proto::file_transfer::DriveList& drive_list);
    void sig_fileListReply(common::FileTask::Target target,
                           proto::file_transfer::ErrorCode error_code,
                           const proto::file_transfer::List& file_list);
    void sig_createDirectoryReply(common::FileTask::Target target,
                                  proto::file_transfer::ErrorCode error_code);
    void sig_renameReply(common::FileTask::Target target,
                         proto::file_transfer::ErrorCode error_code);

protected:
    // Client implementation.
    void onSessionStarted() final;
    void onSessionMessageReceived(const QByteArray& buffer) final;
    void onSessionMessageWritten(size_t pending) final;

private Q_SLOTS:
    void onTaskDone(common::FileTask task);

private:
    friend class ClientFileTransferTestPeer;

    common::FileTaskFactory* factoryFor(common::FileTask::Target target) const;

    QPointer<common::FileTaskFactory> local_task_factory_;
    QPointer<common::FileTaskFactory> remote_task_factory_;
    QList<common::FileTask> remote_tasks_; // Sent, oldest first.
    QThread* worker_thread_;
    common::FileWorker* worker_;
    QPointer<FileRemover> remover_;
    QPointer<FileTransfer> transfer_;
    base::Serializer serializer_;

    Q_DISABLE_COPY_MOVE(ClientFileTransfer)
};

} // namespace client

#endif // CLIENT_FILE_TRANSFER_CLIENT_FILE_TRANSFER_H
