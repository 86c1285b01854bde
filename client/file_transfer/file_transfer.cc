#include "client/file_transfer/file_transfer.h"

#include "base/logging.h"
#include "base/sequence_checker.h"
#include "common/file_name.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <utility>

namespace client {

namespace {

using proto::file_transfer::ErrorCode;

std::chrono::nanoseconds steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

// Sizes come from listings of the other computer: kept in a range where sums and percentages
// cannot overflow.
constexpr int64_t kMaxItemSize = int64_t{ 1 } << 53;

int64_t clampSize(uint64_t size)
{
    return static_cast<int64_t>(std::min<uint64_t>(size, kMaxItemSize));
}

int percentage(int64_t part, int64_t whole)
{
    return static_cast<int>(static_cast<__int128>(part) * 100 / whole);
}

bool isSuccess(const common::FileTask& task)
{
    return task.reply().error_code() == proto::file_transfer::ERROR_CODE_SUCCESS;
}

} // namespace

// static
uint32_t FileTransfer::Error::availableActions(Type type)
{
    constexpr uint32_t kSkipAbort = ACTION_ABORT | ACTION_SKIP | ACTION_SKIP_ALL;
    switch (type)
    {
        case TYPE_CREATE_DIRECTORY:
        case TYPE_CREATE_FILE:
        case TYPE_OPEN_FILE:
        case TYPE_WRITE_FILE:
        case TYPE_READ_FILE:
        case TYPE_INVALID_NAME:
        case TYPE_LISTING_LIMIT:
        case TYPE_SIZE_EXCEEDED:
            return kSkipAbort;
        case TYPE_ALREADY_EXISTS:
            return kSkipAbort | ACTION_REPLACE | ACTION_REPLACE_ALL;
        case TYPE_OTHER:
            return ACTION_ABORT;
        default:
            return 0;
    }
}

FileTransfer::FileTransfer(Type type, const QString& source_path, const QString& target_path,
                           const QList<Item>& items, QObject* parent)
    : QObject(parent),
      type_(type),
      source_path_(source_path),
      target_path_(target_path),
      items_(items),
      clock_(&steadyNow)
{
    LOG(INFO) << "Ctor";

    cancel_timer_ = new QTimer(this);
    cancel_timer_->setSingleShot(true);
    connect(cancel_timer_, &QTimer::timeout, this, [this]() { onFinished(FROM_HERE); });

    speed_update_timer_ = new QTimer(this);
    connect(speed_update_timer_, &QTimer::timeout, this, &FileTransfer::updateSpeed);
}

FileTransfer::~FileTransfer()
{
    LOG(INFO) << "Dtor";
}

common::FileTask::Target FileTransfer::sourceTarget() const
{
    return type_ == Type::UPLOADER ? common::FileTask::Target::LOCAL
                                   : common::FileTask::Target::REMOTE;
}

void FileTransfer::start()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "File transfer start";

    auto* local = new common::FileTaskFactory(common::FileTask::Target::LOCAL, this);
    auto* remote = new common::FileTaskFactory(common::FileTask::Target::REMOTE, this);
    connect(local, &common::FileTaskFactory::sig_taskDone, this, &FileTransfer::onTaskDone);
    connect(remote, &common::FileTaskFactory::sig_taskDone, this, &FileTransfer::onTaskDone);
    if (type_ == Type::UPLOADER)
    {
        task_factory_source_ = local;
        task_factory_target_ = remote;
    }
    else
    {
        task_factory_source_ = remote;
        task_factory_target_ = local;
    }

    Q_EMIT sig_started();

    queue_builder_ = new FileTransferQueueBuilder(task_factory_source_->target(), this);
    queue_builder_->setLimits(max_depth_, max_entries_);
    connect(queue_builder_, &FileTransferQueueBuilder::sig_doTask, this,
            &FileTransfer::sig_doTask);
    connect(queue_builder_, &FileTransferQueueBuilder::sig_finished, this,
            &FileTransfer::onQueueBuilt);

    speed_update_timestamp_ = clock_();
    speed_update_timer_->start(kSpeedUpdateInterval);

