#include "base/sys/system_lists.h"

#include "base/sys/host_info.h"
#include "base/sys/proc_net.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace base::sys {

namespace {

// Configuration files of these kinds are small; a larger one is not read.
constexpr qint64 kMaxConfigSize = 16 * 1024 * 1024;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(kMaxConfigSize);
}

bool isYes(const QString& value)
{
    const QString v = value.trimmed().toLower();
    return v == QLatin1String("yes") || v == QLatin1String("true") || v == QLatin1String("1");
}

QString gecosField(const QString& gecos, int index)
{
    return gecos.section(QLatin1Char(','), index, index);
}

} // namespace

QList<NetShare> parseSmbConf(const QByteArray& text)
{
    QList<NetShare> shares;
    NetShare* current = nullptr;
    for (const QByteArray& raw : text.split('\n'))
    {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')))
        {
            const qsizetype end = line.indexOf(QLatin1Char(']'));
            const QString name = end > 1 ? line.mid(1, end - 1).trimmed() : QString();
            current = nullptr;
            if (name.isEmpty() || name.compare(QLatin1String("global"), Qt::CaseInsensitive) == 0)
                continue;
            NetShare share;
            share.name = name;
            if (name.compare(QLatin1String("IPC$"), Qt::CaseInsensitive) == 0)
                share.type = SHARE_TYPE_IPC;
            shares.append(share);
            current = &shares.last();
            continue;
        }
        if (!current)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).simplified().toLower();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("path"))
            current->path = value;
        else if (key == QLatin1String("comment"))
            current->comment = value;
        else if ((key == QLatin1String("printable") || key == QLatin1String("print ok")) && isYes(value))
            current->type = SHARE_TYPE_PRINTER;
        else if (key == QLatin1String("max connections"))
        {
            bool ok = false;
            const uint32_t max = value.toUInt(&ok);
            current->max_uses = ok && max != 0 ? max : 0xFFFFFFFF;
        }
    }
    return shares;
}

QList<NetShare> netShares()
{
    return parseSmbConf(readFile(sysfsRoot() + QStringLiteral("/etc/samba/smb.conf")));
}

QList<Account> parsePasswd(const QByteArray& text)
{
    QList<Account> accounts;
    for (const QByteArray& raw : text.split('\n'))
    {
        const QStringList fields = QString::fromUtf8(raw).split(QLatin1Char(':'));
        if (fields.size() < 7 || fields[0].isEmpty())
            continue;
        bool uid_ok = false;
        bool gid_ok = false;
        Account account;
        account.name = fields[0];
        account.uid = fields[2].toUInt(&uid_ok);
        account.gid = fields[3].toUInt(&gid_ok);
        if (!uid_ok || !gid_ok)
            continue;
        account.full_name = gecosField(fields[4], 0);
        account.comment = gecosField(fields[4], 4);
        account.home_dir = fields[5];
        accounts.append(account);
    }
    return accounts;
}

QList<Group> parseGroup(const QByteArray& text)
{
    QList<Group> groups;
    for (const QByteArray& raw : text.split('\n'))
    {
        const QStringList fields = QString::fromUtf8(raw).split(QLatin1Char(':'));
        if (fields.size() < 4 || fields[0].isEmpty())
            continue;
        bool ok = false;
        Group group;
        group.name = fields[0];
        group.gid = fields[2].toUInt(&ok);
        if (!ok)
            continue;
        group.members = fields[3].trimmed().split(QLatin1Char(','), Qt::SkipEmptyParts);
        groups.append(group);
    }
    return groups;
}

