#include "common/file_transfer/file_worker.h"

#include "base/logging.h"
#include "common/file_transfer/directory_enumerator.h"
#include "common/file_name.h"
#include "common/file_transfer/file_packet_reader.h"
#include "common/file_transfer/file_packet_writer.h"
#include "common/file_transfer/volume_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

namespace common {

namespace {

using proto::file_transfer::DriveList;
using proto::file_transfer::Reply;

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Whether anything, even a dangling symbolic link, is at |path|.
bool pathExists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A path from the requester is served as it is, with the rights this process has, unless it holds
// a NUL (which would cut it short at the file system) or an empty component.
bool checkPath(const QString& path, Reply* reply)
{
    if (isValidRequestPath(path))
        return true;
    LOG(WARNING) << "Invalid path in request:" << path;
    reply->set_error_code(proto::file_transfer::ERROR_CODE_INVALID_PATH_NAME);
    return false;
}

} // namespace

FileWorker::FileWorker(QObject* parent)
    : QObject(parent)
{
    LOG(INFO) << "Ctor";
}

FileWorker::~FileWorker()
{
    LOG(INFO) << "Dtor";
    packet_reader_.reset();
    packet_writer_.reset();
}

void FileWorker::doRequest(common::FileTask task)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (task.isNull())
        return;

    Reply reply;
    doRequest(task.request(), &reply);

    // The factory lives on another thread: the task reaches it there, if it still exists.
    task.complete(std::move(reply));
}

void FileWorker::doRequest(const proto::file_transfer::Request& request, Reply* reply)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (request.has_drive_list_request())
        doDriveListRequest(reply);
    else if (request.has_file_list_request())
        doFileListRequest(request.file_list_request(), reply);
    else if (request.has_create_directory_request())
        doCreateDirectoryRequest(request.create_directory_request(), reply);
    else if (request.has_rename_request())
        doRenameRequest(request.rename_request(), reply);
    else if (request.has_remove_request())
        doRemoveRequest(request.remove_request(), reply);
    else if (request.has_download_request())
        doDownloadRequest(request.download_request(), reply);
    else if (request.has_upload_request())
        doUploadRequest(request.upload_request(), reply);
    else if (request.has_packet_request())
        doPacketRequest(request.packet_request(), reply);
    else if (request.has_packet())
        doPacket(request.packet(), reply);
    else
        reply->set_error_code(proto::file_transfer::ERROR_CODE_INVALID_REQUEST);
}

void FileWorker::readAhead()
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (packet_reader_)
        packet_reader_->readAhead();
}

void FileWorker::doDriveListRequest(Reply* reply)
{
    DriveList* drive_list = reply->mutable_drive_list();

    for (const Volume& volume : mountedVolumes())
    {
        DriveList::Item* item = drive_list->add_item();
        item->set_type(volume.type);
        item->set_path(volume.root_path.toStdString());
    }

    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir())
    {
        DriveList::Item* item = drive_list->add_item();
        item->set_type(DriveList::Item::TYPE_DESKTOP_FOLDER);
        item->set_path(desktop.toStdString());
    }

    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    if (!home.isEmpty())
    {
        DriveList::Item* item = drive_list->add_item();
        item->set_type(DriveList::Item::TYPE_HOME_FOLDER);
        item->set_path(home.toStdString());
    }

    reply->set_error_code(drive_list->item_size() > 0 ? proto::file_transfer::ERROR_CODE_SUCCESS
                                                      : proto::file_transfer::ERROR_CODE_NO_DRIVES_FOUND);
}

void FileWorker::doFileListRequest(const proto::file_transfer::ListRequest& request, Reply* reply)
{
    const QString path = fromUtf8(request.path());
    if (!checkPath(path, reply))
        return;
    const QFileInfo info(path);

    if (!info.exists())
    {
        LOG(WARNING) << "Requested directory not exists:" << path;
        reply->set_error_code(proto::file_transfer::ERROR_CODE_PATH_NOT_FOUND);
        return;
    }
    if (!info.isDir())
    {
        LOG(WARNING) << "Requested directory is not directory:" << path;
        reply->set_error_code(proto::file_transfer::ERROR_CODE_INVALID_PATH_NAME);
        return;
    }

    proto::file_transfer::List* file_list = reply->mutable_file_list();
    DirectoryEnumerator enumerator(path);
    for (; !enumerator.isAtEnd(); enumerator.advance())
    {
        proto::file_transfer::List::Item* item = file_list->add_item();
        item->set_name(enumerator.name().toStdString());
        item->set_size(enumerator.size());
        item->set_modification_time(enumerator.modificationTime());
        item->set_is_directory(enumerator.isDirectory());
    }

    // A folder the user may not read must not look empty: that would invite copying "all" of it.
    if (enumerator.hasError())
    {
        reply->clear_file_list();
        reply->set_error_code(proto::file_transfer::ERROR_CODE_ACCESS_DENIED);
        return;
    }

    reply->set_error_code(proto::file_transfer::ERROR_CODE_SUCCESS);
}

