#include "host/system_info/process_monitor.h"

#include "base/logging.h"
#include "base/sys/identity.h"
#include "base/sys/process_handle.h"
#include "base/sys/sessions.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <csignal>
#include <cstring>

#include <unistd.h>

namespace host {

namespace {

// The idle time of all processors is kept as a pseudo-process with id 0, so the sum over the
// table is the machine's whole CPU time and each share is a share of the machine.
constexpr int64_t kIdlePid = 0;

} // namespace

ProcessMonitor::ProcessMonitor(const QString& proc_root)
    : reader_(proc_root),
      sessions_(base::sys::Sessions::create())
{
    LOG(INFO) << "Ctor";
    const std::vector<base::sys::ProcessorTimes> times = reader_.processorTimes();
    if (times.empty())
    {
        LOG(ERROR) << "NtQuerySystemInformation failed:" << "no processor times in" << reader_.procRoot();
        return;
    }
    processor_count_ = static_cast<uint32_t>(std::min<size_t>(times.size(), kMaxProcessors));
    for (uint32_t i = 0; i < processor_count_; ++i)
    {
        idle_times_[i] = times[i].idle;
        total_times_[i] = times[i].total;
    }
}

ProcessMonitor::~ProcessMonitor()
{
    LOG(INFO) << "Dtor";
}

bool ProcessMonitor::takeSnapshot()
{
    if (!reader_.snapshot(&snapshot_))
    {
        LOG(ERROR) << "NtQuerySystemInformation failed:" << "cannot list" << reader_.procRoot();
        return false;
    }
    base::sys::ProcessRecord idle;
    idle.pid = kIdlePid;
    uint64_t idle_time = 0;
    const std::vector<base::sys::ProcessorTimes> times = reader_.processorTimes();
    for (const base::sys::ProcessorTimes& processor : times)
        idle_time += processor.idle;
    idle.cpu_time = idle_time;
    idle.thread_count = static_cast<uint32_t>(times.size());
    snapshot_.insert(snapshot_.begin(), idle);
    return true;
}

ProcessMonitor::ProcessTable ProcessMonitor::processes(bool reset)
{
    if (reset)
        table_ = ProcessTable();
    if (takeSnapshot())
        updateTable();
    return table_;
}

void ProcessMonitor::updateTable()
{
    auto takesPart = [](const base::sys::ProcessRecord& record) {
        return record.pid != 0 || record.thread_count != 0;
    };

    // First pass: the machine's CPU time since the previous snapshot.
    int64_t current_sum = 0;
    int64_t previous_sum = 0;
    for (const base::sys::ProcessRecord& record : snapshot_)
    {
        if (!takesPart(record))
            continue;
        const int64_t time = static_cast<int64_t>(record.cpu_time);
        current_sum += time;
        auto it = table_.find(static_cast<uint32_t>(record.pid));
        if (it == table_.end())
            continue;
        // A lower time or another start means the id now belongs to another process.
        if (time < it->cpu_time || (record.pid != kIdlePid && record.start_time != it->start_time))
            table_.erase(it);
        else if (record.pid != 0 || record.cpu_time != 0)
            previous_sum += it->cpu_time;
        else
            table_.erase(it);
    }
    const int64_t cpu_delta = current_sum - previous_sum;

    // Second pass: update or add.
    QSet<uint32_t> seen;
    seen.reserve(static_cast<qsizetype>(snapshot_.size()));
    for (const base::sys::ProcessRecord& record : snapshot_)
    {
        if (!takesPart(record))
            continue;
        const uint32_t pid = static_cast<uint32_t>(record.pid);
        seen.insert(pid);
        auto it = table_.find(pid);
        if (it == table_.end())
        {
            ProcessEntry entry;
            entry.update(record, cpu_delta, false, *this);
            table_.insert(pid, entry);
        }
        else
        {
            it->update(record, cpu_delta, true, *this);
        }
    }

    // Third pass: processes that ended.
    for (auto it = table_.begin(); it != table_.end();)
    {
        if (!seen.contains(it.key()))
            it = table_.erase(it);
        else
            ++it;
    }
}

void ProcessMonitor::ProcessEntry::update(const base::sys::ProcessRecord& record, int64_t cpu_delta,
                                          bool existing, const ProcessMonitor& monitor)
{
    const int64_t c = static_cast<int64_t>(record.cpu_time);
    const int64_t b = cpu_time;
    if (c != b)
        cpu_time = c;

    int64_t d = cpu_delta / 1000;
    if (d == 0)
        d = 1;
    const int64_t usage = ((c - b) / d + 5) / 10;
    cpu_usage = static_cast<uint32_t>(std::clamp<int64_t>(usage, 0, 99));

    working_set_delta = static_cast<int64_t>(record.working_set) - static_cast<int64_t>(working_set);
    private_working_set = record.private_working_set;
    working_set = record.working_set;
    peak_working_set = record.peak_working_set;
    thread_count = record.thread_count;

    name_changed = false;
    user_changed = false;
    path_changed = false;
    if (existing)
        return;

    start_time = record.start_time;
    kernel_thread = record.kernel_thread;
    if (record.name[0] != '\0')
    {
        name = QString::fromUtf8(record.name);
        name_changed = true;
    }
    if (record.pid == kIdlePid)
        return;

    // The session of a process does not change, so it is looked up once.
    session_id = monitor.sessions_ ? monitor.sessions_->sessionOfProcess(record.pid) : 0;

    const std::optional<uint32_t> uid = monitor.reader_.ownerUid(record.pid);
    if (!uid)
    {
        // A process that ended between the listing and this look is no failure.
        const QString folder = monitor.reader_.procRoot() + QLatin1Char('/') + QString::number(record.pid);
        if (QFileInfo::exists(folder))
            LOG(ERROR) << "OpenProcess failed:" << "cannot read the owner of" << folder;
        else
            LOG(INFO) << "Process" << record.pid << "ended before its owner was read";
        return;
    }
    user = base::sys::userNameOfUid(*uid);
    user_changed = true;
    // Kernel threads have no executable; others may hide it from an unprivileged reader.
    path = monitor.reader_.executable(record.pid);
    if (path.isEmpty() && !record.kernel_thread)
        LOG(INFO) << "QueryFullProcessImageNameW failed";
    path_changed = true;
}

bool ProcessMonitor::endProcess(uint32_t pid, uint32_t acting_uid)
{
    auto it = table_.constFind(pid);
    if (it == table_.constEnd())
    {
        LOG(ERROR) << "Process not found in table";
        return false;
    }

    // The processes the machine cannot lose: init, the kernel's threads and this service.
    if (pid == 0 || pid == 1 || it->kernel_thread || static_cast<pid_t>(pid) == ::getpid())
    {
        LOG(ERROR) << "Unable to end system process";
        return false;
    }

    // The id must still belong to the process the table lists; the descriptor keeps it so
    // until the signal is sent.
    std::unique_ptr<base::sys::ProcessHandle> process =
        base::sys::ProcessHandle::open(pid, it->start_time, reader_.procRoot());
    if (!process)
    {
        LOG(ERROR) << "OpenProcess failed:" << "process" << pid << "has ended or its ID now names another process";
        return false;
    }
    if (process->ids().kernel_thread)
    {
        LOG(ERROR) << "Unable to end system process";
        return false;
    }
    // The remote person acts for the served user: only what that user could end, unless the
    // user is an administrator.
    if (!base::sys::isAdministrator(acting_uid) && !base::sys::userMaySignal(acting_uid, process->ids()))
    {
        LOG(ERROR) << "OpenProcess failed: user" << acting_uid << "may not end process" << pid
                   << "of user" << process->ids().real_uid;
        return false;
    }

    if (!process->sendSignal(SIGKILL))
    {
        LOG(ERROR) << "TerminateProcess failed:" << strerror(errno);
        return false;
    }
    return true;
}

} // namespace host