    if (type_ == Type::DOWNLOADER)
        canonical_target_path_ = QFileInfo(target_path_).canonicalFilePath();

    LOG(INFO) << "Start file transfer queue builder";
    for (const Item& item : items_)
        queue_builder_->addTask(source_path_, target_path_, item);
    queue_builder_->doPendingTasks();
}

void FileTransfer::onQueueBuilt(ErrorCode error_code)
{
    if (!queue_builder_)
        return;

    if (error_code == proto::file_transfer::ERROR_CODE_SUCCESS)
    {
        tasks_ = queue_builder_->takeQueue();
        total_size_ = queue_builder_->totalSize();
        queue_builder_->deleteLater();
        queue_builder_ = nullptr;

        if (!tasks_.isEmpty())
            doCurrentTask(false);
        else
            onFinished(FROM_HERE);
        return;
    }

    queue_builder_->deleteLater();
    queue_builder_ = nullptr;
    onError(Error::TYPE_QUEUE, proto::file_transfer::ERROR_CODE_UNKNOWN, QString());
}

void FileTransfer::doCurrentTask(bool overwrite)
{
    if (tasks_.isEmpty() || !task_factory_source_ || !task_factory_target_)
        return;

    task_transferred_size_ = 0;
    task_written_size_ = 0;
    task_percentage_ = 0;
    target_file_open_ = false;
    source_in_flight_ = 0;
    target_in_flight_ = 0;
    size_announced_ = false;
    announced_size_ = 0;
    received_size_ = 0;
    last_packet_received_ = false;
    last_packet_written_ = false;
    cancel_requested_ = false;
    file_failed_ = false;
    held_packet_ = common::FileTask();

    Task& task = tasks_.front();
    task.overwrite = overwrite;

    if (task.refusal == Task::REFUSED_NAME)
    {
        onError(Error::TYPE_INVALID_NAME, proto::file_transfer::ERROR_CODE_INVALID_PATH_NAME,
                task.source_path);
        return;
    }
    if (task.refusal == Task::REFUSED_LISTING)
    {
        onError(Error::TYPE_LISTING_LIMIT, proto::file_transfer::ERROR_CODE_UNKNOWN,
                task.source_path);
        return;
    }

    Q_EMIT sig_currentItemChanged(task.source_path, task.target_path);

    if (next_opened_)
    {
        // Its opens went out behind the previous file's last piece: what has come back of them is
        // taken now, in the order each side sent it.
        next_opened_ = false;
        const QList<common::FileTask> replies = std::exchange(next_replies_, {});
        source_in_flight_ = std::exchange(next_source_in_flight_, 0);
        target_in_flight_ = std::exchange(next_target_in_flight_, 0);
        for (const common::FileTask& reply : replies)
            ++(reply.target() == sourceTarget() ? source_in_flight_ : target_in_flight_);
        for (const common::FileTask& reply : replies)
        {
            if (finished_ || tasks_.isEmpty())
                return;
            if (reply.target() == sourceTarget())
                onSourceTaskDone(reply);
            else
                onTargetTaskDone(reply);
        }
        return;
    }

    if (!isTargetInside(task))
    {
        LOG(WARNING) << "Target resolves outside the target folder:" << task.target_path;
        onError(task.is_directory ? Error::TYPE_CREATE_DIRECTORY : Error::TYPE_CREATE_FILE,
                proto::file_transfer::ERROR_CODE_INVALID_PATH_NAME, task.target_path);
        return;
    }

    if (task.is_directory)
    {
        Q_EMIT sig_doTask(task_factory_target_->createDirectory(task.target_path));
        return;
    }

    source_in_flight_ = 2;
    target_in_flight_ = 1;
    sendOpens(task);
}

