#include "client/file_transfer/file_remover.h"

#include "base/logging.h"
#include "base/sequence_checker.h"
#include "common/file_name.h"

#include <utility>

namespace client {

FileRemover::FileRemover(common::FileTask::Target target, const TaskList& items, QObject* parent)
    : QObject(parent),
      task_factory_(new common::FileTaskFactory(target, this)),
      tasks_(items)
{
    LOG(INFO) << "Ctor";
    connect(task_factory_, &common::FileTaskFactory::sig_taskDone, this,
            &FileRemover::onTaskDone);
}

FileRemover::~FileRemover()
{
    LOG(INFO) << "Dtor";
}

void FileRemover::start()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Start file remover";
    Q_EMIT sig_started();

    queue_builder_ = new FileRemoveQueueBuilder(task_factory_->target(), this);
    queue_builder_->setLimits(max_depth_, max_entries_);
    connect(queue_builder_, &FileRemoveQueueBuilder::sig_doTask, this, &FileRemover::sig_doTask);
    connect(queue_builder_, &FileRemoveQueueBuilder::sig_finished, this,
            &FileRemover::onQueueBuilt);

    LOG(INFO) << "Start remove queue builder";
    queue_builder_->start(tasks_);
}

void FileRemover::onQueueBuilt(proto::file_transfer::ErrorCode error_code)
{
    if (!queue_builder_)
        return;

    if (error_code == proto::file_transfer::ERROR_CODE_SUCCESS)
    {
        tasks_ = queue_builder_->takeQueue();
        tasks_count_ = tasks_.size();
        queue_builder_->deleteLater();
        queue_builder_ = nullptr;
        doCurrentTask();
        return;
    }

    queue_builder_->deleteLater();
    queue_builder_ = nullptr;
    Q_EMIT sig_errorOccurred(QString(), error_code, ACTION_ABORT);
}

void FileRemover::doCurrentTask()
{
    if (tasks_.isEmpty())
    {
        onFinished(FROM_HERE);
        return;
    }

    const QString& path = tasks_.front().path;
    const int64_t remaining = tasks_.size();
    const int percentage =
        tasks_count_ > 0 ? static_cast<int>((tasks_count_ - remaining) * 100 / tasks_count_) : 0;
    Q_EMIT sig_progressChanged(path, percentage);

    if (tasks_.front().refused)
    {
        if (action_ != ACTION_ASK)
        {
            setAction(action_);
            return;
        }
        Q_EMIT sig_errorOccurred(path, proto::file_transfer::ERROR_CODE_INVALID_PATH_NAME,
                                 ACTION_ABORT | ACTION_SKIP | ACTION_SKIP_ALL);
        return;
    }

    proto::file_transfer::Request request;
    request.mutable_remove_request()->set_path(path.toStdString());
    Q_EMIT sig_doTask(task_factory_->makeTask(std::move(request)));
}

void FileRemover::onTaskDone(common::FileTask task)
{
    DCHECK_ON_OWN_THREAD(this);
    const proto::file_transfer::Request& request = task.request();
    if (!request.has_remove_request())
    {
        Q_EMIT sig_errorOccurred(QString::fromStdString(request.remove_request().path()),
                                 proto::file_transfer::ERROR_CODE_UNKNOWN, ACTION_ABORT);
        return;
    }

    const proto::file_transfer::ErrorCode error_code = task.reply().error_code();
    if (error_code == proto::file_transfer::ERROR_CODE_SUCCESS)
    {
        doNextTask();
        return;
    }

    uint available_actions = ACTION_ABORT;
    if (error_code == proto::file_transfer::ERROR_CODE_PATH_NOT_FOUND ||
        error_code == proto::file_transfer::ERROR_CODE_ACCESS_DENIED ||
        error_code == proto::file_transfer::ERROR_CODE_INVALID_PATH_NAME)
    {
        if (action_ != ACTION_ASK)
        {
            setAction(action_);
            return;
        }
        available_actions = ACTION_ABORT | ACTION_SKIP | ACTION_SKIP_ALL;
    }

    Q_EMIT sig_errorOccurred(QString::fromStdString(request.remove_request().path()), error_code,
                             available_actions);
}

