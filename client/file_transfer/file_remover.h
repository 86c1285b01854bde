// The remove engine: deletes a selection of files and folders on one side of a file-transfer
// session. Its queue builder lists the selected folders and orders the queue so that
// everything inside a folder comes before the folder itself; the remover then sends one remove
// request per entry, one at a time. Failures are put to the user (sig_errorOccurred) and the
// remover waits for setAction(); "skip all" answers later not-found, access-denied and
// refused-name errors. Every step is a common::FileTask that the session client runs locally or
// on the host.
//
// Listings never show a link to a folder as a folder, so a link is removed as itself and what it
// points to is never touched. A listed name that is not a single path component is refused (not
// removed, reported with ERROR_CODE_INVALID_PATH_NAME when the queue reaches it). Listings go at
// most kMaxDepth levels deep and hold at most kMaxEntries entries in all; a folder whose contents
// were not listed is left with them (its removal fails and is reported).
//
// Threading: made on the GUI thread, moved to the session client's thread (or the application's
// I/O thread) before start(); from then on every slot runs there.

#ifndef CLIENT_FILE_TRANSFER_FILE_REMOVER_H
#define CLIENT_FILE_TRANSFER_FILE_REMOVER_H

#include "base/source_location.h"
#include "client/file_transfer/file_queue_builder.h"
#include "common/file_transfer/file_task.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <utility>

namespace client {

class FileRemoveQueueBuilder;

class FileRemover final : public QObject
{
    Q_OBJECT

public:
    // Bits; a set of available actions is an unsigned integer of them.
    enum Action
    {
        ACTION_ASK = 0,
        ACTION_ABORT = 1,
        ACTION_SKIP = 2,
        ACTION_SKIP_ALL = 4
    };
    Q_ENUM(Action)

    struct Task
    {
        Task() = default;
        Task(const QString& path, bool is_directory)
            : path(path),
              is_directory(is_directory)
        {
        }

        bool operator==(const Task& other) const = default;

        QString path; // Full path of the entry.
        bool is_directory = false;
        // Levels below the selection (0 for a selected entry).
        int depth = 0;
        // The listed name is refused: nothing is removed, the user is told.
        bool refused = false;
    };
    using TaskList = QList<Task>;

    static constexpr int kMaxDepth = 64;
    static constexpr int64_t kMaxEntries = 500000;

    FileRemover(common::FileTask::Target target, const TaskList& items,
                QObject* parent = nullptr);
    ~FileRemover() final;

    // Lower bounds of the queue build, for tests; set before start().
    void setLimitsForTesting(int max_depth, int64_t max_entries)
    {
        max_depth_ = max_depth;
        max_entries_ = max_entries;
    }

public Q_SLOTS:
    void start();
    void stop();
    void setAction(client::FileRemover::Action action);

Q_SIGNALS:
    void sig_started();
    void sig_finished();
    void sig_progressChanged(const QString& name, int percentage);
    void sig_errorOccurred(const QString& path, proto::file_transfer::ErrorCode error_code,
                           uint available_actions);
    void sig_doTask(common::FileTask task);

private Q_SLOTS:
    void onTaskDone(common::FileTask task);

private:
    void onQueueBuilt(proto::file_transfer::ErrorCode error_code);
    void doCurrentTask();
    void doNextTask();
    void onFinished(const base::SourceLocation& location);

    QPointer<common::FileTaskFactory> task_factory_;
    QPointer<FileRemoveQueueBuilder> queue_builder_;
    TaskList tasks_;
    Action action_ = ACTION_ASK;
    int64_t tasks_count_ = 0;
    int max_depth_ = kMaxDepth;
    int64_t max_entries_ = kMaxEntries;

    Q_DISABLE_COPY_MOVE(FileRemover)
};

// Lists the selected folders and builds the removal queue, deepest entries first. A child of
// its FileRemover; same thread.
class FileRemoveQueueBuilder final : public FileQueueBuilder<FileRemover::Task>
{
    Q_OBJECT

public:
    FileRemoveQueueBuilder(common::FileTask::Target target, QObject* parent);
    ~FileRemoveQueueBuilder() final;

    void start(const FileRemover::TaskList& items);
    void doPendingTasks();

private:
    void onTaskDone(common::FileTask task) final;
    void onAborted(proto::file_transfer::ErrorCode error_code) final;

    Q_DISABLE_COPY_MOVE(FileRemoveQueueBuilder)
};

} // namespace client

Q_DECLARE_METATYPE(client::FileRemover::Task)
Q_DECLARE_METATYPE(client::FileRemover::TaskList)
Q_DECLARE_METATYPE(client::FileRemover*)

#endif // CLIENT_FILE_TRANSFER_FILE_REMOVER_H
