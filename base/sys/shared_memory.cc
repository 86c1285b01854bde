#include "base/sys/shared_memory.h"

#include "base/sys/sys_root.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base::sys {

namespace {

QByteArray objectName(int id)
{
    if (isEmulated())
        return QFile::encodeName(sysRootPath(QStringLiteral("shm/kelto_") + QString::number(id)));
    return QByteArrayLiteral("/kelto_") + QByteArray::number(id);
}

SharedMemoryError errorFromErrno(int value)
{
    switch (value)
    {
        case EEXIST: return SHARED_MEMORY_ERROR_ALREADY_EXISTS;
        case ENOENT: return SHARED_MEMORY_ERROR_NOT_FOUND;
        default: return SHARED_MEMORY_ERROR_OTHER;
    }
}

int openObject(const QByteArray& name, int flags, mode_t mode)
{
    if (isEmulated())
    {
        QDir().mkpath(sysRootPath(QStringLiteral("shm")));
        return ::open(name.constData(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    }
    return ::shm_open(name.constData(), flags, mode);
}

void unlinkObject(const QByteArray& name)
{
    if (isEmulated())
        ::unlink(name.constData());
    else
        ::shm_unlink(name.constData());
}

} // namespace

QString sharedMemoryName(int id)
{
    return QFile::decodeName(objectName(id));
}

int createSharedMemoryObject(int id, size_t size, SharedMemoryError* error, int* errno_value)
{
    const QByteArray name = objectName(id);
    int fd = openObject(name, O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd == -1)
    {
        *errno_value = errno;
        *error = errorFromErrno(*errno_value);
        return -1;
    }

    // A new object is empty; growing it yields zero bytes.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
    {
        *errno_value = errno;
        *error = SHARED_MEMORY_ERROR_OTHER;
        ::close(fd);
        unlinkObject(name);
        return -1;
    }

    *error = SHARED_MEMORY_ERROR_NONE;
    *errno_value = 0;
    return fd;
}

int openSharedMemoryObject(int id, size_t* size, SharedMemoryError* error, int* errno_value)
{
    int fd = openObject(objectName(id), O_RDONLY, 0);
    if (fd == -1)
    {
        *errno_value = errno;
        *error = errorFromErrno(*errno_value);
        return -1;
    }

    struct stat info;
    if (::fstat(fd, &info) != 0 || info.st_size <= 0)
    {
        *errno_value = (info.st_size <= 0) ? EINVAL : errno;
        *error = SHARED_MEMORY_ERROR_OTHER;
        ::close(fd);
        return -1;
    }

    *size = static_cast<size_t>(info.st_size);
    *error = SHARED_MEMORY_ERROR_NONE;
    *errno_value = 0;
    return fd;
}

void unlinkSharedMemoryObject(int id)
{
    unlinkObject(objectName(id));
}

void* mapSharedMemory(int fd, size_t size, bool writable, int* errno_value)
{
    if (size == 0)
    {
        *errno_value = EINVAL;
        return nullptr;
    }

    const int protection = writable ? (PROT_READ | PROT_WRITE) : PROT_READ;
    void* data = ::mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED)
    {
        *errno_value = errno;
        return nullptr;
    }
    *errno_value = 0;
    return data;
}

void unmapSharedMemory(void* data, size_t size)
{
    if (data && size)
        ::munmap(data, size);
}

void closeSharedMemoryObject(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace base::sys
