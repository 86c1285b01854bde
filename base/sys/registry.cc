#include "base/sys/registry.h"

#include "base/sys/host_info.h"
#include "base/sys/process_info.h"
#include "base/sys/state_file.h"
#include "base/sys/sys_root.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>

#include <mutex>
#include <optional>

#include <sys/stat.h>

namespace base::sys {

namespace {

using Path = QStringList;

const QStringList kUninstallPath = { QStringLiteral("SOFTWARE"), QStringLiteral("Microsoft"),
                                     QStringLiteral("Windows"), QStringLiteral("CurrentVersion"),
                                     QStringLiteral("Uninstall") };
const QStringList kProductPath = { QStringLiteral("SOFTWARE"), QStringLiteral("Microsoft"),
                                   QStringLiteral("Windows NT"), QStringLiteral("CurrentVersion") };

std::mutex g_lock;

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// |prefix| is a case-insensitive prefix of |path|.
bool startsWith(const Path& path, const Path& prefix)
{
    if (path.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i)
    {
        if (!sameName(path[i], prefix[i]))
            return false;
    }
    return true;
}

bool equals(const Path& a, const Path& b)
{
    return a.size() == b.size() && startsWith(a, b);
}

Path normalize(const QString& text, uint32_t access)
{
    QString copy = text;
    copy.replace(QLatin1Char('/'), QLatin1Char('\\'));
    Path path = copy.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if ((access & REGISTRY_ACCESS_VIEW_MASK) == REGISTRY_ACCESS_WOW64_32KEY && !path.isEmpty() &&
        sameName(path[0], QStringLiteral("SOFTWARE")) &&
        (path.size() < 2 || !sameName(path[1], QStringLiteral("WOW6432Node"))))
    {
        path.insert(1, QStringLiteral("WOW6432Node"));
    }
    return path;
}

// ---- Installed Debian packages ----------------------------------------------------------

struct Package
{
    QString name;
    QString version;
    QString maintainer;
    QString architecture;
};

struct PackageCache
{
    QString path;
    // What the status file was when it was read: its modification time, size and inode.
    struct timespec modified = {};
    qint64 size = -1;
    ino_t inode = 0;
    QList<Package> packages;
    // Index in |packages| by case-folded name: a listing looks up every package several times.
    QHash<QString, qsizetype> by_name;
};

QString dpkgDirectory()
{
    return sysfsRoot() + QStringLiteral("/var/lib/dpkg");
}

// Called with g_lock held. A listing asks for the cache several times per package, so the check
// that the file is unchanged is a single stat.
const PackageCache& packageCache()
{
    static PackageCache cache;
    const QString path = dpkgDirectory() + QStringLiteral("/status");
    struct stat info = {};
    const bool exists = ::stat(QFile::encodeName(path).constData(), &info) == 0;
    const qint64 size = exists ? static_cast<qint64>(info.st_size) : -1;
    if (cache.path == path && cache.size == size && cache.inode == info.st_ino &&
        cache.modified.tv_sec == info.st_mtim.tv_sec && cache.modified.tv_nsec == info.st_mtim.tv_nsec)
    {
        return cache;
    }

    cache = PackageCache();
    cache.path = path;
    cache.size = size;
    cache.inode = info.st_ino;
    cache.modified = info.st_mtim;

    QFile file(path);
    // The status file of a large installation is a few megabytes.
    if (!exists || !file.open(QIODevice::ReadOnly) || file.size() > 256 * 1024 * 1024)
        return cache;
    // Read whole and split in place: a line at a time costs an allocation per line, and the file
    // has tens of thousands of them.
    const QByteArray data = file.readAll();

    Package current;
    bool installed = false;
    auto finish = [&]() {
        if (!current.name.isEmpty() && installed)
        {
            // A package of several architectures is found by its first entry.
            const QString folded = current.name.toCaseFolded();
            if (!cache.by_name.contains(folded))
                cache.by_name.insert(folded, cache.packages.size());
            cache.packages.append(current);
        }
        current = Package();
        installed = false;
    };

    const QByteArrayView all(data);
    qsizetype start = 0;
    while (start <= all.size())
    {
        qsizetype end = all.indexOf('\n', start);
        if (end < 0)
            end = all.size();
        const QByteArrayView line = all.sliced(start, end - start);
        start = end + 1;
        if (line.isEmpty())
        {
            finish();
            continue;
        }
        if (line.front() == ' ' || line.front() == '\t')
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArrayView key = line.first(colon);
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        if (key == "Package")
            current.name = QString::fromUtf8(value);
        else if (key == "Status")
            installed = value.endsWith(" installed");
        else if (key == "Version")
            current.version = QString::fromUtf8(value);
        else if (key == "Maintainer")
            current.maintainer = QString::fromUtf8(value);
        else if (key == "Architecture")
            current.architecture = QString::fromUtf8(value);
    }
    finish();
    return cache;
}

// Called with g_lock held.
const QList<Package>& installedPackages()
{
    return packageCache().packages;
}

std::optional<Package> findPackage(const QString& name)
{
    const PackageCache& cache = packageCache();
    const auto it = cache.by_name.constFind(name.toCaseFolded());
    if (it == cache.by_name.cend())
        return std::nullopt;
    return cache.packages.at(*it);
}

QString installDate(const Package& package)
{
    const QString info = dpkgDirectory() + QStringLiteral("/info/");
    QFileInfo list(info + package.name + QStringLiteral(".list"));
    if (!list.exists())
        list = QFileInfo(info + package.name + QLatin1Char(':') + package.architecture + QStringLiteral(".list"));
    if (!list.exists())
        return QString();
    return list.lastModified().toString(QStringLiteral("yyyyMMdd"));
}

// Overlay value of |path|/|name|: set when the overlay provides it.
std::optional<QString> overlayValue(RegistryRoot root, const Path& path, const QString& name)
{
    if (root != REGISTRY_ROOT_LOCAL_MACHINE)
        return std::nullopt;
    if (equals(path, kProductPath) && sameName(name, QStringLiteral("ProductName")))
    {
        const QString product = osReleaseValue(QStringLiteral("PRETTY_NAME"));
        if (!product.isEmpty())
            return product;
        return std::nullopt;
    }
    if (path.size() == kUninstallPath.size() + 1 && startsWith(path, kUninstallPath))
    {
        const std::optional<Package> package = findPackage(path.last());
        if (!package)
            return std::nullopt;
        if (sameName(name, QStringLiteral("DisplayName")))
            return package->name;
        if (sameName(name, QStringLiteral("DisplayVersion")))
            return package->version;
        if (sameName(name, QStringLiteral("Publisher")))
            return package->maintainer;
        if (sameName(name, QStringLiteral("InstallDate")))
        {
            const QString date = installDate(*package);
            if (!date.isEmpty())
                return date;
        }
    }
    return std::nullopt;
}

// True when the overlay makes |path| exist.
bool overlayKeyExists(RegistryRoot root, const Path& path)
{
    if (root != REGISTRY_ROOT_LOCAL_MACHINE)
        return false;
    if (startsWith(kUninstallPath, path) || startsWith(kProductPath, path))
        return true;
    return path.size() == kUninstallPath.size() + 1 && startsWith(path, kUninstallPath) &&
           findPackage(path.last()).has_value();
}

QStringList overlaySubKeys(RegistryRoot root, const Path& path)
{
    QStringList names;
    if (root != REGISTRY_ROOT_LOCAL_MACHINE)
        return names;
    for (const QStringList* overlay : { &kUninstallPath, &kProductPath })
    {
        if (overlay->size() > path.size() && startsWith(*overlay, path))
            names.append((*overlay)[path.size()]);
    }
    if (equals(path, kUninstallPath))
    {
        for (const Package& package : installedPackages())
            names.append(package.name);
    }
    return names;
}

// A key, a value of a key, or a parent of such a key that the overlay provides cannot change.
bool isOverlayProtected(RegistryRoot root, const Path& path, const QString* value_name)
{
    if (root != REGISTRY_ROOT_LOCAL_MACHINE)
        return false;
    if (value_name)
        return overlayValue(root, path, *value_name).has_value();
    if (startsWith(kUninstallPath, path) || startsWith(kProductPath, path))
        return true;
    return path.size() == kUninstallPath.size() + 1 && startsWith(path, kUninstallPath) &&
           findPackage(path.last()).has_value();
}

// ---- JSON trees ---------------------------------------------------------------------------
// A node: { "name": text, "keys": [ node, ... ], "values": [ { "name", "type", "data" }, ... ] }

QJsonObject loadTree(RegistryRoot root)
{
    return readEmulatedState(Registry::rootFilePath(root), 64 * 1024 * 1024);
}

bool saveTree(RegistryRoot root, const QJsonObject& tree)
{
    return writeJsonObjectFile(Registry::rootFilePath(root), tree, kEmulatedStateWrite);
}

qsizetype findChild(const QJsonArray& keys, const QString& name)
{
    for (qsizetype i = 0; i < keys.size(); ++i)
    {
        if (sameName(keys[i].toObject().value(QStringLiteral("name")).toString(), name))
            return i;
    }
    return -1;
}

// The node at |path|, or nothing.
std::optional<QJsonObject> findNode(const QJsonObject& tree, const Path& path)
{
    QJsonObject node = tree;
    for (const QString& part : path)
    {
        const QJsonArray keys = node.value(QStringLiteral("keys")).toArray();
        const qsizetype index = findChild(keys, part);
        if (index < 0)
            return std::nullopt;
        node = keys[index].toObject();
    }
    return node;
}

// Applies |change| to the node at |path|, creating missing nodes when |create| is set.
// False when the node is missing (and not created) or |change| refuses.
template <typename Change>
bool editNode(QJsonObject& node, const Path& path, qsizetype depth, bool create, Change&& change)
{
    if (depth == path.size())
        return change(node);

    QJsonArray keys = node.value(QStringLiteral("keys")).toArray();
    qsizetype index = findChild(keys, path[depth]);
    if (index < 0)
    {
        if (!create)
            return false;
        QJsonObject child;
        child[QStringLiteral("name")] = path[depth];
        keys.append(child);
        index = keys.size() - 1;
    }
    QJsonObject child = keys[index].toObject();
    if (!editNode(child, path, depth + 1, create, change))
        return false;
    keys[index] = child;
    node[QStringLiteral("keys")] = keys;
    return true;
}

} // namespace

// static
QString Registry::rootFilePath(RegistryRoot root)
{
    if (root == REGISTRY_ROOT_LOCAL_MACHINE)
        return sysRootPath(QStringLiteral("registry/HKLM.json"));
    if (isEmulated())
        return sysRootPath(QStringLiteral("registry/HKCU.json"));
    QString data_home = qEnvironmentVariable("XDG_DATA_HOME");
    if (data_home.isEmpty())
        data_home = QDir::homePath() + QStringLiteral("/.local/share");
    return data_home + QStringLiteral("/kelto-sys/HKCU.json");
}

// static
uint32_t Registry::openKey(RegistryRoot root, const QString& text, uint32_t access)
{
    const Path path = normalize(text, access);
    std::lock_guard guard(g_lock);
    if (overlayKeyExists(root, path))
        return ERROR_CODE_SUCCESS;
    return findNode(loadTree(root), path) ? ERROR_CODE_SUCCESS : ERROR_CODE_FILE_NOT_FOUND;
}

// static
uint32_t Registry::createKey(RegistryRoot root, const QString& text, uint32_t access)
{
    const Path path = normalize(text, access);
    if (path.isEmpty())
        return ERROR_CODE_SUCCESS;
    std::lock_guard guard(g_lock);
    if (path.size() == kUninstallPath.size() + 1 && isOverlayProtected(root, path, nullptr))
        return ERROR_CODE_ACCESS_DENIED;

    FileLock lock(rootFilePath(root));
    QJsonObject tree = loadTree(root);
    editNode(tree, path, 0, true, [](QJsonObject&) { return true; });
    return saveTree(root, tree) ? ERROR_CODE_SUCCESS : ERROR_CODE_ACCESS_DENIED;
}

// static
uint32_t Registry::deleteTree(RegistryRoot root, const QString& text, uint32_t access)
{
    const Path path = normalize(text, access);
    if (path.isEmpty())
        return ERROR_CODE_ACCESS_DENIED;
    std::lock_guard guard(g_lock);
    if (isOverlayProtected(root, path, nullptr))
        return ERROR_CODE_ACCESS_DENIED;

    FileLock lock(rootFilePath(root));
    QJsonObject tree = loadTree(root);
    const Path parent = path.mid(0, path.size() - 1);
    const QString last = path.last();
    const bool removed = editNode(tree, parent, 0, false, [&last](QJsonObject& node) {
        QJsonArray keys = node.value(QStringLiteral("keys")).toArray();
        const qsizetype index = findChild(keys, last);
        if (index < 0)
            return false;
        keys.removeAt(index);
        node[QStringLiteral("keys")] = keys;
        return true;
    });
    if (!removed)
        return ERROR_CODE_FILE_NOT_FOUND;
    return saveTree(root, tree) ? ERROR_CODE_SUCCESS : ERROR_CODE_ACCESS_DENIED;
}

// static
uint32_t Registry::queryValue(RegistryRoot root, const QString& text, uint32_t access,
                              const QString& name, uint32_t* type, QByteArray* data)
{
    const Path path = normalize(text, access);
    std::lock_guard guard(g_lock);

    if (const std::optional<QString> value = overlayValue(root, path, name))
    {
        *type = REGISTRY_TYPE_SZ;
        *data = stringData(*value);
        return ERROR_CODE_SUCCESS;
    }

    const std::optional<QJsonObject> node = findNode(loadTree(root), path);
    if (!node)
        return ERROR_CODE_FILE_NOT_FOUND;
    for (const QJsonValue& entry : node->value(QStringLiteral("values")).toArray())
    {
        const QJsonObject object = entry.toObject();
        if (!sameName(object.value(QStringLiteral("name")).toString(), name))
            continue;
        *type = static_cast<uint32_t>(object.value(QStringLiteral("type")).toInteger());
        *data = QByteArray::fromHex(object.value(QStringLiteral("data")).toString().toLatin1());
        return ERROR_CODE_SUCCESS;
    }
    return ERROR_CODE_FILE_NOT_FOUND;
}

// static
uint32_t Registry::setValue(RegistryRoot root, const QString& text, uint32_t access,
                            const QString& name, uint32_t type, const QByteArray& data)
{
    const Path path = normalize(text, access);
    std::lock_guard guard(g_lock);
    if (isOverlayProtected(root, path, &name) ||
        (path.size() == kUninstallPath.size() + 1 && isOverlayProtected(root, path, nullptr)))
    {
        return ERROR_CODE_ACCESS_DENIED;
    }

    FileLock lock(rootFilePath(root));
    QJsonObject tree = loadTree(root);
    const bool done = editNode(tree, path, 0, false, [&](QJsonObject& node) {
        QJsonArray values = node.value(QStringLiteral("values")).toArray();
        QJsonObject value;
        value[QStringLiteral("name")] = name;
        value[QStringLiteral("type")] = static_cast<qint64>(type);
        value[QStringLiteral("data")] = QString::fromLatin1(data.toHex());
        qsizetype index = -1;
        for (qsizetype i = 0; i < values.size(); ++i)
        {
            if (sameName(values[i].toObject().value(QStringLiteral("name")).toString(), name))
                index = i;
        }
        if (index < 0)
            values.append(value);
        else
            values[index] = value;
        node[QStringLiteral("values")] = values;
        return true;
    });
    if (!done)
    {
        // The key must exist first, as with an opened key.
        if (!overlayKeyExists(root, path))
            return ERROR_CODE_FILE_NOT_FOUND;
        editNode(tree, path, 0, true, [&](QJsonObject& node) {
            QJsonObject value;
            value[QStringLiteral("name")] = name;
            value[QStringLiteral("type")] = static_cast<qint64>(type);
            value[QStringLiteral("data")] = QString::fromLatin1(data.toHex());
            node[QStringLiteral("values")] = QJsonArray{ value };
            return true;
        });
    }
    return saveTree(root, tree) ? ERROR_CODE_SUCCESS : ERROR_CODE_ACCESS_DENIED;
}

// static
uint32_t Registry::subKeys(RegistryRoot root, const QString& text, uint32_t access,
                           QStringList* names)
{
    const Path path = normalize(text, access);
    std::lock_guard guard(g_lock);

    const bool overlay = overlayKeyExists(root, path);
    const std::optional<QJsonObject> node = findNode(loadTree(root), path);
    if (!overlay && !node)
        return ERROR_CODE_FILE_NOT_FOUND;

    names->clear();
    if (node)
    {
        for (const QJsonValue& key : node->value(QStringLiteral("keys")).toArray())
            names->append(key.toObject().value(QStringLiteral("name")).toString());
    }
    for (const QString& name : overlaySubKeys(root, path))
    {
        bool present = false;
        for (const QString& existing : *names)
            present = present || sameName(existing, name);
        if (!present)
            names->append(name);
    }
    return ERROR_CODE_SUCCESS;
}

// static
QByteArray Registry::stringData(const QString& text)
{
    QByteArray data;
    data.reserve((text.size() + 1) * 2);
    for (QChar ch : text)
    {
        data.append(static_cast<char>(ch.unicode() & 0xFF));
        data.append(static_cast<char>(ch.unicode() >> 8));
    }
    data.append(2, '\0');
    return data;
}

// static
QByteArray Registry::dwordData(uint32_t value)
{
    QByteArray data(4, '\0');
    for (int i = 0; i < 4; ++i)
        data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return data;
}

} // namespace base::sys