void FileTransfer::sendOpens(const Task& task)
{
    // Both sides open the file at once, and the first piece is asked for with the source's open:
    // each side answers in order, so a failed open answers that request with an error, which is
    // dropped. The piece goes to the target only once the target has opened the file.
    proto::file_transfer::Request download;
    download.mutable_download_request()->set_path(task.source_path.toStdString());
    proto::file_transfer::Request upload;
    upload.mutable_upload_request()->set_path(task.target_path.toStdString());
    upload.mutable_upload_request()->set_overwrite(task.overwrite);
    Q_EMIT sig_doTask(task_factory_source_->makeTask(std::move(download)));
    Q_EMIT sig_doTask(
        task_factory_source_->packetRequest(proto::file_transfer::PacketRequest::NO_FLAGS));
    Q_EMIT sig_doTask(task_factory_target_->makeTask(std::move(upload)));
}

bool FileTransfer::isTargetInside(const Task& task) const
{
    // Only the client's own disk can be looked at; the host serves what it is sent with the
    // rights of its user, and every name in the path has been checked to be one component.
    if (type_ != Type::DOWNLOADER)
        return true;
    if (canonical_target_path_.isEmpty())
        return false;

    const auto inside = [this](const QString& canonical) {
        if (canonical == canonical_target_path_)
            return true;
        return canonical.startsWith(common::joinPath(canonical_target_path_, QString()));
    };

    // The folder the entry goes into must be the target folder or inside it, however it is
    // reached (a link among the folders would lead elsewhere).
    const QFileInfo target(task.target_path);
    if (!inside(QFileInfo(target.path()).canonicalFilePath()))
        return false;
    // An existing folder that is a link elsewhere would take the folder's contents there.
    if (task.is_directory && target.exists())
        return inside(target.canonicalFilePath());
    return true;
}

void FileTransfer::onTaskDone(common::FileTask task)
{
    DCHECK_ON_OWN_THREAD(this);
    if (finished_)
        return;
    const bool from_source = task.target() == sourceTarget();
    int& next_in_flight = from_source ? next_source_in_flight_ : next_target_in_flight_;
    if (next_opened_ && next_in_flight > 0 &&
        (from_source ? source_in_flight_ : target_in_flight_) == 0)
    {
        // That side has answered everything of the current file: this reply is the next file's.
        --next_in_flight;
        next_replies_.append(std::move(task));
        settleFile();
        return;
    }
    if (from_source)
        onSourceTaskDone(task);
    else
        onTargetTaskDone(task);
}

void FileTransfer::onSourceTaskDone(const common::FileTask& task)
{
    if (tasks_.isEmpty())
    {
        LOG(INFO) << "No more tasks";
        return;
    }

    const proto::file_transfer::Request& request = task.request();
    const proto::file_transfer::Reply& reply = task.reply();
    const Task& current = tasks_.front();

    if (request.has_download_request())
    {
        if (source_in_flight_ > 0)
            --source_in_flight_;
        if (!isSuccess(task))
            failFile(Error::TYPE_OPEN_FILE, reply.error_code(), current.source_path);
        else if (file_failed_)
            settleFile();
        return;
    }

    if (request.has_packet_request())
    {
        onSourcePacket(task);
        return;
    }

    onError(Error::TYPE_OTHER, proto::file_transfer::ERROR_CODE_UNKNOWN, QString());
}

void FileTransfer::onTargetTaskDone(const common::FileTask& task)
{
    if (tasks_.isEmpty())
        return;

    const proto::file_transfer::Request& request = task.request();
    const proto::file_transfer::Reply& reply = task.reply();
    const Task& current = tasks_.front();

    if (request.has_create_directory_request())
    {
        if (isSuccess(task) ||
            reply.error_code() == proto::file_transfer::ERROR_CODE_PATH_ALREADY_EXISTS)
        {
            doNextTask();
            return;
        }
        onError(Error::TYPE_CREATE_DIRECTORY, reply.error_code(), current.target_path);
        return;
    }

    if (request.has_upload_request())
    {
        if (target_in_flight_ > 0)
            --target_in_flight_;
        if (isSuccess(task))
        {
            // Open even when the source failed: a choice to go on then discards it.
            target_file_open_ = true;
            if (file_failed_)
            {
                settleFile();
                return;
            }
            if (!held_packet_.isNull())
            {
                const common::FileTask held = std::exchange(held_packet_, common::FileTask());
                forwardPacket(held);
                return;
            }
            requestPackets();
            return;
        }
        failFile(reply.error_code() == proto::file_transfer::ERROR_CODE_PATH_ALREADY_EXISTS
                     ? Error::TYPE_ALREADY_EXISTS
                     : Error::TYPE_CREATE_FILE,
                 reply.error_code(), current.target_path);
        return;
    }

    if (request.has_packet())
    {
        onTargetPacketDone(task);
        return;
    }

    onError(Error::TYPE_OTHER, proto::file_transfer::ERROR_CODE_UNKNOWN, QString());
}

