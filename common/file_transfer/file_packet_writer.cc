#include "common/file_transfer/file_packet_writer.h"

#include "base/logging.h"
#include "base/sys/store_file.h"
#include "common/file_name.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace common {

namespace {

constexpr char kTemporaryPrefix[] = ".kelto-";
constexpr char kTemporarySuffix[] = ".part";
constexpr int kCreateAttempts = 16;

QString temporaryName()
{
    const quint64 random = QRandomGenerator::system()->generate64();
    return QLatin1String(kTemporaryPrefix) + QString::number(random, 16).rightJustified(16, u'0') +
        QLatin1String(kTemporarySuffix);
}

// The lock that marks a temporary file as being written; false when the name no longer leads
// to |fd| (a cleaner took the file between its creation and the lock), so it must not be used.
bool lockTemporaryFile(int fd, const QString& path)
{
    // A file system without locks leaves the file unmarked: it is written all the same.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return false;
    struct stat by_fd;
    struct stat by_name;
    return ::fstat(fd, &by_fd) == 0 && ::lstat(QFile::encodeName(path).constData(), &by_name) == 0 &&
        by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino;
}

// Renames |from| to |to| only if nothing is at |to|.
int renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    int result = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (result == 0 || (errno != EINVAL && errno != ENOSYS))
        return result;

    // A file system without the flag: a hard link fails as well when the name is taken.
    result = ::link(from.constData(), to.constData());
    if (result == 0)
        ::unlink(from.constData());
    return result;
}

} // namespace

// static
std::unique_ptr<FilePacketWriter> FilePacketWriter::create(const QString& path, bool replace, bool* disk_full)
{
    if (disk_full)
        *disk_full = false;
    const QFileInfo target(path);
    if (path.endsWith(QLatin1Char('/')) || (target.isDir() && !target.isSymLink()))
    {
        LOG(WARNING) << "Unable to create file (a folder):" << path;
        return nullptr;
    }

    const QString folder = target.path();
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt)
    {
        const QString temporary_path = joinPath(folder, temporaryName());
        auto file = std::make_unique<QFile>(temporary_path);
        // A new file only: never one that is there already, nor the target of a link.
        errno = 0;
        if (file->open(QIODevice::WriteOnly | QIODevice::Unbuffered | QIODevice::NewOnly))
        {
            if (!lockTemporaryFile(file->handle(), temporary_path))
            {
                // Taken away before it was held: another name.
                file->close();
                continue;
            }
            // A replacement keeps the permissions of the file it replaces.
            struct stat existing;
            if (replace && ::stat(QFile::encodeName(path).constData(), &existing) == 0 &&
                S_ISREG(existing.st_mode))
            {
                ::fchmod(file->handle(), existing.st_mode & 07777);
            }
            return std::unique_ptr<FilePacketWriter>(
                new FilePacketWriter(path, temporary_path, std::move(file), replace));
        }

        const int error = errno;
        const QFileInfo taken(temporary_path);
        if (!taken.exists() && !taken.isSymLink())
        {
            // Not a clash of names: the folder refuses new files, for want of space (an inode
            // is space as well) or otherwise.
            if (disk_full)
                *disk_full = error == ENOSPC || error == EDQUOT;
            break;
        }
    }

    LOG(WARNING) << "Unable to create temporary file in" << folder;
    return nullptr;
}

