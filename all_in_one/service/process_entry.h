// What the process entry decides from the command line before anything else runs: the role of
// this process (agent, service or user interface: service_process.h), the agent's channel id, the
// log level and the log folder of each role, and the small rules of the user-interface start (the service's
// recorded executable, the single-instance names and message). Pure functions of their
// arguments and the environment; used by main() and by the service entry point.

#ifndef ALL_IN_ONE_SERVICE_PROCESS_ENTRY_H
#define ALL_IN_ONE_SERVICE_PROCESS_ENTRY_H

#include "all_in_one/control/service_process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace all_in_one {

// The minimum log severity: 0, then KELTO_LOG_LEVEL when it reads as an integer (taken as it
// is), then every "--log-level=X" and "--log-level X" in order. X is a name or digit of
// INFO/WARNING/ERROR/FATAL in any letter case; anything else keeps the value before it.
// |environment| is the variable's value, nullopt when it is not set.
int32_t logLevelFromArguments(const QStringList& arguments, const std::optional<QByteArray>& environment);
// The same with the process's own environment.
int32_t logLevelFromArguments(const QStringList& arguments);

// The log destinations (base::LogConfig bits) of the service role: the file always; standard
// error for the service itself, and for a command only when |asked| has it (KELTO_LOG_TO_STDOUT),
// so that a command prints its result and nothing else.
uint32_t serviceLogDestinations(const QStringList& arguments, uint32_t asked);

// The log folders of the agent and service roles. Root's logs never go to the shared /tmp; an
// emulated system (KELTO_SYS_ROOT) keeps root's below its root. Any other user's process logs
// below that user's private folder, emulated or not.
QString agentLogDirectory();
QString serviceLogDirectory();
// Empty (the logging default: the user's private folder) unless emulated and root.
QString userInterfaceLogDirectory();

// True when the service's configured command line |configured| (for example
// "\"/opt/kelto/kelto_all_in_one\" --service") runs |executable|. Both are compared with forward
// slashes and in lower case.
bool isServiceImagePathCurrent(const QString& configured, const QString& executable);

// "KeltoAgentInstance" in hidden mode, else "KeltoAllInOneInstance".
QString instanceName(bool hidden);
// The instance names a start asks before it serves its own: its mode's first, then the other
// mode's. A session has one window, whether the service started it unseen or the person did: a
// start of either mode that finds the other hands over to it.
QStringList instanceNamesToAsk(bool hidden);
// |display| (an X display name such as ":1.0") as a part of a file name: the screen number
// dropped, every character but ASCII letters and digits made "_"; empty for an empty display.
QString instanceDisplayTag(const QString& display);
// Where the single-instance socket of |name| lives: beside the user's other runtime files
// ($XDG_RUNTIME_DIR when it is the user's alone), so that users and test runs do not meet; else
// in ~/.cache/kelto, made private (0700) first. Empty when neither can be had: never a folder
// that other users may write to. The file is |name|, "-" and the tag of $DISPLAY (|name| alone
// without a display), so that each login session of a user has its own window.
QString instanceServerName(const QString& name);

// The first argument of |arguments| (the whole vector, the program first) that the user
// interface does not know: an option beginning with "--" other than its own and those of the
// other roles that leave it the user interface, or one of the usual short help and version
// spellings. Empty when every argument is known. Single-dash options are Qt's and pass.
QString unknownUserInterfaceOption(const QStringList& arguments);
// The first argument of |arguments| (the whole vector, the program first) beginning with "-"
// that the service role does not take: its commands, "--service", "--log-level" with its value,
// and the help and version spellings. Empty when every option is known.
QString unknownServiceOption(const QStringList& arguments);
// The one line the service role prints for |option| before it ends, having created nothing;
// |program| as invoked.
QString unknownServiceOptionMessage(const QString& program, const QString& option);
// True when |arguments| hold no option but the log level: the start a person makes, the only
// one on which the user interface installs the service.
bool isPlainStart(const QStringList& arguments);
// The one line the user interface prints for |option| before it ends; |program| as invoked.
QString unknownOptionMessage(const QString& program, const QString& option);

// Why the user interface cannot open a window with |arguments| and these variables (nullopt
// when not set): Qt's X11 platform (QT_QPA_PLATFORM or "-platform", xcb when neither names one)
// without DISPLAY ends the process in Qt itself. Empty when there is a display to try.
QString missingDisplayReason(const QStringList& arguments, const std::optional<QByteArray>& qpa_platform,
                             const std::optional<QByteArray>& display);
// The same with the process's own environment; with the X11 platform the display is also
// connected to once, so that a DISPLAY naming a display that does not answer gives its reason.
QString missingDisplayReason(const QStringList& arguments);

extern const char kShowCommand[];
// True only for exactly the four bytes "SHOW".
bool isShowCommand(const QByteArray& data);

} // namespace all_in_one

#endif // ALL_IN_ONE_SERVICE_PROCESS_ENTRY_H
