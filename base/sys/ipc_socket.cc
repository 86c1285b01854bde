#include "base/sys/ipc_socket.h"

#include "base/sys/paths.h"
#include "base/sys/sys_root.h"

#include <QDir>
#include <QFile>

#include <cerrno>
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

    if (::geteuid() == 0)
        return QStringLiteral("/run/kelto");

    dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!dir.isEmpty() && QDir(dir).exists())
        return QDir::cleanPath(dir) + QStringLiteral("/kelto");

    return privateTempPath() + QStringLiteral("/kelto");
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
    // Nobody but the owner may add or remove sockets in it.
    if ((info.st_mode & 0022) != 0 && ::chmod(native.constData(), 0755) != 0)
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

bool makeSocketConnectable(const QString& path)
{
    return ::chmod(QFile::encodeName(path).constData(), 0666) == 0;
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