void FileTransfer::onSourcePacket(const common::FileTask& task)
{
    if (source_in_flight_ > 0)
        --source_in_flight_;
    // Asked for before the file failed or beyond its last packet: nothing to forward.
    if (file_failed_ || last_packet_received_)
    {
        openNextFile();
        settleFile();
        return;
    }

    if (!isSuccess(task))
    {
        failFile(Error::TYPE_READ_FILE, task.reply().error_code(), tasks_.front().source_path);
        return;
    }
    // The first piece may come before the target has opened the file.
    if (!target_file_open_)
    {
        held_packet_ = task;
        return;
    }
    forwardPacket(task);
}

void FileTransfer::forwardPacket(const common::FileTask& task)
{
    const Task& current = tasks_.front();
    const proto::file_transfer::Packet& packet = task.reply().packet();
    if (!size_announced_ && (packet.flags() & proto::file_transfer::Packet::FIRST_PACKET))
    {
        size_announced_ = true;
        announced_size_ = packet.file_size();
    }
    received_size_ += packet.data().size();
    // Caught here rather than by the target's writer, whose refusal would read as a fault of
    // the target's own disk.
    if (size_announced_ && received_size_ > announced_size_)
    {
        LOG(WARNING) << "The source sent more than the size it announced:" << current.source_path
                     << "(" << received_size_ << "bytes of" << announced_size_ << ")";
        failFile(Error::TYPE_SIZE_EXCEEDED, proto::file_transfer::ERROR_CODE_FILE_READ_ERROR,
                 current.source_path);
        return;
    }
    if (packet.flags() & proto::file_transfer::Packet::LAST_PACKET)
        last_packet_received_ = true;

    proto::file_transfer::Request forward;
    *forward.mutable_packet() = packet;
    ++target_in_flight_;
    Q_EMIT sig_doTask(task_factory_target_->makeTask(std::move(forward)));
    requestPackets();
    openNextFile();
}

void FileTransfer::openNextFile()
{
    static_assert(kMaxFilesAhead == 1, "the engine keeps the state of one file ahead");
    if (next_opened_ || file_failed_ || is_canceled_ || !last_packet_received_ ||
        source_in_flight_ > 0 || tasks_.size() < 2 || !task_factory_source_ ||
        !task_factory_target_)
    {
        return;
    }
    // Only a file follows another file's last piece at once: a folder, a refused entry or a target
    // outside the target folder waits for its turn.
    Task& next = tasks_[1];
    if (next.is_directory || next.refusal != Task::NOT_REFUSED || !isTargetInside(next))
        return;

    next.overwrite = false;
    next_opened_ = true;
    next_source_in_flight_ = 2;
    next_target_in_flight_ = 1;
    sendOpens(next);
}

bool FileTransfer::nextTargetMayBeOpen() const
{
    if (!next_opened_)
        return false;
    if (next_target_in_flight_ > 0)
        return true;
    for (const common::FileTask& reply : next_replies_)
    {
        if (reply.target() != sourceTarget() && reply.request().has_upload_request())
            return isSuccess(reply);
    }
    return false;
}