void FileWorker::doCreateDirectoryRequest(const proto::file_transfer::CreateDirectoryRequest& request,
                                          Reply* reply)
{
    const QString path = fromUtf8(request.path());
    if (!checkPath(path, reply))
        return;

    if (pathExists(path))
    {
        LOG(WARNING) << "Directory already exists:" << path;
        reply->set_error_code(proto::file_transfer::ERROR_CODE_PATH_ALREADY_EXISTS);
        return;
    }

    if (!QDir().mkdir(path))
    {
        LOG(WARNING) << "Unable to create directory:" << path;
        reply->set_error_code(proto::file_transfer::ERROR_CODE_ACCESS_DENIED);
        return;
    }

    reply->set_error_code(proto::file_transfer::ERROR_CODE_SUCCESS);
}

void FileWorker::doRenameRequest(const proto::file_transfer::RenameRequest& request, Reply* reply)
{
    const QString old_name = fromUtf8(request.old_name());
    const QString new_name = fromUtf8(request.new_name());
    if (!checkPath(old_name, reply) || !checkPath(new_name, reply))
        return;

    if (old_name == new_name)
    {
        LOG(WARNING) << "Name of new and old element is equal:" << old_name;
        reply->set_error_code(proto::file_transfer::ERROR_CODE_SUCCESS);
        return;
    }

    if (!pathExists(old_name))
    {
        LOG(WARNING) << "File being renamed does not exist or cannot be accessed:" << old_name;
        reply->set_error_code(proto::file_transfer::ERROR_CODE_PATH_NOT_FOUND);
        return;
    }

    if (pathExists(new_name))
    {
        LOG(WARNING) << "File with the new name already exists:" << new_name;
        reply->set_error_code(proto::file_transfer::ERROR_CODE_PATH_ALREADY_EXISTS);
        return;
    }

    // Qt renames without replacing, so a target made after the check above is not overwritten.
    if (!QDir().rename(old_name, new_name))
    {
        LOG(WARNING) << "Failed to rename file from" << old_name << "to" << new_name;
        reply->set_error_code(proto::file_transfer::ERROR_CODE_ACCESS_DENIED);
        return;
    }

    reply->set_error_code(proto::file_transfer::ERROR_CODE_SUCCESS);
}

void FileWorker::doRemoveRequest(const proto::file_transfer::RemoveRequest& request, Reply* reply)
{
    const QString path = fromUtf8(request.path());
    if (!checkPath(path, reply))
        return;
    const QFileInfo info(path);

    if (!pathExists(path))
    {
        LOG(WARNING) << "Path to be deleted was not found or could not be accessed:" << path;
        reply->set_error_code(proto::file_transfer::ERROR_CODE_PATH_NOT_FOUND);
        return;
    }

    // A link is removed as itself, never the folder or file it points to. Removing a file needs
    // only the folder's permission, so its own permissions are left as they are: a failed
    // removal must not leave it writable by everybody.
    if (info.isDir() && !info.isSymLink())
    {
        if (!QDir().rmdir(path))
        {
            LOG(WARNING) << "Unable to remove direcotry:" << path;
            reply->set_error_code(proto::file_transfer::ERROR_CODE_ACCESS_DENIED);
            return;
        }
    }
    else if (!QFile::remove(path))
    {
        LOG(WARNING) << "Unable to remove file:" << path;
        reply->set_error_code(proto::file_transfer::ERROR_CODE_ACCESS_DENIED);
        return;
    }

    reply->set_error_code(proto::file_transfer::ERROR_CODE_SUCCESS);
}

