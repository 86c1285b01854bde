#include "client/file_transfer/file_queue_builder.h"

#include "base/logging.h"

#include <QFile>

#include <sys/stat.h>

namespace client {

FileQueueBuilderBase::FileQueueBuilderBase(common::FileTask::Target target, int max_depth,
                                           int64_t max_entries, QObject* parent)
    : QObject(parent),
      task_factory_(new common::FileTaskFactory(target, this)),
      max_depth_(max_depth),
      max_entries_(max_entries)
{
    LOG(INFO) << "Ctor";
    connect(task_factory_, &common::FileTaskFactory::sig_taskDone, this,
            &FileQueueBuilderBase::onTaskDone);
}

FileQueueBuilderBase::~FileQueueBuilderBase()
{
    LOG(INFO) << "Dtor";
    // Freed first, so that no reply for the builder arrives while it is being destroyed.
    delete task_factory_;
}

const proto::file_transfer::List* FileQueueBuilderBase::listingOf(const common::FileTask& task)
{
    if (!task.request().has_file_list_request())
    {
        onAborted(proto::file_transfer::ERROR_CODE_UNKNOWN);
        return nullptr;
    }
    if (task.reply().error_code() != proto::file_transfer::ERROR_CODE_SUCCESS)
    {
        onAborted(task.reply().error_code());
        return nullptr;
    }
    return &task.reply().file_list();
}

bool FileQueueBuilderBase::isListedBefore(const QString& path)
{
    // A host's listing carries no device or inode; there the depth and entry bounds hold.
    if (task_factory_->target() != common::FileTask::Target::LOCAL)
        return false;
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false; // Listing it will report the failure.
    return !listed_.insert({ static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino) })
                .second;
}

} // namespace client