void FileTransfer::onTargetPacketDone(const common::FileTask& task)
{
    if (discarding_target_file_)
    {
        // The target has dropped the file it was writing; the choice was to go on.
        discarding_target_file_ = false;
        target_file_open_ = false;
        doNextTask();
        return;
    }
    if (target_in_flight_ > 0)
        --target_in_flight_;

    const proto::file_transfer::Request& request = task.request();
    const Task& current = tasks_.front();
    const bool last_packet =
        (request.packet().flags() & proto::file_transfer::Packet::LAST_PACKET) != 0;
    if (!isSuccess(task))
    {
        // A failed write drops the target's writer: nothing of this file is open any more.
        // A failed last packet means the target found the file short and removed it.
        if (last_packet)
            LOG(INFO) << "File was not kept by the target:" << current.target_path;
        else
            logIncompleteFile();
        target_file_open_ = false;
        failFile(Error::TYPE_WRITE_FILE, task.reply().error_code(), current.target_path);
        return;
    }
    if (file_failed_)
    {
        settleFile();
        return;
    }

    task_written_size_ += static_cast<int64_t>(request.packet().data().size());
    if (current.size != 0 && total_size_ != 0)
    {
        const int64_t counted =
            std::min(kPacketSize, std::max<int64_t>(0, current.size - task_transferred_size_));
        task_transferred_size_ += counted;
        total_transferred_size_ += counted;
        bytes_per_time_ += counted;

        const int task_percentage = percentage(task_transferred_size_, current.size);
        const int total_percentage = percentage(total_transferred_size_, total_size_);
        if (task_percentage != task_percentage_ || total_percentage != total_percentage_)
        {
            task_percentage_ = task_percentage;
            total_percentage_ = total_percentage;
            Q_EMIT sig_progressChanged(total_percentage_, task_percentage_);
        }
    }

    if (last_packet)
    {
        if (task_written_size_ < current.size)
            logIncompleteFile();
        target_file_open_ = false;
        last_packet_written_ = true;
        settleFile();
        return;
    }
    requestPackets();
}

void FileTransfer::requestPackets()
{
    while (!file_failed_ && !last_packet_received_ && !cancel_requested_ &&
           source_in_flight_ + target_in_flight_ < kMaxPiecesInFlight)
    {
        if (is_canceled_ && size_announced_)
        {
            // The cancellation answers the request it comes with, so it waits until the source
            // has answered those before it.
            if (source_in_flight_ > 0)
                return;
            cancel_requested_ = true;
            ++source_in_flight_;
            Q_EMIT sig_doTask(
                task_factory_source_->packetRequest(proto::file_transfer::PacketRequest::CANCEL));
            return;
        }

        // The first packet tells how many there are: until it came, one request at a time, and
        // after it never more requests than packets left, since a request beyond the last packet
        // would be answered with an error.
        if (!size_announced_)
        {
            if (source_in_flight_ > 0)
                return;
        }
        else
        {
            const uint64_t left = announced_size_ - std::min(received_size_, announced_size_);
            const uint64_t pieces = std::max<uint64_t>(
                1, (left + static_cast<uint64_t>(kPacketSize) - 1) / static_cast<uint64_t>(kPacketSize));
            if (static_cast<uint64_t>(source_in_flight_) >= pieces)
                return;
        }

        ++source_in_flight_;
        Q_EMIT sig_doTask(
            task_factory_source_->packetRequest(proto::file_transfer::PacketRequest::NO_FLAGS));
    }
}

void FileTransfer::failFile(Error::Type type, ErrorCode code, const QString& path)
{
    // When both sides fail to open the file, the source's failure is the one told.
    const bool source_first = type == Error::TYPE_OPEN_FILE && file_failed_ &&
                              (file_error_.type == Error::TYPE_ALREADY_EXISTS ||
                               file_error_.type == Error::TYPE_CREATE_FILE);
    if (!file_failed_ || source_first)
    {
        file_failed_ = true;
        file_error_ = Error(type, code, path);
    }
    settleFile();
}

void FileTransfer::settleFile()
{
    if (source_in_flight_ > 0 || target_in_flight_ > 0)
        return;
    // A failure is told, and a stop ends the copy, once the next file's opens are answered too:
    // then it is known whether the target holds a temporary file of it to discard.
    if ((file_failed_ || is_canceled_) && next_opened_ &&
        (next_source_in_flight_ > 0 || next_target_in_flight_ > 0))
    {
        return;
    }
    if (file_failed_)
    {
        file_failed_ = false;
        const Error error = file_error_;
        onError(error.type, error.code, error.path);
        return;
    }
    if (last_packet_written_)
        doNextTask();
}

