#include "base/sys/paths.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base::sys {

QString privateTempPath()
{
    if (geteuid() == 0)
        return QStringLiteral("/var/log");

    // Only a runtime folder of our own: a variable inherited from another user's environment
    // names a folder we can neither create in nor should write to.
    QString runtime_dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    struct stat st;
    if (!runtime_dir.isEmpty() && ::stat(QFile::encodeName(runtime_dir).constData(), &st) == 0 &&
        S_ISDIR(st.st_mode) && st.st_uid == geteuid())
    {
        return runtime_dir;
    }

    return QDir::homePath() + QStringLiteral("/.cache");
}

namespace {

// Opens |native| as a directory without following a final symbolic link; -1 on failure.
int openDirectoryNoFollow(const QByteArray& native)
{
    return open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

bool makePrivateDirectory(const QString& path)
{
    if (path.isEmpty())
        return false;

    QString clean = QDir::cleanPath(path);
    QFileInfo info(clean);
    QString parent = info.absolutePath();
    if (parent != clean && !QDir().mkpath(parent))
        return false;

    QByteArray native = QFile::encodeName(clean);
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;

    // Checked and tightened through one descriptor, so a swap of the path between the check and
    // the change cannot redirect the change.
    int fd = openDirectoryNoFollow(native);
    if (fd == -1)
        return false;

    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    if (ok && (st.st_mode & 0777) != 0700)
        ok = fchmod(fd, 0700) == 0;
    close(fd);
    return ok;
}

bool isTrustedDirectory(const QString& path)
{
    if (path.isEmpty())
        return false;

    int fd = openDirectoryNoFollow(QFile::encodeName(QDir::cleanPath(path)));
    if (fd == -1)
        return false;

    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
              (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    close(fd);
    return ok;
}

} // namespace base::sys