void FileRemover::setAction(Action action)
{
    DCHECK_ON_OWN_THREAD(this);
    switch (action)
    {
        case ACTION_ABORT:
            onFinished(FROM_HERE);
            break;
        case ACTION_SKIP:
            doNextTask();
            break;
        case ACTION_SKIP_ALL:
            action_ = ACTION_SKIP_ALL;
            doNextTask();
            break;
        default:
            break;
    }
}

void FileRemover::doNextTask()
{
    if (!tasks_.isEmpty())
        tasks_.pop_front();
    doCurrentTask();
}

void FileRemover::stop()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "File remover stop";
    if (queue_builder_)
        delete queue_builder_;
    tasks_.clear();
    onFinished(FROM_HERE);
}

void FileRemover::onFinished(const base::SourceLocation& location)
{
    LOG(INFO) << "File remover finished (from" << location << ")";
    Q_EMIT sig_finished();
}

FileRemoveQueueBuilder::FileRemoveQueueBuilder(common::FileTask::Target target, QObject* parent)
    : FileQueueBuilder(target, FileRemover::kMaxDepth, FileRemover::kMaxEntries, parent)
{
    // Nothing else.
}

FileRemoveQueueBuilder::~FileRemoveQueueBuilder() = default;

void FileRemoveQueueBuilder::start(const FileRemover::TaskList& items)
{
    pending_tasks_ = items;
    entries_ = items.size();
    doPendingTasks();
}

void FileRemoveQueueBuilder::doPendingTasks()
{
    while (!pending_tasks_.isEmpty())
    {
        FileRemover::Task task = pending_tasks_.takeFirst();
        tasks_.prepend(task);
        if (!task.is_directory || task.refused)
            continue;

        // Not listed: the folder keeps its contents and its removal fails, which is reported.
        if (task.depth >= max_depth_ || entries_ >= max_entries_ || isListedBefore(task.path))
        {
            LOG(WARNING) << "Folder not listed (depth" << task.depth << ", entries" << entries_
                         << "):" << task.path;
            continue;
        }

        Q_EMIT sig_doTask(task_factory_->fileList(task.path));
        return;
    }
    Q_EMIT sig_finished(proto::file_transfer::ERROR_CODE_SUCCESS);
}

void FileRemoveQueueBuilder::onTaskDone(common::FileTask task)
{
    const proto::file_transfer::List* listing = listingOf(task);
    if (!listing)
        return;

    const QString folder = QString::fromStdString(task.request().file_list_request().path());
    const int depth = tasks_.isEmpty() ? 0 : tasks_.front().depth + 1;
    for (const auto& item : listing->item())
    {
        if (entries_ >= max_entries_)
        {
            LOG(WARNING) << "Folder not listed in full (entries" << entries_ << "):" << folder;
            break;
        }
        ++entries_;

        const QString name = QString::fromStdString(item.name());
        FileRemover::Task entry(common::joinPath(folder, name), item.is_directory());
        entry.depth = depth;
        // Joined to the folder, the name must stay exactly one component below it.
        if (!common::isValidPathComponent(name))
        {
            LOG(WARNING) << "Refused name from listing:" << name << "in" << folder;
            entry.is_directory = false;
            entry.refused = true;
        }
        pending_tasks_.append(std::move(entry));
    }
    doPendingTasks();
}

void FileRemoveQueueBuilder::onAborted(proto::file_transfer::ErrorCode error_code)
{
    LOG(INFO) << "Aborted:" << error_code;
    pending_tasks_.clear();
    tasks_.clear();
    Q_EMIT sig_finished(error_code);
}

} // namespace client
