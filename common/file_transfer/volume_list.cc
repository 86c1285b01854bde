#include "common/file_transfer/volume_list.h"

#include <QFile>
#include <QSet>

namespace common {

namespace {

using Type = proto::file_transfer::DriveList::Item::Type;

bool isPseudoFileSystem(const QByteArray& type)
{
    static const QSet<QByteArray> kPseudo = {
        "proc", "sysfs", "devpts", "devtmpfs", "mqueue", "tracefs", "debugfs", "securityfs",
        "pstore", "bpf", "autofs", "fusectl", "configfs", "binfmt_misc", "hugetlbfs", "nsfs",
        "rpc_pipefs", "efivarfs", "selinuxfs"
    };
    return kPseudo.contains(type) || type.startsWith("cgroup");
}

bool isBelow(const QString& path, QLatin1String root)
{
    return path.size() > root.size() && path.startsWith(root) && path.at(root.size()) == QLatin1Char('/');
}

// The system's own trees: whatever is mounted there (shared memory, runtime folders, the cgroup
// tree a container mounts as tmpfs) is the system's working state, not a drive to browse. The
// exception is /run/media, where the desktop mounts a user's sticks and discs.
bool isSystemMountPoint(const QString& mount_point)
{
    if (isBelow(mount_point, QLatin1String("/run/media")))
        return false;
    for (const char* tree : { "/dev", "/proc", "/sys", "/run" })
    {
        const QLatin1String root(tree);
        if (mount_point == root || isBelow(mount_point, root))
            return true;
    }
    return false;
}

Type typeOf(const QByteArray& fs_type, const QByteArray& device, uint32_t major, uint32_t minor,
            const RemovableCheck& is_removable)
{
    if (fs_type == "iso9660" || fs_type == "udf" || device.startsWith("/dev/sr"))
        return proto::file_transfer::DriveList::Item::TYPE_CDROM;
    if (fs_type.startsWith("nfs") || fs_type == "cifs" || fs_type == "smb3" || fs_type == "9p" ||
        fs_type == "fuse.sshfs")
        return proto::file_transfer::DriveList::Item::TYPE_REMOTE;
    if (fs_type == "tmpfs" || fs_type == "ramfs")
        return proto::file_transfer::DriveList::Item::TYPE_RAM;
    if (major != 0 && is_removable && is_removable(major, minor))
        return proto::file_transfer::DriveList::Item::TYPE_REMOVABLE;
    return proto::file_transfer::DriveList::Item::TYPE_FIXED;
}

// Mount points escape space, tab, newline and backslash as three octal digits.
QString unescapeMountPoint(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i)
    {
        const char c = field[i];
        if (c == '\\' && i + 3 < field.size())
        {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = false;
            const int value = digits.toInt(&ok, 8);
            if (ok && digits.size() == 3 && value < 256)
            {
                out.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return QFile::decodeName(out);
}

} // namespace

QList<Volume> parseMountInfo(const QByteArray& mount_info, const RemovableCheck& is_removable)
{
    QList<Volume> volumes;
    QSet<QString> seen;

    for (const QByteArray& line : mount_info.split('\n'))
    {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const qsizetype separator = fields.indexOf(QByteArray("-"));
        if (separator < 6 || separator + 1 >= fields.size())
            continue;

        const QByteArray& fs_type = fields[separator + 1];
        const QByteArray device = separator + 2 < fields.size() ? fields[separator + 2] : QByteArray();
        if (isPseudoFileSystem(fs_type))
            continue;

        const QList<QByteArray> numbers = fields[2].split(':');
        if (numbers.size() != 2)
            continue;
        bool major_ok = false;
        bool minor_ok = false;
        const uint32_t major = numbers[0].toUInt(&major_ok);
        const uint32_t minor = numbers[1].toUInt(&minor_ok);
        if (!major_ok || !minor_ok)
            continue;

        const QString mount_point = unescapeMountPoint(fields[4]);
        if (!mount_point.startsWith(QLatin1Char('/')) || isSystemMountPoint(mount_point))
            continue;

        if (mount_point == QLatin1String("/"))
        {
            if (!seen.contains(mount_point))
                volumes.prepend({ mount_point, proto::file_transfer::DriveList::Item::TYPE_ROOT_DIRECTORY });
            seen.insert(mount_point);
            continue;
        }

        // A later mount on the same point hides the earlier one: its type is the one that counts.
        const Volume volume { mount_point, typeOf(fs_type, device, major, minor, is_removable) };
        if (seen.contains(mount_point))
        {
            for (Volume& known : volumes)
            {
                if (known.root_path == mount_point)
                    known = volume;
            }
            continue;
        }
        seen.insert(mount_point);
        volumes.append(volume);
    }

    return volumes;
}

QList<Volume> mountedVolumes()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return {};

    const auto is_removable = [](uint32_t major, uint32_t minor)
    {
        const QString device = QStringLiteral("/sys/dev/block/%1:%2/").arg(major).arg(minor);
        // A partition has the flag on its parent disk.
        for (const QString& name : { QStringLiteral("removable"), QStringLiteral("../removable") })
        {
            QFile flag(device + name);
            if (flag.open(QIODevice::ReadOnly))
                return flag.readAll().trimmed() == "1";
        }
        return false;
    };
    return parseMountInfo(file.readAll(), is_removable);
}

} // namespace common