void applyShadow(const QByteArray& text, int64_t today, QList<Account>* accounts)
{
    for (const QByteArray& raw : text.split('\n'))
    {
        const QStringList fields = QString::fromUtf8(raw).split(QLatin1Char(':'));
        if (fields.size() < 8)
            continue;
        for (Account& account : *accounts)
        {
            if (account.name != fields[0])
                continue;
            bool last_ok = false, min_ok = false, max_ok = false, expire_ok = false;
            const int64_t last_change = fields[2].toLongLong(&last_ok);
            const int64_t min_age = fields[3].toLongLong(&min_ok);
            const int64_t max_age = fields[4].toLongLong(&max_ok);
            const int64_t expire = fields[7].toLongLong(&expire_ok);
            // A "!" locks password logins only; the account itself ends at its expiry day.
            account.password_locked = fields[1].startsWith(QLatin1Char('!'));
            account.disabled = expire_ok && expire <= today;
            account.dont_expire_password = !max_ok || max_age >= 99999;
            account.password_expired = (last_ok && last_change == 0) ||
                                       (last_ok && max_ok && max_age < 99999 && last_change + max_age < today);
            account.password_cant_change = min_ok && max_ok && min_age > max_age;
        }
    }
}

std::optional<int64_t> lastLogon(const QString& path, uint32_t uid)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 offset = static_cast<qint64>(uid) * static_cast<qint64>(sizeof(struct lastlog));
    if (file.size() < offset + static_cast<qint64>(sizeof(struct lastlog)))
        return 0;
    struct lastlog record;
    if (!file.seek(offset) ||
        file.read(reinterpret_cast<char*>(&record), sizeof(record)) != static_cast<qint64>(sizeof(record)))
    {
        return std::nullopt;
    }
    return static_cast<int64_t>(record.ll_time);
}

QHash<QString, int64_t> parseWtmpLogins(const QByteArray& content)
{
    QHash<QString, int64_t> logins;
    constexpr qsizetype kRecord = static_cast<qsizetype>(sizeof(struct utmp));
    for (qsizetype offset = 0; offset + kRecord <= content.size(); offset += kRecord)
    {
        struct utmp record;
        memcpy(&record, content.constData() + offset, sizeof(record));
        if (record.ut_type != USER_PROCESS)
            continue;
        const QString name = QString::fromUtf8(
            record.ut_user, static_cast<qsizetype>(strnlen(record.ut_user, sizeof(record.ut_user))));
        const int64_t time = static_cast<int64_t>(record.ut_tv.tv_sec);
        if (!name.isEmpty() && time > logins.value(name, 0))
            logins.insert(name, time);
    }
    return logins;
}

QList<Account> localUsers()
{
    QList<Account> all = parsePasswd(readFile(sysfsRoot() + QStringLiteral("/etc/passwd")));
    // The people of the machine: root and the ordinary accounts, not the system's services.
    QList<Account> people;
    for (const Account& account : all)
    {
        if (account.uid == 0 || (account.uid >= 1000 && account.uid != 65534))
            people.append(account);
    }
    const QByteArray shadow = readFile(sysfsRoot() + QStringLiteral("/etc/shadow"));
    if (!shadow.isEmpty())
        applyShadow(shadow, static_cast<int64_t>(::time(nullptr)) / 86400, &people);
    // lastlog keeps the text-console and remote logins; wtmp also those of the display manager.
    const QString lastlog = sysfsRoot() + QStringLiteral("/var/log/lastlog");
    std::optional<QHash<QString, int64_t>> wtmp;
    QFile wtmp_file(sysfsRoot() + QStringLiteral("/var/log/wtmp"));
    if (wtmp_file.open(QIODevice::ReadOnly))
    {
        constexpr qint64 kRecord = static_cast<qint64>(sizeof(struct utmp));
        constexpr qint64 kNewest = (8 * 1024 * 1024 / kRecord) * kRecord;
        const qint64 size = (wtmp_file.size() / kRecord) * kRecord;
        if (size > kNewest)
            wtmp_file.seek(size - kNewest);
        wtmp = parseWtmpLogins(wtmp_file.read(std::min(size, kNewest)));
    }
    for (Account& account : people)
    {
        account.last_logon = lastLogon(lastlog, account.uid);
        if (wtmp)
            account.last_logon = std::max(account.last_logon.value_or(0), wtmp->value(account.name, 0));
    }
    return people;
}

QList<Group> localGroups()
{
    return parseGroup(readFile(sysfsRoot() + QStringLiteral("/etc/group")));
}

