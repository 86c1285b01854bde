// Snapshots of the running processes from a proc tree (/proc, or a fake tree in tests and
// benchmarks): per process the figures the process monitor merges at every refresh (CPU time,
// threads, memory, start time, kernel-thread flag), plus the slower facts it looks up once per
// new process (executable, owner). Also the machine's per-processor times and memory load.
// A reader keeps its buffers between snapshots so a steady process count reads without growing
// them. Objects belong to one thread.

#ifndef BASE_SYS_PROCESS_TABLE_H
#define BASE_SYS_PROCESS_TABLE_H

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace base::sys {

struct ProcessRecord
{
    int64_t pid = 0;
    int64_t ppid = 0;
    char name[16] = {};        // The kernel's command name (at most 15 bytes and a null).
    uint64_t cpu_time = 0;     // User plus system time, in 100-nanosecond units.
    uint64_t start_time = 0;   // Clock ticks after boot; tells a reused pid apart.
    uint32_t thread_count = 0;
    uint64_t working_set = 0;          // VmRSS, bytes.
    uint64_t peak_working_set = 0;     // VmHWM, bytes.
    uint64_t private_working_set = 0;  // RssAnon, bytes.
    bool kernel_thread = false;
};

struct ProcessorTimes
{
    uint64_t idle = 0;   // Idle plus I/O wait, in 100-nanosecond units.
    uint64_t total = 0;  // All states, idle included, in 100-nanosecond units.
};

class ProcessTableReader
{
public:
    // |proc_root| empty = <sysfsRoot>/proc.
    explicit ProcessTableReader(const QString& proc_root = QString());

    const QString& procRoot() const { return proc_root_; }

    // Replaces |records| with one record per readable process (processes that end while they
    // are read are left out). False when the proc tree cannot be listed.
    bool snapshot(std::vector<ProcessRecord>* records);

    // The per-processor lines of <proc>/stat, in processor order.
    std::vector<ProcessorTimes> processorTimes() const;
    // 100 - MemAvailable x 100 / MemTotal of <proc>/meminfo; nullopt when unreadable.
    std::optional<uint32_t> memoryLoad() const;

    // /proc/<pid>/exe without a trailing " (deleted)"; empty when it cannot be read.
    QString executable(int64_t pid) const;
    // The owner of /proc/<pid>; nullopt when the process is gone.
    std::optional<uint32_t> ownerUid(int64_t pid) const;

    // Parses the text of /proc/<pid>/stat into |record|; false when it does not read.
    static bool parseStat(const char* text, size_t length, ProcessRecord* record);
    // Fills the memory figures of |record| from the text of /proc/<pid>/status.
    static void parseStatus(const char* text, size_t length, ProcessRecord* record);

private:
    QString proc_root_;
    std::vector<char> path_;
    std::vector<char> buffer_;
    std::vector<int64_t> pids_;
};

// The account name of |uid|; empty when it has none.
QString userNameOfUid(uint32_t uid);
// The account name of this process's effective user; empty when it has none.
QString ownUserName();

} // namespace base::sys

#endif // BASE_SYS_PROCESS_TABLE_H
