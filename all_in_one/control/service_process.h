// How a process of this program says which role it runs, read from its command line: what the
// process entry decides first, and what a main window and the service itself need to find the
// service among the machine's processes. Pure functions of their arguments, but
// serviceProcesses(), which reads the process table.

#ifndef ALL_IN_ONE_CONTROL_SERVICE_PROCESS_H
#define ALL_IN_ONE_CONTROL_SERVICE_PROCESS_H

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace all_in_one {

enum class ProcessRole
{
    AGENT,
    SERVICE,
    USER_INTERFACE,
};

struct ProcessArguments
{
    ProcessRole role = ProcessRole::USER_INTERFACE;
    QString channel_id;          // Non-empty exactly for the agent role.
    bool file_transfer = false;  // With a channel id: the file agent.
    bool hidden = false;         // User interface: the user-session agent.
};

extern const char kChannelIdOption[];
extern const char kChannelIdPrefix[];

// |arguments| is the whole argument vector, the program first.
ProcessArguments scanProcessArguments(const QStringList& arguments);

// True when the service role runs one of its short commands (install, remove, start, stop, host
// ID, help, version) rather than the service itself.
bool isServiceCommand(const QStringList& arguments);

// The processes that run |executable| as the service (its own role, not one of its commands)
// under the service's account, whoever started them: the service manager or a person in a
// terminal.
QList<int64_t> serviceProcesses(const QString& executable);

} // namespace all_in_one

#endif // ALL_IN_ONE_CONTROL_SERVICE_PROCESS_H