QStringList groupsOfUser(const Account& account, const QList<Group>& groups)
{
    QStringList result;
    for (const Group& group : groups)
    {
        if (group.gid == account.gid && !result.contains(group.name))
            result.append(group.name);
    }
    for (const Group& group : groups)
    {
        if (group.members.contains(account.name) && !result.contains(group.name))
            result.append(group.name);
    }
    return result;
}

QList<Printer> parsePrintersConf(const QByteArray& text)
{
    QList<Printer> list;
    Printer* current = nullptr;
    for (const QByteArray& raw : text.split('\n'))
    {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1String("</")))
        {
            current = nullptr;
            continue;
        }
        if (line.startsWith(QLatin1Char('<')) && line.endsWith(QLatin1Char('>')))
        {
            const QString inner = line.mid(1, line.size() - 2);
            const QString kind = inner.section(QLatin1Char(' '), 0, 0);
            const QString name = inner.section(QLatin1Char(' '), 1).trimmed();
            current = nullptr;
            if (name.isEmpty() ||
                (kind != QLatin1String("Printer") && kind != QLatin1String("DefaultPrinter")))
            {
                continue;
            }
            Printer printer;
            printer.name = name;
            printer.is_default = kind == QLatin1String("DefaultPrinter");
            list.append(printer);
            current = &list.last();
            continue;
        }
        if (!current)
            continue;
        const QString key = line.section(QLatin1Char(' '), 0, 0);
        const QString value = line.section(QLatin1Char(' '), 1).trimmed();
        if (key == QLatin1String("DeviceURI"))
            current->port = value;
        else if (key == QLatin1String("MakeModel"))
            current->driver = value;
        else if (key == QLatin1String("Info"))
            current->info = value;
        else if (key == QLatin1String("Shared"))
            current->is_shared = isYes(value);
    }
    return list;
}

QList<Printer> printers()
{
    return parsePrintersConf(readFile(sysfsRoot() + QStringLiteral("/etc/cups/printers.conf")));
}

QList<SocketRow> parseSocketTable(const QByteArray& text)
{
    // The UDP table has the columns of the TCP table, so one reader serves both; rows come back
    // in host order and are turned back into the stored order here.
    QList<SocketRow> rows;
    for (const TcpSocketEntry& entry : parseTcpTable(text))
    {
        SocketRow row;
        row.local_address = htonl(entry.local_address);
        row.local_port = entry.local_port;
        row.remote_address = htonl(entry.remote_address);
        row.remote_port = entry.remote_port;
        row.state = entry.state;
        row.inode = entry.inode;
        rows.append(row);
    }
    return rows;
}

QList<SocketRow> socketTable(bool tcp)
{
    return parseSocketTable(readFile(sysfsRoot() + (tcp ? QStringLiteral("/proc/net/tcp") : QStringLiteral("/proc/net/udp"))));
}

