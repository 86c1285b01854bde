// Where the file benchmarks keep their data, and small helpers they share: a tmpfs when it has
// room, so that neither a copy nor its baseline waits on a disk shared with other work.

#ifndef BENCH_BENCH_FILES_H
#define BENCH_BENCH_FILES_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <vector>

#include <sys/statfs.h>
#include <sys/statvfs.h>

#ifndef TMPFS_MAGIC
#define TMPFS_MAGIC 0x01021994
#endif

namespace bench {

inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readLine()).section(QLatin1Char(' '), 0, 2);
}

inline qint64 memoryAvailable()
{
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // A /proc file has no size: read it whole rather than up to an end it does not report.
    for (const QByteArray& line : file.readAll().split('\n'))
    {
        if (line.startsWith("MemAvailable:"))
            return line.mid(13).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// The folder the data goes to: /dev/shm when it is a tmpfs with room for |needed| bytes (and
// memory to back them), else the current folder; |reason| says why the tmpfs was not taken.
inline QString dataParent(qint64 needed, QString* reason)
{
    const QString shm = QStringLiteral("/dev/shm");
    struct statfs fs;
    struct statvfs vfs;
    if (::statfs(shm.toLocal8Bit().constData(), &fs) != 0 || fs.f_type != TMPFS_MAGIC)
    {
        *reason = QStringLiteral("%1 is no tmpfs").arg(shm);
        return QDir::currentPath();
    }
    if (::statvfs(shm.toLocal8Bit().constData(), &vfs) != 0 ||
        static_cast<qint64>(vfs.f_bavail) * static_cast<qint64>(vfs.f_frsize) < needed)
    {
        *reason = QStringLiteral("%1 has less than %2 MiB free").arg(shm).arg(needed >> 20);
        return QDir::currentPath();
    }
    // Leave the rest of the machine 2 GiB besides the files.
    const qint64 available = memoryAvailable();
    if (available < needed + (qint64(2) << 30))
    {
        *reason = QStringLiteral("only %1 MiB of memory available for %2 MiB of files")
                      .arg(available >> 20).arg(needed >> 20);
        return QDir::currentPath();
    }
    if (!QFileInfo(shm).isWritable())
    {
        *reason = QStringLiteral("%1 is not writable").arg(shm);
        return QDir::currentPath();
    }
    return shm;
}

// Reads |path| once so that its pages are cached (a no-op on a tmpfs).
inline bool preRead(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    while (file.read(block.data(), block.size()) > 0)
    {
    }
    return true;
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace bench

#endif // BENCH_BENCH_FILES_H