// static
int FilePacketWriter::removeStaleTemporaryFiles(const QString& folder)
{
    static std::mutex mutex;
    static QSet<QString> cleaned;
    {
        std::lock_guard lock(mutex);
        if (cleaned.contains(folder))
            return 0;
        cleaned.insert(folder);
    }

    int removed = 0;
    const QStringList names = QDir(folder).entryList({ QLatin1String(kTemporaryPrefix) + u'*' +
                                                       QLatin1String(kTemporarySuffix) },
                                                     QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names)
    {
        if (!isTemporaryName(name))
            continue;
        const QString temporary_path = joinPath(folder, name);
        const int fd = ::open(QFile::encodeName(temporary_path).constData(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info;
        // Another user's upload into a shared folder is not this process's to judge.
        const bool ours = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
        // Held while the file is unlinked: no writer can take it meanwhile.
        if (ours && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::unlink(QFile::encodeName(temporary_path).constData()) == 0)
        {
            LOG(INFO) << "Removed the partial file of an upload whose writer is gone:" << temporary_path
                      << "(" << info.st_size << "bytes)";
            ++removed;
        }
        ::close(fd);
    }
    return removed;
}

// static
bool FilePacketWriter::isTemporaryName(const QString& name)
{
    // Exactly the form temporaryName() gives: the prefix, 16 lower-case hex digits, the suffix.
    const qsizetype prefix = static_cast<qsizetype>(sizeof(kTemporaryPrefix) - 1);
    const qsizetype suffix = static_cast<qsizetype>(sizeof(kTemporarySuffix) - 1);
    if (name.size() != prefix + 16 + suffix || !name.startsWith(QLatin1String(kTemporaryPrefix)) ||
        !name.endsWith(QLatin1String(kTemporarySuffix)))
    {
        return false;
    }
    for (qsizetype i = prefix; i < prefix + 16; ++i)
    {
        const QChar c = name[i];
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

FilePacketWriter::FilePacketWriter(const QString& path, const QString& temporary_path,
                                   std::unique_ptr<QFile> file, bool replace)
    : path_(path),
      temporary_path_(temporary_path),
      file_(std::move(file)),
      replace_(replace)
{
}

FilePacketWriter::~FilePacketWriter()
{
    if (complete_)
        return;

    if (file_ && file_->isOpen())
        file_->close();
    if (::unlink(QFile::encodeName(temporary_path_).constData()) != 0 && errno != ENOENT)
    {
        LOG(WARNING) << "Unable to remove unfinished file:" << temporary_path_ << ":"
                     << std::strerror(errno);
    }
}

bool FilePacketWriter::writeNextPacket(const proto::file_transfer::Packet& packet)
{
    const uint32_t flags = packet.flags();
    const bool first = flags & proto::file_transfer::Packet::FIRST_PACKET;
    const bool last = flags & proto::file_transfer::Packet::LAST_PACKET;
    const uint64_t size = packet.data().size();

    if (complete_ || !file_->isOpen())
    {
        LOG(ERROR) << "Wrong packet size (the file is already complete)";
        return false;
    }

    if (size == 0)
    {
        if (!last)
        {
            LOG(ERROR) << "Wrong packet size";
            return false;
        }
        if (!first)
            return true; // Cancelled: the file stays open and goes with the writer.
    }

    if (first)
    {
        if (started_)
        {
            LOG(ERROR) << "Wrong packet size (second first packet)";
            return false;
        }
        started_ = true;
        file_size_ = packet.file_size();
        left_size_ = file_size_;
    }
    else if (!started_)
    {
        LOG(ERROR) << "Wrong packet size (data before the first packet)";
        return false;
    }

    if (size > left_size_)
    {
        LOG(ERROR) << "Wrong packet size (" << size << "bytes with" << left_size_ << "left)";
        return false;
    }

    if (size > 0)
    {
        if (!file_->seek(static_cast<qint64>(file_size_ - left_size_)))
        {
            LOG(ERROR) << "seek failed";
            return false;
        }
        errno = 0;
        if (file_->write(packet.data().data(), static_cast<qint64>(size)) != static_cast<qint64>(size))
        {
            const int error = errno;
            noteWriteError(error);
            LOG(ERROR) << "Unable to write file:" << temporary_path_ << ":" << std::strerror(error);
            return false;
        }
        left_size_ -= size;
    }

    if (last)
    {
        if (left_size_ != 0)
        {
            LOG(ERROR) << "Wrong packet size (the last packet leaves" << left_size_
                       << "of" << file_size_ << "bytes missing)";
            return false;
        }
        if (!commit())
            return false;
        file_size_ = 0;
    }

    return true;
}

void FilePacketWriter::noteWriteError(int error)
{
    disk_full_ = error == ENOSPC || error == EDQUOT;
}

bool FilePacketWriter::commit()
{
    errno = 0;
    if (!file_->flush())
    {
        noteWriteError(errno);
        LOG(ERROR) << "Unable to write file:" << file_->errorString();
        return false;
    }
    // On disk before it takes the final name: after a power cut the name holds the whole file,
    // not an empty one.
    if (::fsync(file_->handle()) != 0)
    {
        noteWriteError(errno);
        LOG(ERROR) << "Unable to write file:" << temporary_path_ << ":" << std::strerror(errno);
        return false;
    }
    file_->close();
    if (file_->error() != QFileDevice::NoError)
    {
        LOG(ERROR) << "Unable to write file:" << file_->errorString();
        return false;
    }

    const QByteArray from = QFile::encodeName(temporary_path_);
    const QByteArray to = QFile::encodeName(path_);
    const int result = replace_ ? ::rename(from.constData(), to.constData())
                                : renameNoReplace(from, to);
    if (result != 0)
    {
        LOG(ERROR) << "Unable to write file:" << path_ << ":" << std::strerror(errno);
        return false;
    }

    base::sys::syncFolderOf(path_);
    complete_ = true;
    return true;
}

} // namespace common