QHash<uint64_t, int64_t> socketOwners(const QString& proc_root)
{
    QHash<uint64_t, int64_t> owners;
    const QByteArray root = QFile::encodeName(proc_root);
    DIR* proc = ::opendir(root.constData());
    if (!proc)
        return owners;
    while (dirent* entry = ::readdir(proc))
    {
        char* end = nullptr;
        const long long pid = ::strtoll(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        const QByteArray fd_dir = root + '/' + entry->d_name + "/fd";
        DIR* fds = ::opendir(fd_dir.constData());
        if (!fds)
            continue;
        while (dirent* fd = ::readdir(fds))
        {
            if (fd->d_name[0] == '.')
                continue;
            const QByteArray link = fd_dir + '/' + fd->d_name;
            std::array<char, 64> target{};
            const ssize_t length = ::readlink(link.constData(), target.data(), target.size() - 1);
            if (length <= 0)
                continue;
            const QByteArray text(target.data(), length);
            if (!text.startsWith("socket:[") || !text.endsWith(']'))
                continue;
            bool ok = false;
            const uint64_t inode = text.mid(8, text.size() - 9).toULongLong(&ok);
            if (ok && !owners.contains(inode))
                owners.insert(inode, pid);
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return owners;
}

QString processComm(const QString& proc_root, int64_t pid)
{
    QFile file(QStringLiteral("%1/%2/comm").arg(proc_root).arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.read(256)).trimmed();
}

QList<NetInterface> netInterfaces()
{
    QList<NetInterface> interfaces;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return interfaces;

    auto find = [&](const QString& name) -> NetInterface& {
        for (NetInterface& item : interfaces)
        {
            if (item.name == name)
                return item;
        }
        NetInterface item;
        item.name = name;
        interfaces.append(item);
        return interfaces.last();
    };

    for (ifaddrs* it = list; it; it = it->ifa_next)
    {
        if (!it->ifa_name)
            continue;
        NetInterface& item = find(QString::fromLocal8Bit(it->ifa_name));
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        if (!::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)))
            continue;
        uint32_t prefix = 0;
        if (it->ifa_netmask)
            prefix = static_cast<uint32_t>(__builtin_popcount(reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr));
        item.addresses.append({ QString::fromLatin1(text), prefix });
    }
    ::freeifaddrs(list);

    const QList<Route> table = routes();
    for (NetInterface& item : interfaces)
    {
        const QString dir = sysfsRoot() + QStringLiteral("/sys/class/net/") + item.name + QLatin1Char('/');
        item.arp_type = readFile(dir + QStringLiteral("type")).trimmed().toUInt();
        item.wireless = QFileInfo::exists(dir + QStringLiteral("wireless"));
        const QStringList mac = QString::fromLatin1(readFile(dir + QStringLiteral("address")).trimmed()).split(QLatin1Char(':'));
        for (const QString& part : mac)
        {
            bool ok = false;
            const uint value = part.toUInt(&ok, 16);
            if (!ok || value > 0xFF)
            {
                item.mac.clear();
                break;
            }
            item.mac.append(static_cast<char>(value));
        }
        bool ok = false;
        const qint64 mbps = readFile(dir + QStringLiteral("speed")).trimmed().toLongLong(&ok);
        item.speed = ok && mbps > 0 ? static_cast<uint64_t>(mbps) * 1000000 : 0;
        const QFileInfo driver(dir + QStringLiteral("device/driver"));
        if (driver.isSymLink())
            item.driver = QFileInfo(driver.symLinkTarget()).fileName();
        for (const Route& route : table)
        {
            if (route.iface == item.name && route.gateway != 0)
            {
                in_addr address{};
                address.s_addr = route.gateway;
                char text[INET_ADDRSTRLEN] = {};
                if (::inet_ntop(AF_INET, &address, text, sizeof(text)))
                    item.gateways.append(QString::fromLatin1(text));
            }
        }
    }
    return interfaces;
}

QStringList parseResolvConf(const QByteArray& text)
{
    QStringList servers;
    for (const QByteArray& raw : text.split('\n'))
    {
        const QList<QByteArray> fields = raw.simplified().split(' ');
        if (fields.size() >= 2 && fields[0] == "nameserver")
            servers.append(QString::fromLatin1(fields[1]));
    }
    return servers;
}

QStringList dnsServers()
{
    return parseResolvConf(readFile(sysfsRoot() + QStringLiteral("/etc/resolv.conf")));
}

QList<Route> parseRouteTable(const QByteArray& text)
{
    QList<Route> list;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i)
    {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 8)
            continue;
        bool ok1 = false, ok2 = false, ok3 = false, ok4 = false;
        Route route;
        route.iface = QString::fromLatin1(fields[0]);
        route.destination = fields[1].toUInt(&ok1, 16);
        route.gateway = fields[2].toUInt(&ok2, 16);
        route.metric = fields[6].toUInt(&ok3);
        route.mask = fields[7].toUInt(&ok4, 16);
        if (ok1 && ok2 && ok3 && ok4)
            list.append(route);
    }
    return list;
}

QList<Route> routes()
{
    return parseRouteTable(readFile(sysfsRoot() + QStringLiteral("/proc/net/route")));
}

} // namespace base::sys
