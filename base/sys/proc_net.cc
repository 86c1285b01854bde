#include "base/sys/proc_net.h"

#include "base/sys/service_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace base::sys {

namespace {

// A row holds at least: slot, local, remote, state, queues, timer, retransmits, uid, timeout,
// inode.
constexpr int kMinFields = 10;
// A user belongs to at most this many groups on any sane system.
constexpr int kMaxGroups = 4096;

// "0100007F:1F93" (IPv4) or 32 hex digits and a port (IPv6, kept when IPv4-mapped). The kernel
// prints each 32-bit word of the address as a host-order number of its network-order bytes.
bool parseEndpoint(const QByteArray& text, uint32_t* address, uint16_t* port)
{
    const qsizetype colon = text.indexOf(':');
    if (colon < 0)
        return false;
    const QByteArray host = text.left(colon);
    bool ok = false;
    const uint32_t port_value = text.mid(colon + 1).toUInt(&ok, 16);
    if (!ok || port_value > 0xFFFF)
        return false;

    uint32_t word = 0;
    if (host.size() == 8)
    {
        word = host.toUInt(&ok, 16);
        if (!ok)
            return false;
    }
    else if (host.size() == 32)
    {
        uint32_t words[4];
        for (int i = 0; i < 4; ++i)
        {
            words[i] = host.mid(i * 8, 8).toUInt(&ok, 16);
            if (!ok)
                return false;
        }
        if (words[0] != 0 || words[1] != 0 || ntohl(words[2]) != 0x0000FFFF)
            return false;
        word = words[3];
    }
    else
    {
        return false;
    }

    *address = ntohl(word);
    *port = static_cast<uint16_t>(port_value);
    return true;
}

std::optional<SocketOwner> ownerOf(const TcpSocketEntry& entry)
{
    if (entry.inode == 0)
        return std::nullopt;
    const std::optional<int64_t> pid = processOfSocketInode(entry.inode);
    if (!pid)
        return std::nullopt;
    return SocketOwner{ *pid, entry.uid };
}

} // namespace

QList<TcpSocketEntry> parseTcpTable(const QByteArray& text)
{
    QList<TcpSocketEntry> entries;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& line : lines)
    {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < kMinFields || !fields[0].endsWith(':'))
            continue;

        TcpSocketEntry entry;
        bool state_ok = false;
        bool uid_ok = false;
        bool inode_ok = false;
        entry.state = fields[3].toUInt(&state_ok, 16);
        entry.uid = fields[7].toUInt(&uid_ok, 10);
        entry.inode = fields[9].toULongLong(&inode_ok, 10);
        if (!state_ok || !uid_ok || !inode_ok ||
            !parseEndpoint(fields[1], &entry.local_address, &entry.local_port) ||
            !parseEndpoint(fields[2], &entry.remote_address, &entry.remote_port))
        {
            continue;
        }
        entries.append(entry);
    }
    return entries;
}

QList<TcpSocketEntry> tcpTable()
{
    QList<TcpSocketEntry> entries;
    for (const char* path : { "/proc/net/tcp", "/proc/net/tcp6" })
    {
        QFile file(QString::fromLatin1(path));
        // The files report a size of 0: read until the end instead of by size.
        if (file.open(QIODevice::ReadOnly))
            entries += parseTcpTable(file.readAll());
    }
    return entries;
}

namespace {

// Whether one of the descriptors in |fd_dir| (a /proc/<pid>/fd folder) is the socket |inode|.
bool descriptorsHoldSocket(const QByteArray& fd_dir, uint64_t inode)
{
    if (inode == 0)
        return false;
    const QByteArray wanted = "socket:[" + QByteArray::number(static_cast<qulonglong>(inode)) + ']';
    std::vector<char> target(wanted.size() + 1);
    const QStringList fds = QDir(QFile::decodeName(fd_dir)).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& fd : fds)
    {
        const QByteArray link = fd_dir + '/' + QFile::encodeName(fd);
        // A longer target cannot be the one looked for.
        const ssize_t length = ::readlink(link.constData(), target.data(), target.size());
        if (length == wanted.size() && QByteArray(target.data(), length) == wanted)
            return true;
    }
    return false;
}

} // namespace

