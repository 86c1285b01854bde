#include "base/sys/ipc_socket.h"

#include "base/sys/state_file.h"
#include "base/sys/sys_root.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base::sys {

QString ipcDirectory()
{
    QString dir = qEnvironmentVariable("KELTO_IPC_DIR");
    if (!dir.isEmpty())
        return QDir::cleanPath(dir);

    if (isEmulated())
        return sysRootPath(QStringLiteral("ipc"));

    // The same folder for every caller: a user-side process looking in a folder of its own
    // user would never find the service's sockets.
    return QStringLiteral("/run/kelto");
}

QString ipcPathForChannel(const QString& channel_id)
{
    return ipcDirectory() + QStringLiteral("/kelto.") + channel_id;
}

bool prepareIpcDirectory(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);

    QDir().mkpath(QFileInfo(path).absolutePath());
    if (::mkdir(native.constData(), 0755) != 0 && errno != EEXIST)
        return false;

    struct stat info;
    if (::lstat(native.constData(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    // Nobody but the owner may add or remove sockets in it, and every user may reach them
    // (whatever the umask made of the folder).
    if ((info.st_mode & 0777) != 0755 && ::chmod(native.constData(), 0755) != 0)
        return false;
    return true;
}

void removeStaleSocket(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info;
    if (::lstat(native.constData(), &info) == 0 && S_ISSOCK(info.st_mode))
        ::unlink(native.constData());
}

int removeSocketsOfEndedProcesses(const QString& folder)
{
    static const QRegularExpression kName(QStringLiteral("^kelto\\.(\\d{1,10})\\."));
    int removed = 0;
    const QStringList names = QDir(folder).entryList(QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names)
    {
        const QRegularExpressionMatch match = kName.match(name);
        if (!match.hasMatch())
            continue;
        const int64_t pid = match.captured(1).toLongLong();
        if (pid == QCoreApplication::applicationPid() || isProcessAlive(pid))
            continue;
        const QByteArray native = QFile::encodeName(folder + QLatin1Char('/') + name);
        struct stat info;
        if (::lstat(native.constData(), &info) == 0 && S_ISSOCK(info.st_mode) && ::unlink(native.constData()) == 0)
            ++removed;
    }
    return removed;
}

bool makeSocketConnectable(const QString& path)
{
    return ::chmod(QFile::encodeName(path).constData(), 0666) == 0;
}

LocalSocketAddress::LocalSocketAddress(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty() || native.contains('\0'))
    {
        error_ = QStringLiteral("empty or invalid socket path");
        return;
    }

    if (static_cast<size_t>(native.size()) <= kMaxLength)
    {
        address_ = native;
        return;
    }

    // Too long for a socket address: reach the folder through a descriptor of it.
    const int slash = native.lastIndexOf('/');
    const QByteArray folder = slash == 0 ? QByteArray("/") : native.left(slash);
    const QByteArray name = native.mid(slash + 1);
    if (slash < 0 || name.isEmpty())
    {
        error_ = QStringLiteral("socket path has no folder: %1").arg(path);
        return;
    }

    folder_fd_ = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ == -1)
    {
        error_ = QStringLiteral("cannot open the socket folder %1: %2")
                     .arg(QFile::decodeName(folder), QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }

    const QByteArray short_path =
        QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(folder_fd_) + '/' + name;
    if (static_cast<size_t>(short_path.size()) > kMaxLength)
    {
        error_ = QStringLiteral("socket name too long for a socket address (%1 bytes, at most %2): %3")
                     .arg(name.size())
                     .arg(kMaxLength - (short_path.size() - name.size()))
                     .arg(QFile::decodeName(name));
        ::close(folder_fd_);
        folder_fd_ = -1;
        return;
    }
    address_ = short_path;
}

LocalSocketAddress::~LocalSocketAddress()
{
    if (folder_fd_ != -1)
        ::close(folder_fd_);
}

bool LocalSocketAddress::fill(sockaddr_un* address, socklen_t* length) const
{
    if (!isValid())
        return false;
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, address_.constData(), static_cast<size_t>(address_.size()));
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size() + 1);
    return true;
}

QString shortLocalServerName(const QString& name, std::unique_ptr<LocalSocketAddress>* holder)
{
    const QString path = name.startsWith(QLatin1Char('/'))
        ? name
        : QDir::cleanPath(QDir::tempPath()) + QLatin1Char('/') + name;
    *holder = std::make_unique<LocalSocketAddress>(path);
    if (!(*holder)->isValid())
        return QString();
    return QFile::decodeName((*holder)->address());
}

bool peerCredentials(int fd, PeerCredentials* credentials)
{
    struct ucred cred;
    socklen_t length = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred))
        return false;

    credentials->pid = cred.pid;
    credentials->uid = cred.uid;
    credentials->gid = cred.gid;
    return true;
}

} // namespace base::sys