void FileTransfer::doNextTask()
{
    if (is_canceled_)
        tasks_.clear();
    else if (!tasks_.isEmpty())
        tasks_.pop_front();

    if (!tasks_.isEmpty())
    {
        doCurrentTask(false);
        return;
    }

    if (cancel_timer_ && cancel_timer_->isActive())
        cancel_timer_->stop();
    onFinished(FROM_HERE);
}

void FileTransfer::onError(Error::Type type, ErrorCode code, const QString& path)
{
    if (is_canceled_)
    {
        // The user has asked to stop: a failing step ends the transfer instead of a question.
        LOG(INFO) << "Error while stopping:" << type << code << path;
        doNextTask();
        return;
    }

    auto remembered = actions_.constFind(type);
    if (remembered != actions_.constEnd())
    {
        setAction(type, remembered.value());
        return;
    }

    Q_EMIT sig_errorOccurred(Error(type, code, path));
}

void FileTransfer::setAction(Error::Type error_type, Error::Action action)
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Set action for error" << error_type << ":" << action;
    if (finished_)
        return;

    switch (action)
    {
        case Error::ACTION_ABORT:
            onFinished(FROM_HERE);
            break;

        case Error::ACTION_SKIP:
            if (target_file_open_)
                discardTargetFile();
            else
                doNextTask();
            break;

        case Error::ACTION_SKIP_ALL:
            actions_.insert(error_type, action);
            LOG(INFO) << "Set action for error" << error_type << ":" << action;
            if (target_file_open_)
                discardTargetFile();
            else
                doNextTask();
            break;

        case Error::ACTION_REPLACE:
            doCurrentTask(true);
            break;

        case Error::ACTION_REPLACE_ALL:
            actions_.insert(error_type, action);
            doCurrentTask(true);
            break;

        default:
            break;
    }
}

void FileTransfer::stop()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "File transfer stop";
    if (finished_)
        return;

    // Not started yet, or still listing: nothing is open on either side.
    if (queue_builder_ || !task_factory_source_)
    {
        delete queue_builder_;
        onFinished(FROM_HERE);
        return;
    }

    is_canceled_ = true;
    cancel_timer_->start(kCancelTimeout);
}

void FileTransfer::logIncompleteFile()
{
    if (!target_file_open_ || tasks_.isEmpty())
        return;
    const Task& current = tasks_.front();
    LOG(WARNING) << "File not completed, discarded by the target:" << current.target_path << "("
                 << task_written_size_ << "of" << current.size << "bytes)";
}

void FileTransfer::discardTargetFile()
{
    if ((!target_file_open_ && !nextTargetMayBeOpen()) || !task_factory_target_)
        return;

    logIncompleteFile();
    // An empty last packet without a first one: the target deletes its temporary file and keeps
    // whatever was under the final name.
    proto::file_transfer::Packet packet;
    packet.set_flags(proto::file_transfer::Packet::LAST_PACKET);
    discarding_target_file_ = true;
    Q_EMIT sig_doTask(task_factory_target_->packet(packet));
}

void FileTransfer::onFinished(const base::SourceLocation& location)
{
    if (finished_)
        return;
    finished_ = true;
    LOG(INFO) << "File transfer finished (from" << location << ")";

    // Aborted, or stopped without the final packet: the target still discards the file (the
    // reply is not waited for).
    discardTargetFile();
    if (speed_update_timer_)
        speed_update_timer_->stop();
    if (cancel_timer_)
        cancel_timer_->stop();
    Q_EMIT sig_finished();
}

// static
int64_t FileTransfer::calculateSpeed(int64_t previous_speed, int64_t bytes, int64_t elapsed_ms)
{
    if (elapsed_ms <= 0)
        return previous_speed;
    const double speed = (1000.0 / static_cast<double>(elapsed_ms)) *
                             static_cast<double>(bytes) * 0.9 +
                         static_cast<double>(previous_speed) * (1.0 - 0.9);
    return static_cast<int64_t>(speed);
}

