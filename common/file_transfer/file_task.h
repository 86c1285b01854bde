// One unit of work of a file transfer: a request, the reply that answers it and the side it
// runs on. A FileTask is a cheap handle to one shared record; copies refer to the same record,
// which lives until the last copy is gone. Handles cross threads through queued signals (the
// sharing count is atomic), but the record itself is used by one thread at a time: the worker
// fills the reply, then hands the task back with complete(), which reaches the factory's
// sig_taskDone on the factory's own thread, and only while the factory exists.
//
// A FileTaskFactory makes the tasks of one side of a transfer (LOCAL: the requester's own file
// worker; REMOTE: the peer's) and announces finished ones. It lives on the requester's thread.

#ifndef COMMON_FILE_TRANSFER_FILE_TASK_H
#define COMMON_FILE_TRANSFER_FILE_TASK_H

#include "proto/file_transfer.pb.h"

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include <memory>
#include <mutex>

namespace common {

class FileTaskFactory;

class FileTask
{
public:
    enum class Target
    {
        LOCAL = 0,
        REMOTE = 1
    };

    // An empty handle (no record); only for containers and meta-type use.
    FileTask() = default;

    bool isNull() const { return !data_; }

    // The factory that made the task; null once that factory is destroyed.
    FileTaskFactory* factory() const;
    Target target() const;
    const proto::file_transfer::Request& request() const;
    const proto::file_transfer::Reply& reply() const;
    void setReply(proto::file_transfer::Reply&& reply);

    // Sets the reply and announces the task through its factory's sig_taskDone. Callable from any
    // thread: the announcement is queued to the factory's thread and made there only if the
    // factory still exists then; a task whose factory is gone is dropped.
    void complete(proto::file_transfer::Reply&& reply);

private:
    friend class FileTaskFactory;

    // Tells other threads whether the factory still exists; the factory clears it when it goes.
    struct Lifeline
    {
        std::mutex mutex;
        FileTaskFactory* factory = nullptr;
    };

    struct Data
    {
        QPointer<FileTaskFactory> factory;
        std::shared_ptr<Lifeline> lifeline;
        Target target;
        proto::file_transfer::Request request;
        proto::file_transfer::Reply reply;
    };

    FileTask(FileTaskFactory* factory, Target target, proto::file_transfer::Request&& request);

    QSharedPointer<Data> data_;
};

class FileTaskFactory final : public QObject
{
    Q_OBJECT

public:
    FileTaskFactory(FileTask::Target target, QObject* parent);
    ~FileTaskFactory() final;

    FileTask::Target target() const { return target_; }

    // Wraps |request| (exactly one sub-message set) into a new task of this factory.
    FileTask makeTask(proto::file_transfer::Request&& request);

    FileTask driveList();
    FileTask fileList(const QString& path);
    FileTask createDirectory(const QString& path);
    FileTask rename(const QString& old_name, const QString& new_name);
    FileTask remove(const QString& path);
    FileTask download(const QString& path);
    FileTask upload(const QString& path, bool overwrite);
    // |flags|: bits of proto::file_transfer::PacketRequest::Flags (CANCEL or none).
    FileTask packetRequest(uint32_t flags);
    FileTask packet(const proto::file_transfer::Packet& packet);

Q_SIGNALS:
    // |task|'s reply is filled. Emitted by the worker's thread for LOCAL tasks, by the requester
    // for REMOTE ones.
    void sig_taskDone(common::FileTask task);

private:
    friend class FileTask;

    const FileTask::Target target_;
    const std::shared_ptr<FileTask::Lifeline> lifeline_;

    Q_DISABLE_COPY_MOVE(FileTaskFactory)
};

} // namespace common

Q_DECLARE_METATYPE(common::FileTask)
Q_DECLARE_METATYPE(common::FileTask::Target)

#endif // COMMON_FILE_TRANSFER_FILE_TASK_H
