// A running process held by a pid descriptor, so that a signal reaches the process that was
// checked and never one that took its pid over since. The facts read through a handle (owner,
// session, start time) are taken after the descriptor was opened and confirmed while the
// process still runs, so they belong to the process the handle holds.
//
// Also: the kernel's rule on which user may signal which process, and ending every process of
// a Unix session (what a shell started, background programs included).
//
// Threading: a handle is used by one thread at a time; the free functions from any thread.

#ifndef BASE_SYS_PROCESS_HANDLE_H
#define BASE_SYS_PROCESS_HANDLE_H

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace base::sys {

struct ProcessIds
{
    uint32_t real_uid = 0;
    uint32_t effective_uid = 0;
    uint32_t saved_uid = 0;
    int64_t process_group = 0;
    int64_t session = 0;        // The Unix session (setsid), not a login session.
    uint64_t start_time = 0;    // Clock ticks after boot.
    bool kernel_thread = false;
};

class ProcessHandle
{
public:
    ~ProcessHandle();

    // Opens process |pid| under |proc_root| (empty = /proc). With |start_time|, only the process
    // that started then is taken. Null when there is no such process (ended, reused, or the
    // facts cannot be read).
    static std::unique_ptr<ProcessHandle> open(int64_t pid,
                                               std::optional<uint64_t> start_time = std::nullopt,
                                               const QString& proc_root = QString());

    int64_t pid() const { return pid_; }
    const ProcessIds& ids() const { return ids_; }

    // Sends |signal_number| to the held process. False when it has ended or the signal is
    // refused.
    bool sendSignal(int signal_number);
    // True while the held process runs.
    bool isRunning() const;

private:
    ProcessHandle(int64_t pid, int fd, const ProcessIds& ids);

    const int64_t pid_;
    int fd_;
    ProcessIds ids_;

    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
};

// Parses /proc/<pid>/stat and the Uid line of /proc/<pid>/status into |ids|. False when the
// texts do not read.
bool parseProcessIds(const QByteArray& stat, const QByteArray& status, ProcessIds* ids);

// Whether a process of user |uid| (real and effective) may signal a process with |target|'s
// ids without further rights: root may, otherwise the target's real or saved uid must be |uid|.
bool userMaySignal(uint32_t uid, const ProcessIds& target);

// Ends every process whose Unix session is |session| or whose process group is |session|:
// SIGTERM, then SIGKILL after |grace| for those still running. Repeats a few times so that
// children forked meanwhile go too. Returns how many processes were signalled.
int endProcessSession(int64_t session, std::chrono::milliseconds grace);

} // namespace base::sys

#endif // BASE_SYS_PROCESS_HANDLE_H
