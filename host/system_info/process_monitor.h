// The running processes of the host machine as a table refreshed from snapshots of the proc
// tree, with each process's share of the machine's CPU time between the two latest snapshots,
// its memory figures and, for processes new to the table, its name, account and executable.
// It also ends a process on request, refusing the ones the machine cannot lose.
// The task manager owns one for the life of its desktop session; the Processes category of
// system information makes one per request. Used by one thread at a time; the table is handed
// out as a shared, copy-on-write value.

#ifndef HOST_SYSTEM_INFO_PROCESS_MONITOR_H
#define HOST_SYSTEM_INFO_PROCESS_MONITOR_H

#include "base/sys/process_table.h"

#include <QMap>
#include <QSharedDataPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace base::sys {
class Sessions;
} // namespace base::sys

namespace host {

class ProcessMonitor
{
public:
    struct ProcessEntry
    {
        bool name_changed = false;
        QString name;
        bool user_changed = false;
        QString user;
        bool path_changed = false;
        QString path;
        int64_t cpu_time = 0;       // User plus system time, 100-nanosecond units.
        uint32_t cpu_usage = 0;     // Percent of all the machine's CPU time, 0..99.
        uint32_t session_id = 0;
        uint64_t private_working_set = 0;  // Bytes.
        uint64_t working_set = 0;          // Bytes.
        uint64_t peak_working_set = 0;     // Bytes.
        int64_t working_set_delta = 0;     // Bytes.
        uint32_t thread_count = 0;
        uint64_t start_time = 0;    // Clock ticks after boot, to tell reused ids apart.
        bool kernel_thread = false;

        // Refreshes the entry from |record|; |cpu_delta| is the machine's CPU time between the
        // two snapshots. A new entry (|existing| false) also gets its name, user and path.
        void update(const base::sys::ProcessRecord& record, int64_t cpu_delta, bool existing,
                    const ProcessMonitor& monitor);
    };
    using ProcessTable = QMap<uint32_t, ProcessEntry>;

    static constexpr uint32_t kMaxProcessors = 64;

    // |proc_root| empty = the machine's proc tree.
    explicit ProcessMonitor(const QString& proc_root = QString());
    ~ProcessMonitor();

    // Takes one snapshot and merges it; with |reset| the table starts afresh, so that every
    // process is new to it. A reader holding an earlier table keeps its view.
    ProcessTable processes(bool reset);
    // Ends process |pid| of the table for user |acting_uid|. Refuses pid 1, this process, kernel
    // threads, ids that the last snapshot did not list or that now belong to another process,
    // and processes that user could not end (another owner) unless the user is an
    // administrator. The pid is held by a descriptor from the check to the signal.
    bool endProcess(uint32_t pid, uint32_t acting_uid);
    // Merges the snapshot taken last into the table.
    void updateTable();
    // Takes a snapshot without merging it; false when the proc tree cannot be read.
    bool takeSnapshot();

    // The table as the last merge left it.
    const ProcessTable& table() const { return table_; }

    uint32_t processorCount() const { return processor_count_; }
    // Per processor: idle and total time of the last reading (100-nanosecond units). The task
    // manager reads and updates them for its total CPU figure.
    std::array<uint64_t, kMaxProcessors>& idleTimes() { return idle_times_; }
    std::array<uint64_t, kMaxProcessors>& totalTimes() { return total_times_; }
    const base::sys::ProcessTableReader& reader() const { return reader_; }
    base::sys::ProcessTableReader& reader() { return reader_; }

private:
    base::sys::ProcessTableReader reader_;
    std::unique_ptr<base::sys::Sessions> sessions_;
    std::vector<base::sys::ProcessRecord> snapshot_;
    ProcessTable table_;
    uint32_t processor_count_ = 0;
    std::array<uint64_t, kMaxProcessors> idle_times_{};
    std::array<uint64_t, kMaxProcessors> total_times_{};

    Q_DISABLE_COPY_MOVE(ProcessMonitor)
};

} // namespace host

#endif // HOST_SYSTEM_INFO_PROCESS_MONITOR_H
