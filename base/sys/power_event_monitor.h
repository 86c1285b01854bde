// Power events of a service under systemd: logind announces a suspend and the following
// resume with its PrepareForSleep signal (true before sleeping, false after waking). The
// system's D-Bus monitor program watches for that signal; its output is read here and turned
// into the service power-event types the service body expects.

#ifndef BASE_SYS_POWER_EVENT_MONITOR_H
#define BASE_SYS_POWER_EVENT_MONITOR_H

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

#include <sys/types.h>

namespace base::sys {

// Power-event types delivered with SERVICE_CONTROL_POWEREVENT.
enum PowerEventType : uint32_t
{
    POWER_EVENT_SUSPEND = 4,            // The system is about to sleep.
    POWER_EVENT_RESUME_AUTOMATIC = 18,  // The system woke up.
};

// Turns the monitor's text output, given in pieces of any size, into power events. Only a
// PrepareForSleep signal of logind's manager interface followed by its boolean counts.
class PrepareForSleepParser
{
public:
    std::vector<uint32_t> feed(const QByteArray& bytes);

private:
    void parseLine(const QByteArray& line, std::vector<uint32_t>* events);

    QByteArray pending_;      // An unfinished line.
    bool discarding_ = false;  // The unfinished line grew too long and is being skipped.
    bool in_signal_ = false;   // The last header was logind's PrepareForSleep.
};

class PowerEventMonitor
{
public:
    ~PowerEventMonitor();

    // Starts the monitor program; null when the system has no D-Bus monitor or no system bus.
    static std::unique_ptr<PowerEventMonitor> start();

    // Tests replace the monitor program (first item) and its arguments; empty restores the
    // system's monitor. In-process only: nothing from the environment chooses the program.
    static void setCommandForTesting(const QStringList& command);

    // Readable when the monitor wrote something or ended.
    int fd() const { return fd_; }
    // Reads what is available and returns the power events it completes.
    std::vector<uint32_t> readEvents();
    // The monitor closed its output (it ended).
    bool hasEnded() const { return ended_; }

private:
    PowerEventMonitor(pid_t pid, int fd);

    pid_t pid_;
    int fd_;
    bool ended_ = false;
    PrepareForSleepParser parser_;
};

} // namespace base::sys

#endif // BASE_SYS_POWER_EVENT_MONITOR_H