std::optional<int64_t> processOfSocketInode(uint64_t inode)
{
    const QByteArray wanted = "socket:[" + QByteArray::number(static_cast<qulonglong>(inode)) + ']';
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::vector<char> target(wanted.size() + 1);
    for (const QString& pid_text : pids)
    {
        bool ok = false;
        const int64_t pid = pid_text.toLongLong(&ok);
        if (!ok || pid <= 0)
            continue;
        const QString fd_dir = QStringLiteral("/proc/") + pid_text + QStringLiteral("/fd");
        const QStringList fds = QDir(fd_dir).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& fd : fds)
        {
            const QByteArray link = QFile::encodeName(fd_dir + QLatin1Char('/') + fd);
            const ssize_t length = ::readlink(link.constData(), target.data(), target.size());
            // A longer target cannot be the one looked for.
            if (length == wanted.size() && QByteArray(target.data(), length) == wanted)
                return pid;
        }
    }
    return std::nullopt;
}

std::optional<SocketOwner> tcpListenerOwner(uint16_t port)
{
    for (const TcpSocketEntry& entry : tcpTable())
    {
        if (entry.state == kTcpStateListen && entry.local_port == port)
            return ownerOf(entry);
    }
    return std::nullopt;
}

std::optional<SocketOwner> tcpConnectionOwner(uint32_t local_address, uint16_t local_port,
                                              uint32_t remote_address, uint16_t remote_port)
{
    for (const TcpSocketEntry& entry : tcpTable())
    {
        if (entry.state != kTcpStateListen && entry.local_address == local_address &&
            entry.local_port == local_port && entry.remote_address == remote_address &&
            entry.remote_port == remote_port)
        {
            return ownerOf(entry);
        }
    }
    return std::nullopt;
}

QString processImagePath(int64_t pid)
{
    if (pid <= 0)
        return QString();
    const QByteArray link = "/proc/" + QByteArray::number(static_cast<qlonglong>(pid)) + "/exe";
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink(link.constData(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size())
        return QString();
    QString path = QFile::decodeName(QByteArray(buffer.data(), length));
    // The executable file was replaced or removed while the process runs.
    static const QString kDeleted = QStringLiteral(" (deleted)");
    if (path.endsWith(kDeleted))
        path.chop(kDeleted.size());
    return path;
}

bool isTcpPeerInThisProcess(uint32_t local_address, uint16_t local_port, uint32_t peer_address,
                            uint16_t peer_port)
{
    for (const TcpSocketEntry& entry : tcpTable())
    {
        // The peer's end: its own pair is our peer pair, its other end is us.
        if (entry.state != kTcpStateListen && entry.local_address == peer_address &&
            entry.local_port == peer_port && entry.remote_address == local_address &&
            entry.remote_port == local_port)
        {
            return descriptorsHoldSocket("/proc/self/fd", entry.inode);
        }
    }
    return false;
}

bool isLocalTcpPeerOwnedByProcess(uint16_t local_port, uint16_t peer_port, int64_t peer_pid)
{
    if (peer_pid <= 0 || local_port == 0 || peer_port == 0)
        return false;
    constexpr uint32_t kLoopback = 0x7F000001;

    std::optional<TcpSocketEntry> connection;
    std::optional<TcpSocketEntry> listener;
    for (const TcpSocketEntry& entry : tcpTable())
    {
        if (entry.state == kTcpStateListen && entry.local_port == peer_port &&
            (entry.local_address == kLoopback || entry.local_address == 0))
        {
            listener = entry;
        }
        else if (entry.state != kTcpStateListen && entry.local_address == kLoopback &&
                 entry.local_port == peer_port && entry.remote_address == kLoopback &&
                 entry.remote_port == local_port)
        {
            connection = entry;
        }
    }
    if (!connection || !listener)
        return false;

    const QByteArray proc_dir = "/proc/" + QByteArray::number(static_cast<qlonglong>(peer_pid));
    const QByteArray fd_dir = proc_dir + "/fd";
    if (::access(fd_dir.constData(), R_OK | X_OK) == 0)
    {
        // A connection still waiting in the accept queue has no inode yet; whoever holds the
        // listening socket is the one that will accept it.
        const uint64_t inode = connection->inode != 0 ? connection->inode : listener->inode;
        return descriptorsHoldSocket(fd_dir, inode);
    }

    struct stat info{};
    if (::stat(proc_dir.constData(), &info) != 0)
        return false;
    return connection->uid == info.st_uid && listener->uid == info.st_uid;
}

bool isTcpListenerOwnedByProcess(uint16_t port, int64_t pid)
{
    if (pid <= 0 || port == 0)
        return false;
    constexpr uint32_t kLoopback = 0x7F000001;
    const QByteArray proc_dir = "/proc/" + QByteArray::number(static_cast<qlonglong>(pid));
    const QByteArray fd_dir = proc_dir + "/fd";
    const bool fds_readable = ::access(fd_dir.constData(), R_OK | X_OK) == 0;
    struct stat info{};
    if (!fds_readable && ::stat(proc_dir.constData(), &info) != 0)
        return false;
    for (const TcpSocketEntry& entry : tcpTable())
    {
        if (entry.state != kTcpStateListen || entry.local_port != port ||
            (entry.local_address != kLoopback && entry.local_address != 0))
        {
            continue;
        }
        if (fds_readable ? descriptorsHoldSocket(fd_dir, entry.inode) : entry.uid == info.st_uid)
            return true;
    }
    return false;
}

QStringList processCommandLine(int64_t pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    // The file reports a size of 0: read until the end instead of by size.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = file.readAll();
    if (text.isEmpty())
        return {};
    if (text.endsWith('\0'))
        text.chop(1);
    QStringList arguments;
    for (const QByteArray& argument : text.split('\0'))
        arguments.append(QFile::decodeName(argument));
    return arguments;
}

QList<ProcessCommandLine> processesOfExecutable(const QString& executable, uint32_t uid)
{
    QList<ProcessCommandLine> result;
    struct stat wanted{};
    if (executable.isEmpty() || ::stat(QFile::encodeName(executable).constData(), &wanted) != 0)
        return result;
    const QString wanted_name = QFileInfo(executable).fileName();
    const auto sameFile = [&wanted](const QByteArray& path) {
        struct stat info{};
        return ::stat(path.constData(), &info) == 0 && info.st_dev == wanted.st_dev && info.st_ino == wanted.st_ino;
    };

    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid_text : pids)
    {
        bool ok = false;
        const int64_t pid = pid_text.toLongLong(&ok);
        if (!ok || pid <= 0)
            continue;
        const QByteArray proc_dir = "/proc/" + pid_text.toLatin1();
        struct stat owner{};
        if (::stat(proc_dir.constData(), &owner) != 0 || owner.st_uid != uid)
            continue;
        const QStringList arguments = processCommandLine(pid);
        if (arguments.isEmpty())
            continue;

        const QByteArray exe = proc_dir + "/exe";
        bool runs = false;
        char ignored = 0;
        if (::readlink(exe.constData(), &ignored, 1) >= 0)
        {
            runs = sameFile(exe);
        }
        else
        {
            // Another user's process: its command line is all that can be seen of it.
            const QString& program = arguments.first();
            runs = program.startsWith(QLatin1Char('/')) ? sameFile(QFile::encodeName(program))
                                                        : QFileInfo(program).fileName() == wanted_name;
        }
        if (runs)
            result.append(ProcessCommandLine{ pid, arguments });
    }
    return result;
}

