#include "common/file_transfer/directory_enumerator.h"

#include "base/logging.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace common {

DirectoryEnumerator::DirectoryEnumerator(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    dir_ = ::opendir(native.constData());
    if (!dir_)
    {
        error_ = true;
        LOG(ERROR) << "Unable to get file list for" << path << ":" << std::strerror(errno);
        return;
    }
    readEntry();
}

DirectoryEnumerator::~DirectoryEnumerator()
{
    if (dir_)
        ::closedir(static_cast<DIR*>(dir_));
}

bool DirectoryEnumerator::isAtEnd() const
{
    return dir_ == nullptr;
}

void DirectoryEnumerator::advance()
{
    if (dir_)
        readEntry();
}

void DirectoryEnumerator::readEntry()
{
    DIR* dir = static_cast<DIR*>(dir_);
    for (;;)
    {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry)
        {
            if (errno != 0)
            {
                error_ = true;
                LOG(ERROR) << "Unable to get file list:" << std::strerror(errno);
            }
            ::closedir(dir);
            dir_ = nullptr;
            return;
        }

        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;

        struct stat link_info;
        if (::fstatat(::dirfd(dir), entry->d_name, &link_info, AT_SYMLINK_NOFOLLOW) != 0)
        {
            // Gone between readdir and stat: not an entry any more.
            continue;
        }

        // A link is described by what it points to (a link to a file is copied as that file),
        // except that it is never a folder: whoever walks a tree through these listings (a copy,
        // a removal) must not walk out of it or delete what a link points to.
        struct stat info = link_info;
        bool has_size = true;
        if (S_ISLNK(link_info.st_mode) &&
            ::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode))
        {
            info = link_info;
            has_size = false;
        }

        name_ = QFile::decodeName(entry->d_name);
        is_directory_ = S_ISDIR(info.st_mode);
        size_ = (is_directory_ || !has_size) ? 0 : static_cast<uint64_t>(info.st_size);
        modification_time_ = static_cast<int64_t>(info.st_mtim.tv_sec);
        return;
    }
}

} // namespace common
