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

    QString runtime_dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime_dir.isEmpty() && QFileInfo(runtime_dir).isDir())
        return runtime_dir;

    return QDir::homePath() + QStringLiteral("/.cache");
}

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

    struct stat st;
    if (lstat(native.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    if ((st.st_mode & 0777) != 0700 && chmod(native.constData(), 0700) != 0)
        return false;
    return true;
}

} // namespace base::sys
