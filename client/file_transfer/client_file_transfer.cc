#include "client/file_transfer/client_file_transfer.h"

#include "base/logging.h"
#include "base/sequence_checker.h"
#include "client/file_transfer/file_remover.h"
#include "client/file_transfer/file_transfer.h"
#include "common/file_transfer/file_worker.h"

#include <QMetaObject>
#include <QThread>

namespace client {

ClientFileTransfer::ClientFileTransfer(QObject* parent)
    : Client(parent),
      worker_thread_(new QThread(this)),
      worker_(new common::FileWorker())
{
    LOG(INFO) << "Ctor";

    qRegisterMetaType<common::FileTask>();
    qRegisterMetaType<common::FileTask::Target>();

    worker_thread_->setObjectName(QStringLiteral("FileWorker"));
    worker_->moveToThread(worker_thread_);
    connect(worker_thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(this, &ClientFileTransfer::sig_doWorkerTask, worker_,
            qOverload<common::FileTask>(&common::FileWorker::doRequest));
    worker_thread_->start(QThread::InheritPriority);
}

ClientFileTransfer::~ClientFileTransfer()
{
    LOG(INFO) << "Dtor";
    // Engines on this thread would be left without a loop once the thread ends.
    if (transfer_ && transfer_->thread() == thread())
        delete transfer_.data();
    if (remover_ && remover_->thread() == thread())
        delete remover_.data();
    // The worker finishes its current request first; the thread's end deletes it.
    worker_thread_->quit();
    worker_thread_->wait();
}

void ClientFileTransfer::onSessionStarted()
{
    LOG(INFO) << "File transfer session started";

    if (!local_task_factory_)
    {
        local_task_factory_ = new common::FileTaskFactory(common::FileTask::Target::LOCAL, this);
        connect(local_task_factory_, &common::FileTaskFactory::sig_taskDone, this,
                &ClientFileTransfer::onTaskDone);
    }
    if (!remote_task_factory_)
    {
        remote_task_factory_ =
            new common::FileTaskFactory(common::FileTask::Target::REMOTE, this);
        connect(remote_task_factory_, &common::FileTaskFactory::sig_taskDone, this,
                &ClientFileTransfer::onTaskDone);
    }
}

common::FileTaskFactory* ClientFileTransfer::factoryFor(common::FileTask::Target target) const
{
    return target == common::FileTask::Target::LOCAL ? local_task_factory_.data()
                                                     : remote_task_factory_.data();
}

void ClientFileTransfer::onTask(common::FileTask task)
{
    DCHECK_ON_OWN_THREAD(this);
    if (task.isNull())
        return;

    if (task.target() == common::FileTask::Target::LOCAL)
    {
        Q_EMIT sig_doWorkerTask(task);
        return;
    }

    // Sent at once: the host answers its requests in order, so the reply that comes next
    // answers the oldest request waiting. How many are on their way is each engine's bound.
    sendMessage(serializer_.serialize(task.request()));
    remote_tasks_.append(std::move(task));
}

void ClientFileTransfer::onSessionMessageReceived(const QByteArray& buffer)
{
    proto::file_transfer::Reply reply;
    if (!reply.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        LOG(ERROR) << "Invalid message from host";
        return;
    }

    if (reply.error_code() == proto::file_transfer::ERROR_CODE_NO_LOGGED_ON_USER)
    {
        LOG(INFO) << "No logged in user on host side";
        Q_EMIT sig_errorOccurred(proto::file_transfer::ERROR_CODE_NO_LOGGED_ON_USER);
        return;
    }

    if (remote_tasks_.isEmpty())
    {
        Q_EMIT sig_errorOccurred(proto::file_transfer::ERROR_CODE_UNKNOWN);
        return;
    }

    common::FileTask task = remote_tasks_.takeFirst();
    // The factory may live on another thread (an engine's): the task reaches it there.
    task.complete(std::move(reply));
}

void ClientFileTransfer::onSessionMessageWritten(size_t /* pending */)
{
}

void ClientFileTransfer::onDriveListRequest(common::FileTask::Target target)
{
    DCHECK_ON_OWN_THREAD(this);
    common::FileTaskFactory* factory = factoryFor(target);
    if (!factory)
        return;
    proto::file_transfer::Request request;
    request.mutable_drive_list_request()->set_dummy(1);
    onTask(factory->makeTask(std::move(request)));
}

void ClientFileTransfer::onFileListRequest(common::FileTask::Target target, const QString& path)
{
    DCHECK_ON_OWN_THREAD(this);
    if (common::FileTaskFactory* factory = factoryFor(target))
        onTask(factory->fileList(path));
}

void ClientFileTransfer::onCreateDirectoryRequest(common::FileTask::Target target,
                                                  const QString& path)
{
    DCHECK_ON_OWN_THREAD(this);
    if (common::FileTaskFactory* factory = factoryFor(target))
        onTask(factory->createDirectory(path));
}

void ClientFileTransfer::onRenameRequest(common::FileTask::Target target, const QString& old_path,
                                         const QString& new_path)
{
    DCHECK_ON_OWN_THREAD(this);
    if (common::FileTaskFactory* factory = factoryFor(target))
        onTask(factory->rename(old_path, new_path));
}

void ClientFileTransfer::onRemoveRequest(FileRemover* remover)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!remover)
        return;
    remover_ = remover;
    connect(remover, &FileRemover::sig_doTask, this, &ClientFileTransfer::onTask);
    connect(remover, &FileRemover::sig_finished, remover, &QObject::deleteLater);
    QMetaObject::invokeMethod(remover, &FileRemover::start, Qt::QueuedConnection);
}

void ClientFileTransfer::onTransferRequest(FileTransfer* transfer)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!transfer)
        return;
    transfer_ = transfer;
    connect(transfer, &FileTransfer::sig_doTask, this, &ClientFileTransfer::onTask);
    connect(transfer, &FileTransfer::sig_finished, transfer, &QObject::deleteLater);
    QMetaObject::invokeMethod(transfer, &FileTransfer::start, Qt::QueuedConnection);
}

void ClientFileTransfer::onTaskDone(common::FileTask task)
{
    DCHECK_ON_OWN_THREAD(this);
    const proto::file_transfer::Request& request = task.request();
    const proto::file_transfer::Reply& reply = task.reply();
    const common::FileTask::Target target = task.target();

    if (request.has_drive_list_request())
        Q_EMIT sig_driveListReply(target, reply.error_code(), reply.drive_list());
    else if (request.has_file_list_request())
        Q_EMIT sig_fileListReply(target, reply.error_code(), reply.file_list());
    else if (request.has_create_directory_request())
        Q_EMIT sig_createDirectoryReply(target, reply.error_code());
    else if (request.has_rename_request())
        Q_EMIT sig_renameReply(target, reply.error_code());
}

} // namespace client
