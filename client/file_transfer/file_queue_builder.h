// What the copy and the removal queue builders share: the task factory that lists folders on
// their side, the bounds on depth and entries, the check against listing one local folder twice
// under two paths (a mount of a folder inside itself), the reply check of each listing and the
// queue they hand over. FileTransferQueueBuilder and FileRemoveQueueBuilder add how a listing
// becomes queue entries.
//
// Threading: a child of its engine (FileTransfer or FileRemover); same thread.

#ifndef CLIENT_FILE_TRANSFER_FILE_QUEUE_BUILDER_H
#define CLIENT_FILE_TRANSFER_FILE_QUEUE_BUILDER_H

#include "common/file_transfer/file_task.h"
#include "proto/file_transfer.pb.h"

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <set>
#include <utility>

namespace client {

class FileQueueBuilderBase : public QObject
{
    Q_OBJECT

public:
    ~FileQueueBuilderBase() override;

    void setLimits(int max_depth, int64_t max_entries)
    {
        max_depth_ = max_depth;
        max_entries_ = max_entries;
    }

Q_SIGNALS:
    void sig_doTask(common::FileTask task);
    void sig_finished(proto::file_transfer::ErrorCode error_code);

protected:
    FileQueueBuilderBase(common::FileTask::Target target, int max_depth, int64_t max_entries,
                         QObject* parent);

    // Takes the reply of a listing asked for by sig_doTask.
    virtual void onTaskDone(common::FileTask task) = 0;
    // Drops the queue and reports |error_code| through sig_finished.
    virtual void onAborted(proto::file_transfer::ErrorCode error_code) = 0;

    // The listing that |task| brought, or null after onAborted() when the reply is not a
    // successful listing.
    const proto::file_transfer::List* listingOf(const common::FileTask& task);

    // On the client's own disk: whether the folder at |path| was listed before under another
    // path (a mount of a folder inside itself); remembers it otherwise.
    bool isListedBefore(const QString& path);

    common::FileTaskFactory* task_factory_;
    int64_t entries_ = 0;
    int max_depth_;
    int64_t max_entries_;

private:
    // (device, inode) of every local folder listed.
    std::set<std::pair<uint64_t, uint64_t>> listed_;

    Q_DISABLE_COPY_MOVE(FileQueueBuilderBase)
};

// The queue of |Task| entries: |pending_tasks_| wait to be looked at, |tasks_| is the queue in
// the order the engine runs it.
template <class Task>
class FileQueueBuilder : public FileQueueBuilderBase
{
public:
    QList<Task> takeQueue() { return std::exchange(tasks_, {}); }

protected:
    using FileQueueBuilderBase::FileQueueBuilderBase;

    QList<Task> pending_tasks_;
    QList<Task> tasks_;
};

} // namespace client

#endif // CLIENT_FILE_TRANSFER_FILE_QUEUE_BUILDER_H
