#include "common/file_transfer/file_task.h"

#include "base/logging.h"
#include "base/sequence_checker.h"

#include <QThread>

namespace common {

namespace {

void registerMetaTypes()
{
    static const bool registered = []
    {
        qRegisterMetaType<common::FileTask>();
        qRegisterMetaType<common::FileTask::Target>();
        return true;
    }();
    Q_UNUSED(registered)
}

} // namespace

FileTask::FileTask(FileTaskFactory* factory, Target target, proto::file_transfer::Request&& request)
    : data_(QSharedPointer<Data>::create())
{
    data_->factory = factory;
    if (factory)
        data_->lifeline = factory->lifeline_;
    data_->target = target;
    data_->request = std::move(request);
}

FileTaskFactory* FileTask::factory() const
{
    return data_ ? data_->factory.data() : nullptr;
}

FileTask::Target FileTask::target() const
{
    CHECK(data_);
    return data_->target;
}

const proto::file_transfer::Request& FileTask::request() const
{
    CHECK(data_);
    return data_->request;
}

const proto::file_transfer::Reply& FileTask::reply() const
{
    CHECK(data_);
    return data_->reply;
}

void FileTask::setReply(proto::file_transfer::Reply&& reply)
{
    CHECK(data_);
    data_->reply = std::move(reply);
}

void FileTask::complete(proto::file_transfer::Reply&& reply)
{
    CHECK(data_);
    data_->reply = std::move(reply);

    const std::shared_ptr<Lifeline> lifeline = data_->lifeline;
    if (!lifeline)
        return;

    FileTaskFactory* same_thread_factory = nullptr;
    {
        std::lock_guard lock(lifeline->mutex);
        if (lifeline->factory && lifeline->factory->thread() == QThread::currentThread())
            same_thread_factory = lifeline->factory;
    }
    // On the factory's own thread nobody else can destroy it: announced at once, outside the
    // lock (a receiver may well destroy the factory).
    if (same_thread_factory)
    {
        Q_EMIT same_thread_factory->sig_taskDone(*this);
        return;
    }

    // Held while posting, so the factory cannot be destroyed in between; the event is dropped by
    // Qt if the factory is destroyed before it is delivered.
    std::lock_guard lock(lifeline->mutex);
    if (!lifeline->factory)
        return;

    QMetaObject::invokeMethod(
        lifeline->factory,
        [lifeline, task = *this]()
        {
            FileTaskFactory* factory;
            {
                std::lock_guard inner(lifeline->mutex);
                factory = lifeline->factory;
            }
            // On the factory's own thread: it cannot go away while its signal is emitted.
            if (factory)
                Q_EMIT factory->sig_taskDone(task);
        },
        Qt::QueuedConnection);
}

FileTaskFactory::FileTaskFactory(FileTask::Target target, QObject* parent)
    : QObject(parent),
      target_(target),
      lifeline_(std::make_shared<FileTask::Lifeline>())
{
    registerMetaTypes();
    lifeline_->factory = this;
}

FileTaskFactory::~FileTaskFactory()
{
    // Waits for a thread that is just posting a finished task to this factory.
    std::lock_guard lock(lifeline_->mutex);
    lifeline_->factory = nullptr;
}

FileTask FileTaskFactory::makeTask(proto::file_transfer::Request&& request)
{
    DCHECK_ON_OWN_THREAD(this);
    return FileTask(this, target_, std::move(request));
}

FileTask FileTaskFactory::driveList()
{
    proto::file_transfer::Request request;
    request.mutable_drive_list_request()->set_dummy(1);
    return makeTask(std::move(request));
}

FileTask FileTaskFactory::fileList(const QString& path)
{
    proto::file_transfer::Request request;
    request.mutable_file_list_request()->set_path(path.toStdString());
    return makeTask(std::move(request));
}

FileTask FileTaskFactory::createDirectory(const QString& path)
{
    proto::file_transfer::Request request;
    request.mutable_create_directory_request()->set_path(path.toStdString());
    return makeTask(std::move(request));
}

FileTask FileTaskFactory::rename(const QString& old_name, const QString& new_name)
{
    proto::file_transfer::Request request;
    proto::file_transfer::RenameRequest* rename_request = request.mutable_rename_request();
    rename_request->set_old_name(old_name.toStdString());
    rename_request->set_new_name(new_name.toStdString());
    return makeTask(std::move(request));
}

FileTask FileTaskFactory::remove(const QString& path)
{
    proto::file_transfer::Request request;
    request.mutable_remove_request()->set_path(path.toStdString());
    return makeTask(std::move(request));
}

FileTask FileTaskFactory::download(const QString& path)
{
    proto::file_transfer::Request request;
    request.mutable_download_request()->set_path(path.toStdString());
    return makeTask(std::move(request));
}

FileTask FileTaskFactory::upload(const QString& path, bool overwrite)
{
    proto::file_transfer::Request request;
    proto::file_transfer::UploadRequest* upload_request = request.mutable_upload_request();
    upload_request->set_path(path.toStdString());
    upload_request->set_overwrite(overwrite);
    return makeTask(std::move(request));
}

FileTask FileTaskFactory::packetRequest(uint32_t flags)
{
    proto::file_transfer::Request request;
    request.mutable_packet_request()->set_flags(flags);
    return makeTask(std::move(request));
}

FileTask FileTaskFactory::packet(const proto::file_transfer::Packet& packet)
{
    proto::file_transfer::Request request;
    *request.mutable_packet() = packet;
    return makeTask(std::move(request));
}

} // namespace common
