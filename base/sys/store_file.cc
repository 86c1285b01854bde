#include "base/sys/store_file.h"

#include "base/logging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base::sys {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Sets |error| and logs the failure unless |quiet|; errno stays as the failure left it. Always
// false.
bool saveFailed(const QString& path, const QString& cause, QString* error, bool quiet = false)
{
    const int cause_errno = errno;
    LOG_UNLESS(quiet, ERROR) << "Unable to save" << path << ":" << cause;
    if (error)
        *error = cause;
    errno = cause_errno;
    return false;
}

bool writeAll(int fd, const QByteArray& data)
{
    qsizetype written = 0;
    while (written < data.size())
    {
        const ssize_t result =
            ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0)
            return false;
        if (result == 0)
        {
            errno = EIO;
            return false;
        }
        written += result;
    }
    return true;
}

} // namespace

bool isReplaceableStoreFile(const QString& path, QString* error)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
    {
        if (errno == ENOENT)
            return true;
        if (error)
            *error = errnoText(errno);
        return false;
    }
    if (S_ISLNK(info.st_mode))
    {
        if (error)
            *error = QStringLiteral("it is a symbolic link; a store does not write through links");
        errno = ELOOP;
        return false;
    }
    if (!S_ISREG(info.st_mode))
    {
        if (error)
            *error = QStringLiteral("it is not a regular file");
        errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    return true;
}

bool mayCreateBeside(const QString& path, QString* error)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) == 0)
        return true;
    if (error)
        *error = errnoText(errno);
    return false;
}

bool syncFolderOf(const QString& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int result = ::fsync(fd);
    // Some file systems cannot sync a folder; their renames are as durable as they get.
    if (result != 0 && (errno == EINVAL || errno == EROFS))
        result = 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return result == 0;
}

bool writeStoreFile(const QString& path, const QByteArray& data, const StoreWriteOptions& options,
                    QString* error)
{
    QString refusal;
    if (!isReplaceableStoreFile(path, &refusal))
        return saveFailed(path, refusal, error, options.quiet);

    const QByteArray target = QFile::encodeName(path);
    struct stat old_info;
    const bool had_file = ::stat(target.constData(), &old_info) == 0;

    // Beside the target (a rename does not cross file systems), hidden, unique.
    const QFileInfo info(path);
    QByteArray temporary = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") +
                                             info.fileName() + QStringLiteral(".tmp-XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return saveFailed(path, QStringLiteral("cannot create a file in its folder: ") + errnoText(errno), error, options.quiet);

    const auto fail = [&](const QString& step) {
        const int cause = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        errno = cause;
        return saveFailed(path, step + errnoText(cause), error, options.quiet);
    };

    // The mode is set before the first byte: a key must never be readable by others, not even
    // in the temporary file.
    const mode_t mode = (had_file && options.keep_mode) ? (old_info.st_mode & 07777) : options.mode;
    if (::fchmod(fd, mode) != 0)
        return fail(QStringLiteral("cannot set its permissions: "));
    if (had_file && options.keep_group && ::fchown(fd, static_cast<uid_t>(-1), old_info.st_gid) != 0)
    {
        // Keeping the group lets the other administrators edit it; it is not a reason to fail.
        LOG(INFO) << "The creator's group is kept for" << path;
    }

    if (!writeAll(fd, data))
        return fail(QString());
    if (options.sync && ::fsync(fd) != 0)
        return fail(QString());
    if (::close(fd) != 0)
    {
        const int cause = errno;
        ::unlink(temporary.constData());
        errno = cause;
        return saveFailed(path, errnoText(cause), error, options.quiet);
    }
    if (::rename(temporary.constData(), target.constData()) != 0)
    {
        const int cause = errno;
        ::unlink(temporary.constData());
        errno = cause;
        return saveFailed(path, QStringLiteral("cannot replace it: ") + errnoText(cause), error, options.quiet);
    }
    if (options.sync && !syncFolderOf(path))
        return saveFailed(path, QStringLiteral("written, but its folder cannot be synced: ") + errnoText(errno), error, options.quiet);
    return true;
}

StoreRead readStoreFile(const QString& path, QByteArray* data, QString* error, qint64 max_size,
                        bool quiet)
{
    data->clear();
    const auto failed = [&](const QString& cause) {
        LOG_UNLESS(quiet, ERROR) << "Unable to read" << path << ":" << cause;
        if (error)
            *error = cause;
        return StoreRead::FAILED;
    };

    QFile file(path);
    if (!file.exists())
    {
        // A dangling link is there, but leads nowhere.
        if (QFileInfo(path).isSymLink())
            return failed(QStringLiteral("it is a symbolic link to nothing"));
        return StoreRead::ABSENT;
    }
    if (!QFileInfo(path).isFile())
        return failed(QStringLiteral("it is not a regular file"));
    if (!file.open(QIODevice::ReadOnly))
        return failed(file.errorString());
    if (file.size() > max_size)
    {
        return failed(QStringLiteral("it holds %1 bytes, more than the %2 a store may hold")
                          .arg(file.size())
                          .arg(max_size));
    }
    // Read one byte past the limit: a file that grows meanwhile is still refused.
    *data = file.read(max_size + 1);
    if (data->size() > max_size)
    {
        data->clear();
        return failed(QStringLiteral("it holds more than the %1 bytes a store may hold").arg(max_size));
    }
    if (file.error() != QFileDevice::NoError)
    {
        data->clear();
        return failed(file.errorString());
    }
    return StoreRead::OK;
}

bool writeJsonObjectFile(const QString& path, const QJsonObject& object,
                         const StoreWriteOptions& options, QString* error)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
    {
        // A file where the folder should be: say so rather than what mkdir said last.
        const QFileInfo info(folder);
        if (info.exists() && !info.isDir())
            errno = ENOTDIR;
        return saveFailed(path, QStringLiteral("cannot create its folder: ") + errnoText(errno), error,
                          options.quiet);
    }
    return writeStoreFile(path, QJsonDocument(object).toJson(QJsonDocument::Indented), options, error);
}

