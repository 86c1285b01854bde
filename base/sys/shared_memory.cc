#include "base/sys/shared_memory.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base::sys {

namespace {

constexpr char kNamePrefix[] = "kelto_";
// How the kernel names a memory file when one looks at its descriptor.
constexpr char kLinkPrefix[] = "/memfd:kelto_";
constexpr char kLinkSuffix[] = " (deleted)";

constexpr int kRequiredSeals = F_SEAL_SHRINK | F_SEAL_GROW;

// Room for more descriptors than a sender of ours ever attaches: extra ones from a foreign
// sender are closed by the kernel instead of leaking into this process.
constexpr size_t kMaxReceivedDescriptors = 8;

QByteArray descriptorPath(int fd)
{
    return QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
}

} // namespace

QString sharedMemoryName(int id)
{
    return QLatin1String(kNamePrefix) + QString::number(id);
}

int createSealedMemory(int id, size_t size, int* errno_value)
{
    const QByteArray name = kNamePrefix + QByteArray::number(id);
    const int fd = ::memfd_create(name.constData(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd == -1)
    {
        *errno_value = errno;
        return -1;
    }

    // A new memory file is empty; growing it yields zero bytes. The seals come last: after them
    // the size is fixed for everybody, this process included.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        ::fcntl(fd, F_ADD_SEALS, kRequiredSeals | F_SEAL_SEAL) != 0)
    {
        *errno_value = errno;
        ::close(fd);
        return -1;
    }

    *errno_value = 0;
    return fd;
}

int readOnlyDescriptor(int fd)
{
    // Opening the descriptor's own entry gives a new, read-only description of the same memory.
    return ::open(descriptorPath(fd).constData(), O_RDONLY | O_CLOEXEC);
}

std::optional<SealedMemoryInfo> inspectSealedMemory(int fd)
{
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0)
        return std::nullopt;

    // F_GET_SEALS fails for anything but a memory file; the size seals must both be there.
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals == -1 || (seals & kRequiredSeals) != kRequiredSeals)
        return std::nullopt;

    char link[128];
    const ssize_t length = ::readlink(descriptorPath(fd).constData(), link, sizeof(link) - 1);
    if (length <= 0)
        return std::nullopt;
    QByteArray target(link, length);
    if (!target.startsWith(kLinkPrefix))
        return std::nullopt;
    if (target.endsWith(kLinkSuffix))
        target.chop(static_cast<qsizetype>(strlen(kLinkSuffix)));

    bool ok = false;
    const QByteArray number = target.mid(static_cast<qsizetype>(strlen(kLinkPrefix)));
    const int id = number.toInt(&ok);
    if (!ok || QByteArray::number(id) != number)
        return std::nullopt;

    SealedMemoryInfo result;
    result.id = id;
    result.size = static_cast<size_t>(info.st_size);
    return result;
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

ssize_t sendWithDescriptor(int socket, const void* data, size_t size, int fd, int* errno_value)
{
    iovec part;
    part.iov_base = const_cast<void*>(data);
    part.iov_len = size;

    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    memset(control, 0, sizeof(control));

    msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);

    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(header), &fd, sizeof(int));

    ssize_t sent;
    do
    {
        sent = ::sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    while (sent == -1 && errno == EINTR);

    *errno_value = (sent == -1) ? errno : 0;
    return sent;
}

ssize_t receiveWithDescriptors(int socket, void* data, size_t size, QList<int>* fds, int* errno_value)
{
    iovec part;
    part.iov_base = data;
    part.iov_len = size;

    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxReceivedDescriptors)];

    msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);

    ssize_t received;
    do
    {
        received = ::recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    }
    while (received == -1 && errno == EINTR);

    if (received == -1)
    {
        *errno_value = errno;
        return -1;
    }

    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header))
    {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i)
        {
            int fd;
            memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            fds->append(fd);
        }
    }

    *errno_value = 0;
    return received;
}

} // namespace base::sys
