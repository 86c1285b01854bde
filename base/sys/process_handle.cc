#include "base/sys/process_handle.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <thread>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace base::sys {

namespace {

// The kernel marks its own threads with this flag in the stat line.
constexpr unsigned long kKernelThreadFlag = 0x00200000;

QByteArray readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(16384);
}

QString procPath(const QString& proc_root)
{
    return proc_root.isEmpty() ? QStringLiteral("/proc") : proc_root;
}

bool readIds(const QString& proc_root, int64_t pid, ProcessIds* ids)
{
    const QString dir = QStringLiteral("%1/%2/").arg(procPath(proc_root)).arg(pid);
    return parseProcessIds(readSmallFile(dir + QStringLiteral("stat")),
                           readSmallFile(dir + QStringLiteral("status")), ids);
}

int openPidFd(int64_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

} // namespace

bool parseProcessIds(const QByteArray& stat, const QByteArray& status, ProcessIds* ids)
{
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return false;
    const QList<QByteArray> fields = stat.mid(close + 2).simplified().split(' ');
    // Fields counted from 3 (state): pgrp 5, session 6, flags 9, starttime 22.
    if (fields.size() < 20)
        return false;
    bool ok_group = false;
    bool ok_session = false;
    bool ok_flags = false;
    bool ok_start = false;
    ProcessIds result;
    result.process_group = fields[5 - 3].toLongLong(&ok_group);
    result.session = fields[6 - 3].toLongLong(&ok_session);
    const unsigned long flags = fields[9 - 3].toULong(&ok_flags);
    result.start_time = fields[22 - 3].toULongLong(&ok_start);
    if (!ok_group || !ok_session || !ok_flags || !ok_start)
        return false;
    result.kernel_thread = (flags & kKernelThreadFlag) != 0;

    bool found_uid = false;
    for (const QByteArray& line : status.split('\n'))
    {
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> uids = line.mid(4).simplified().split(' ');
        if (uids.size() < 3)
            return false;
        bool ok[3] = {};
        result.real_uid = uids[0].toUInt(&ok[0]);
        result.effective_uid = uids[1].toUInt(&ok[1]);
        result.saved_uid = uids[2].toUInt(&ok[2]);
        found_uid = ok[0] && ok[1] && ok[2];
        break;
    }
    if (!found_uid)
        return false;
    *ids = result;
    return true;
}

bool userMaySignal(uint32_t uid, const ProcessIds& target)
{
    return uid == 0 || target.real_uid == uid || target.saved_uid == uid;
}

ProcessHandle::ProcessHandle(int64_t pid, int fd, const ProcessIds& ids)
    : pid_(pid),
      fd_(fd),
      ids_(ids)
{
}

ProcessHandle::~ProcessHandle()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// static
std::unique_ptr<ProcessHandle> ProcessHandle::open(int64_t pid, std::optional<uint64_t> start_time,
                                                   const QString& proc_root)
{
    if (pid <= 0)
        return nullptr;
    const int fd = openPidFd(pid);
    if (fd < 0)
        return nullptr;

    // The descriptor holds the process that had the pid when it was opened. The facts below
    // are read by pid, so they count only if that process still runs after they were read:
    // then nobody else can have the pid.
    ProcessIds ids;
    if (!readIds(proc_root, pid, &ids) || (start_time && ids.start_time != *start_time))
    {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<ProcessHandle> handle(new ProcessHandle(pid, fd, ids));
    if (!handle->isRunning())
        return nullptr;
    return handle;
}

bool ProcessHandle::sendSignal(int signal_number)
{
    return ::syscall(SYS_pidfd_send_signal, fd_, signal_number, nullptr, 0) == 0;
}

bool ProcessHandle::isRunning() const
{
    pollfd entry { fd_, POLLIN, 0 };
    int count;
    do
        count = ::poll(&entry, 1, 0);
    while (count < 0 && errno == EINTR);
    return count == 0;
}

int endProcessSession(int64_t session, std::chrono::milliseconds grace)
{
    if (session <= 1)
        return 0;

    auto members = [session]() {
        std::vector<std::unique_ptr<ProcessHandle>> result;
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& entry : entries)
        {
            bool ok = false;
            const int64_t pid = entry.toLongLong(&ok);
            if (!ok || pid <= 1 || pid == ::getpid())
                continue;
            std::unique_ptr<ProcessHandle> handle = ProcessHandle::open(pid);
            if (!handle || handle->ids().kernel_thread)
                continue;
            if (handle->ids().session == session || handle->ids().process_group == session)
                result.push_back(std::move(handle));
        }
        return result;
    };

    int signalled = 0;
    // A process may fork while the sweep runs: a few rounds catch what the previous one missed.
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round)
    {
        std::vector<std::unique_ptr<ProcessHandle>> found = members();
        if (found.empty())
            break;
        for (auto& handle : found)
        {
            // Stopped processes would not see SIGTERM until continued.
            handle->sendSignal(round == 0 ? SIGTERM : SIGKILL);
            handle->sendSignal(SIGCONT);
            ++signalled;
        }
        if (round != 0)
            continue;
        const auto deadline = std::chrono::steady_clock::now() + grace;
        for (;;)
        {
            bool any = false;
            for (auto& handle : found)
                any = any || handle->isRunning();
            if (!any || std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (auto& handle : found)
        {
            if (handle->isRunning())
                handle->sendSignal(SIGKILL);
        }
    }
    return signalled;
}

} // namespace base::sys