StoreRead readJsonObjectFile(const QString& path, QJsonObject* object, QString* error,
                             qint64 max_size, bool quiet)
{
    *object = QJsonObject();
    QByteArray content;
    const StoreRead state = readStoreFile(path, &content, error, max_size, quiet);
    if (state != StoreRead::OK)
        return state;

    QString cause;
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &parse_error);
    if (content.isEmpty())
        cause = QStringLiteral("the file is empty");
    else if (parse_error.error != QJsonParseError::NoError)
        cause = parse_error.errorString() + QStringLiteral(" at offset ") + QString::number(parse_error.offset);
    else if (!document.isObject())
        cause = QStringLiteral("the document is not a JSON object");
    if (!cause.isEmpty())
    {
        LOG_UNLESS(quiet, ERROR) << "Unable to read" << path << ":" << cause;
        if (error)
            *error = cause;
        return StoreRead::FAILED;
    }
    *object = document.object();
    return StoreRead::OK;
}

namespace {

// Where a copy kept aside as "<name>.damaged-<time>[-<n>]" stands among the copies of one file:
// by the time it was kept, then by its number within that second.
std::pair<QString, int> keptOrder(const QString& copy, qsizetype prefix_size)
{
    const QString rest = copy.mid(prefix_size);
    constexpr qsizetype kTimeSize = 15; // "yyyyMMdd-HHmmss"
    const int number = rest.size() > kTimeSize + 1 ? rest.mid(kTimeSize + 1).toInt() : 0;
    return { rest.left(kTimeSize), number };
}

} // namespace

QString keepDamagedFile(const QString& path, const QString& reason)
{
    const QFileInfo info(path);
    const QString prefix = info.fileName() + QStringLiteral(".damaged-");
    QDir folder = info.dir();
    const auto copiesInOrder = [&]() {
        QStringList copies = folder.entryList({ prefix + u'*' }, QDir::Files | QDir::Hidden | QDir::System);
        std::sort(copies.begin(), copies.end(), [&](const QString& a, const QString& b) {
            return keptOrder(a, prefix.size()) < keptOrder(b, prefix.size());
        });
        return copies;
    };

    const QString time = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString aside = path + QStringLiteral(".damaged-") + time;
    // Two in the same second keep both, the later one numbered after every other of that second.
    int number = 0;
    for (const QString& copy : copiesInOrder())
    {
        const std::pair<QString, int> order = keptOrder(copy, prefix.size());
        if (order.first == time)
            number = std::max(number, order.second + 1);
    }
    QString kept = number == 0 ? aside : aside + QLatin1Char('-') + QString::number(number);
    for (int i = 0; QFileInfo::exists(kept) || QFileInfo(kept).isSymLink(); ++i)
    {
        if (i > 100)
        {
            LOG(ERROR) << "The damaged file" << path << "(" << reason << ") cannot be kept aside";
            return QString();
        }
        kept = aside + QLatin1Char('-') + QString::number(++number);
    }
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()) != 0)
    {
        LOG(ERROR) << "The damaged file" << path << "(" << reason << ") cannot be kept aside as" << kept
                   << ":" << errnoText(errno);
        return QString();
    }
    LOG(ERROR) << "The file" << path << "is damaged (" << reason << "); it is kept as" << kept;

    // A store damaged again and again must not fill its folder: the newest copies tell enough.
    const QStringList copies = copiesInOrder();
    for (qsizetype i = 0; i + kMaxKeptDamagedCopies < copies.size(); ++i)
    {
        const QString old_copy = folder.filePath(copies[i]);
        if (QFile::remove(old_copy))
            LOG(INFO) << "Removed the oldest kept copy" << old_copy << "(" << kMaxKeptDamagedCopies << "are kept)";
    }
    syncFolderOf(path);
    return kept;
}

} // namespace base::sys