void FileWorker::doDownloadRequest(const proto::file_transfer::DownloadRequest& request, Reply* reply)
{
    const QString path = fromUtf8(request.path());
    if (!checkPath(path, reply))
    {
        packet_reader_.reset();
        return;
    }

    // A link to a folder (which listings show as not a folder) is never followed.
    const QFileInfo info(path);
    if (info.isSymLink() && info.isDir())
    {
        packet_reader_.reset();
        LOG(WARNING) << "Unable to open file (a link to a folder):" << path;
        reply->set_error_code(proto::file_transfer::ERROR_CODE_INVALID_PATH_NAME);
        return;
    }

    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
    {
        packet_reader_.reset();
        LOG(WARNING) << "Unable to open file:" << path;
        reply->set_error_code(proto::file_transfer::ERROR_CODE_FILE_OPEN_ERROR);
        return;
    }

    // A folder has no content to send.
    struct stat opened;
    if (::fstat(file->handle(), &opened) != 0 || S_ISDIR(opened.st_mode))
    {
        packet_reader_.reset();
        LOG(WARNING) << "Unable to open file:" << path;
        reply->set_error_code(proto::file_transfer::ERROR_CODE_FILE_OPEN_ERROR);
        return;
    }

    packet_reader_ = std::make_unique<FilePacketReader>(std::move(file));
    reply->set_error_code(proto::file_transfer::ERROR_CODE_SUCCESS);
}

void FileWorker::doUploadRequest(const proto::file_transfer::UploadRequest& request, Reply* reply)
{
    const QString path = fromUtf8(request.path());
    if (!checkPath(path, reply))
        return;

    if (!request.overwrite() && pathExists(path))
    {
        LOG(WARNING) << "File already exists:" << path;
        reply->set_error_code(proto::file_transfer::ERROR_CODE_PATH_ALREADY_EXISTS);
        return;
    }

    // The previous writer goes first: its unfinished temporary file is deleted.
    packet_writer_.reset();

    // The data goes to a temporary file; the final name is given (and an existing file replaced,
    // with overwrite) only when the last packet has been written.
    // What a killed agent of this user left in the folder goes first.
    FilePacketWriter::removeStaleTemporaryFiles(QFileInfo(path).path());
    bool disk_full = false;
    packet_writer_ = FilePacketWriter::create(path, request.overwrite(), &disk_full);
    if (!packet_writer_)
    {
        LOG(WARNING) << "Unable to create file:" << path;
        reply->set_error_code(disk_full ? proto::file_transfer::ERROR_CODE_DISK_FULL
                                        : proto::file_transfer::ERROR_CODE_FILE_CREATE_ERROR);
        return;
    }

    reply->set_error_code(proto::file_transfer::ERROR_CODE_SUCCESS);
}

void FileWorker::doPacketRequest(const proto::file_transfer::PacketRequest& request, Reply* reply)
{
    if (!packet_reader_)
    {
        LOG(ERROR) << "Unexpected file packet request";
        reply->set_error_code(proto::file_transfer::ERROR_CODE_UNKNOWN);
        return;
    }

    std::unique_ptr<proto::file_transfer::Packet> packet = packet_reader_->readNextPacket(request);
    if (!packet)
    {
        packet_reader_.reset();
        reply->set_error_code(proto::file_transfer::ERROR_CODE_FILE_READ_ERROR);
        return;
    }

    if (packet->flags() & proto::file_transfer::Packet::LAST_PACKET)
        packet_reader_.reset();

    *reply->mutable_packet() = std::move(*packet);
    reply->set_error_code(proto::file_transfer::ERROR_CODE_SUCCESS);
}

void FileWorker::doPacket(const proto::file_transfer::Packet& packet, Reply* reply)
{
    if (!packet_writer_)
    {
        LOG(ERROR) << "Unexpected file packet";
        reply->set_error_code(proto::file_transfer::ERROR_CODE_UNKNOWN);
        return;
    }

    if (!packet_writer_->writeNextPacket(packet))
    {
        reply->set_error_code(packet_writer_->isDiskFull() ? proto::file_transfer::ERROR_CODE_DISK_FULL
                                                           : proto::file_transfer::ERROR_CODE_FILE_WRITE_ERROR);
        packet_writer_.reset();
        return;
    }

    if (packet.flags() & proto::file_transfer::Packet::LAST_PACKET)
        packet_writer_.reset();

    reply->set_error_code(proto::file_transfer::ERROR_CODE_SUCCESS);
}

} // namespace common