bool isLocalTcpPeerOwnedByService(uint16_t local_port, uint16_t peer_port, const QString& service_name)
{
    std::unique_ptr<ServiceManager> manager = ServiceManager::create();
    if (!manager)
        return false;
    ServiceStatus status;
    if (manager->queryStatus(service_name, &status) != ERROR_CODE_SUCCESS || status.state != SERVICE_STATE_RUNNING ||
        status.pid <= 0)
    {
        return false;
    }
    return isLocalTcpPeerOwnedByProcess(local_port, peer_port, status.pid);
}

bool isUserInGroup(uint32_t uid, const QString& group)
{
    const QByteArray group_name = group.toLocal8Bit();
    std::vector<char> buffer(16384);

    struct group group_entry;
    struct group* group_result = nullptr;
    if (::getgrnam_r(group_name.constData(), &group_entry, buffer.data(), buffer.size(),
                     &group_result) != 0 || !group_result)
    {
        return false;
    }
    const gid_t wanted_gid = group_result->gr_gid;

    std::vector<char> user_buffer(16384);
    struct passwd user_entry;
    struct passwd* user_result = nullptr;
    if (::getpwuid_r(static_cast<uid_t>(uid), &user_entry, user_buffer.data(), user_buffer.size(),
                     &user_result) != 0 || !user_result)
    {
        return false;
    }
    if (user_result->pw_gid == wanted_gid)
        return true;

    int count = 64;
    std::vector<gid_t> groups(count);
    if (::getgrouplist(user_result->pw_name, user_result->pw_gid, groups.data(), &count) < 0)
    {
        if (count <= 0 || count > kMaxGroups)
            return false;
        groups.resize(count);
        if (::getgrouplist(user_result->pw_name, user_result->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    for (int i = 0; i < count; ++i)
    {
        if (groups[i] == wanted_gid)
            return true;
    }
    return false;
}

} // namespace base::sys
