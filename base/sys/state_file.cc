#include "base/sys/state_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base::sys {

QJsonDocument readJsonFile(const QString& path, qint64 max_size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > max_size)
        return {};
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        return {};
    return document;
}

bool writeJsonFile(const QString& path, const QJsonDocument& document, uint32_t mode)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
    {
        // A file where the folder should be: say so rather than what mkdir said last.
        const QFileInfo info(folder);
        if (info.exists() && !info.isDir())
            errno = ENOTDIR;
        return false;
    }

    // Written beside the target and renamed over it, so that readers never see a partial file.
    // Not synced to disk: these files describe an emulated system, and speed matters more in
    // tests than surviving a power cut.
    static std::atomic<uint32_t> counter{ 0 };
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".tmp-" + QByteArray::number(getpid()) + '-' +
                                 QByteArray::number(++counter);
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    ::fchmod(fd, mode);

    const QByteArray data = document.toJson(QJsonDocument::Indented);
    qsizetype written = 0;
    while (written < data.size())
    {
        const ssize_t result = ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            break;
        written += result;
    }
    const bool closed = ::close(fd) == 0;
    if (written != data.size() || !closed || ::rename(temporary.constData(), target.constData()) != 0)
    {
        // The caller reports the failure's own errno, not that of the clean-up.
        const int error = written != data.size() && errno == 0 ? EIO : errno;
        ::unlink(temporary.constData());
        errno = error;
        return false;
    }
    return true;
}

FileLock::FileLock(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    fd_ = ::open(QFile::encodeName(path + QStringLiteral(".lock")).constData(),
                 O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0)
    {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR)
        {
        }
    }
}

FileLock::~FileLock()
{
    if (fd_ >= 0)
    {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

bool isProcessAlive(int64_t pid)
{
    if (pid <= 0)
        return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;

    // A process that ended but was not reaped yet still answers kill().
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.read(512);
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0 || close + 2 >= text.size())
        return true;
    const char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

} // namespace base::sys
