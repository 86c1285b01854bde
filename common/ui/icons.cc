#include "common/ui/icons.h"

#include "common/session_type.h"

#include <QCache>
#include <QMimeDatabase>
#include <QMutex>

namespace common {

namespace {

const char kFallbackIcon[] = ":/img/file.svg";

QIcon themeIcon(const QString& name, const QIcon& fallback)
{
    if (name.isEmpty())
        return fallback;
    return QIcon::fromTheme(name, fallback);
}

} // namespace

QIcon sessionTypeToIcon(uint32_t session_type)
{
    const QString path = sessionTypeIconPath(session_type);
    if (path.isEmpty())
        return QIcon();
    return QIcon(path);
}

QIcon stockIcon(int id)
{
    struct StockIcon
    {
        int id;
        const char* theme_name;
        const char* embedded;
    };
    static const StockIcon kIcons[] = {
        { 3, "folder", ":/img/folder.svg" },
        { 7, "drive-removable-media", ":/img/drive.svg" },
        { 8, "drive-harddisk", ":/img/drive.svg" },
        { 9, "folder-remote", ":/img/folder.svg" },
        { 11, "drive-optical", ":/img/drive.svg" },
        { 12, "drive-harddisk", ":/img/drive.svg" },
        { 34, "user-desktop", ":/img/folder.svg" },
    };

    for (const StockIcon& icon : kIcons)
    {
        if (icon.id == id)
            return themeIcon(QString::fromLatin1(icon.theme_name), QIcon(icon.embedded));
    }
    return QIcon(kFallbackIcon);
}

namespace {

QMutex g_file_type_lock;

// Least recently used extensions go first once the cache is full.
QCache<QString, std::pair<QIcon, QString>>& fileTypeCache()
{
    static QCache<QString, std::pair<QIcon, QString>> cache(kMaxFileTypeCacheEntries);
    return cache;
}

} // namespace

std::pair<QIcon, QString> fileTypeInfo(const QString& file_name)
{
    // A file list asks once per row: remember the answer per lower-cased suffix.
    const qsizetype dot = file_name.lastIndexOf(u'.');
    const QString suffix = dot < 0 ? QString() : file_name.mid(dot + 1).toLower();

    QMutexLocker locker(&g_file_type_lock);
    if (const std::pair<QIcon, QString>* found = fileTypeCache().object(suffix))
        return *found;

    static QMimeDatabase database;
    const QMimeType mime = database.mimeTypeForFile(file_name, QMimeDatabase::MatchExtension);

    const QIcon fallback(kFallbackIcon);
    QIcon icon = themeIcon(mime.iconName(), themeIcon(mime.genericIconName(), fallback));
    if (icon.isNull())
        icon = fallback;

    std::pair<QIcon, QString> result(icon, mime.comment());
    fileTypeCache().insert(suffix, new std::pair<QIcon, QString>(result));
    return result;
}

int fileTypeCacheSize()
{
    QMutexLocker locker(&g_file_type_lock);
    return static_cast<int>(fileTypeCache().size());
}

} // namespace common