void FileTransfer::updateSpeed()
{
    const std::chrono::nanoseconds now = clock_();
    const int64_t elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - speed_update_timestamp_)
            .count();
    speed_update_timestamp_ = now;

    speed_ = calculateSpeed(speed_, bytes_per_time_, elapsed_ms);
    bytes_per_time_ = 0;
    Q_EMIT sig_currentSpeedChanged(speed_);
}

FileTransferQueueBuilder::FileTransferQueueBuilder(common::FileTask::Target target,
                                                   QObject* parent)
    : FileQueueBuilder(target, FileTransfer::kMaxDepth, FileTransfer::kMaxEntries, parent)
{
    // Nothing else.
}

FileTransferQueueBuilder::~FileTransferQueueBuilder() = default;

void FileTransferQueueBuilder::addTask(const QString& source_folder,
                                       const QString& target_folder,
                                       const FileTransfer::Item& item, int depth)
{
    ++entries_;

    FileTransfer::Task task;
    task.depth = depth;
    task.overwrite = false;

    // The name is joined to both folders: it must be exactly one component, or it could name
    // something outside them.
    if (!common::isValidPathComponent(item.name))
    {
        LOG(WARNING) << "Refused name from listing:" << item.name << "in" << source_folder;
        task.source_path = common::joinPath(source_folder, item.name);
        task.refusal = FileTransfer::Task::REFUSED_NAME;
        pending_tasks_.append(std::move(task));
        return;
    }

    total_size_ = std::min(total_size_ + std::clamp<int64_t>(item.size, 0, kMaxItemSize),
                           std::numeric_limits<int64_t>::max() / 2);

    task.source_path = common::joinPath(source_folder, item.name);
    task.target_path = common::joinPath(target_folder, item.name);
    task.is_directory = item.is_directory;
    task.size = std::clamp<int64_t>(item.size, 0, kMaxItemSize);
    pending_tasks_.append(std::move(task));
}

void FileTransferQueueBuilder::refuseListing(const FileTransfer::Task& folder,
                                             QList<FileTransfer::Task>* list)
{
    LOG(WARNING) << "Folder not listed (depth" << folder.depth << ", entries" << entries_
                 << "):" << folder.source_path;
    FileTransfer::Task refused;
    refused.source_path = folder.source_path;
    refused.depth = folder.depth;
    refused.refusal = FileTransfer::Task::REFUSED_LISTING;
    list->append(std::move(refused));
}

void FileTransferQueueBuilder::doPendingTasks()
{
    while (!pending_tasks_.isEmpty())
    {
        tasks_.append(pending_tasks_.takeFirst());
        const FileTransfer::Task& task = tasks_.last();
        if (!task.is_directory || task.refusal != FileTransfer::Task::NOT_REFUSED)
            continue;

        // The folder itself is still created; what it holds is not listed.
        if (task.depth >= max_depth_ || entries_ >= max_entries_ ||
            isListedBefore(task.source_path))
        {
            refuseListing(task, &tasks_);
            continue;
        }

        Q_EMIT sig_doTask(task_factory_->fileList(task.source_path));
        return;
    }
    Q_EMIT sig_finished(proto::file_transfer::ERROR_CODE_SUCCESS);
}

void FileTransferQueueBuilder::onTaskDone(common::FileTask task)
{
    const proto::file_transfer::List* listing = listingOf(task);
    if (!listing)
        return;
    if (tasks_.isEmpty())
    {
        onAborted(proto::file_transfer::ERROR_CODE_UNKNOWN);
        return;
    }

    const FileTransfer::Task folder = tasks_.last();
    for (const auto& item : listing->item())
    {
        if (entries_ >= max_entries_)
        {
            refuseListing(folder, &pending_tasks_);
            break;
        }
        addTask(folder.source_path, folder.target_path,
                FileTransfer::Item(QString::fromStdString(item.name()), item.is_directory(),
                                   clampSize(item.size())),
                folder.depth + 1);
    }
    doPendingTasks();
}

void FileTransferQueueBuilder::onAborted(proto::file_transfer::ErrorCode error_code)
{
    LOG(INFO) << "Aborted:" << error_code;
    pending_tasks_.clear();
    tasks_.clear();
    total_size_ = 0;
    Q_EMIT sig_finished(error_code);
}

} // namespace client
