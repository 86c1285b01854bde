// What the process entry decides from the command line before anything else runs: the role of
// this process (agent, service or user interface), the agent's channel id, the log level and
// the log folder of each role, and the small rules of the user-interface start (the service's
// recorded executable, the single-instance names and message). Pure functions of their
// arguments and the environment; used by main() and by the service entry point.

#ifndef ALL_IN_ONE_PROCESS_ENTRY_H
#define ALL_IN_ONE_PROCESS_ENTRY_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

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

// |arguments| is the whole argument vector, the program first.
ProcessArguments scanProcessArguments(const QStringList& arguments);

// The minimum log severity: 0, then KELTO_LOG_LEVEL when it reads as an integer (taken as it
// is), then every "--log-level=X" and "--log-level X" in order. X is a name or digit of
// INFO/WARNING/ERROR/FATAL in any letter case; anything else keeps the value before it.
// |environment| is the variable's value, nullopt when it is not set.
int32_t logLevelFromArguments(const QStringList& arguments, const std::optional<QByteArray>& environment);
// The same with the process's own environment.
int32_t logLevelFromArguments(const QStringList& arguments);

// The log folders of the agent and service roles. Root's logs never go to the shared /tmp; an
// emulated system (KELTO_SYS_ROOT) keeps them below its root.
QString agentLogDirectory();
QString serviceLogDirectory();
// Empty (the logging default) unless emulated.
QString userInterfaceLogDirectory();

// True when the service's configured command line |configured| (for example
// "\"/opt/kelto/kelto_all_in_one\" --service") runs |executable|. Both are compared with forward
// slashes and in lower case.
bool isServiceImagePathCurrent(const QString& configured, const QString& executable);

// "KeltoAgentInstance" in hidden mode, else "KeltoAllInOneInstance".
QString instanceName(bool hidden);
// Where the single-instance socket of |name| lives: beside the user's other runtime files
// ($XDG_RUNTIME_DIR), so that users and test runs do not meet; the bare name (Qt's temporary
// folder) when there is no such folder.
QString instanceServerName(const QString& name);

extern const char kShowCommand[];
// True only for exactly the four bytes "SHOW".
bool isShowCommand(const QByteArray& data);

} // namespace all_in_one

#endif // ALL_IN_ONE_PROCESS_ENTRY_H
