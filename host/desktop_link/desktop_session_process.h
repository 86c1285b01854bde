// The desktop agent process of one login session, started by the desktop session manager. The
// agent runs the suite's executable with "--channel_id" and "--log-level" in the session: as
// the session's user; as root with the session's display when nobody is logged on and the
// service is root; else as a plain child of the service. Destroying the object ends the agent (SIGTERM, then SIGKILL
// after a grace period); it is reaped either way.
//
// Threading: created and destroyed on the desktop session manager's thread.

#ifndef HOST_DESKTOP_LINK_DESKTOP_SESSION_PROCESS_H
#define HOST_DESKTOP_LINK_DESKTOP_SESSION_PROCESS_H

#include "base/sys/process_launcher.h"
#include "base/win/session_status.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace host {

class DesktopSessionProcess
{
public:
    ~DesktopSessionProcess();

    // Starts the agent in |session_id| for the link |channel_id|; null on failure.
    static std::unique_ptr<DesktopSessionProcess> create(base::SessionId session_id,
                                                         const QString& channel_id);

    // The agent's process id; the agent link accepts only this process.
    int64_t pid() const;
    // The agent's exit status once it ended normally; -1 while it runs or after a signal.
    int exitCode() const;
    // |handler| runs on a thread of the process launcher as soon as the agent has ended (see
    // base::sys::ChildProcess::setFinishedHandler); never after this object is gone.
    void setFinishedHandler(std::function<void()> handler);

    // The program started as agent: "kelto_all_in_one" beside the running executable.
    static QString executablePath();
    // Tests start a stand-in instead; an empty path restores the default.
    static void setExecutableForTesting(const QString& path);

private:
    explicit DesktopSessionProcess(std::unique_ptr<base::sys::ChildProcess> process);

    std::unique_ptr<base::sys::ChildProcess> process_;

    Q_DISABLE_COPY_MOVE(DesktopSessionProcess)
};

// The service's own identity moved into |session_id|. Logs and returns false when that is not
// possible (the service is not root, the session does not exist).
bool createSystemTokenForSession(base::SessionId session_id, base::sys::SessionToken* token);

// The user logged on to |session_id|. True with a token without user (hasUser() false) when
// nobody is logged on; false, logged, when the session does not exist or its user's identity
// cannot be taken.
bool createLoggedOnUserToken(base::SessionId session_id, base::sys::SessionToken* token);

// Starts |program| with |arguments| under |token| on the session's display, at high priority.
// Null on failure, logged.
std::unique_ptr<base::sys::ChildProcess> startProcessWithToken(const base::sys::SessionToken& token,
                                                               const QString& program,
                                                               const QStringList& arguments);

// The way log lines show a program and its arguments: the path in double quotes, then each
// argument after one space.
QString commandLineText(const QString& program, const QStringList& arguments);

} // namespace host

#endif // HOST_DESKTOP_LINK_DESKTOP_SESSION_PROCESS_H
