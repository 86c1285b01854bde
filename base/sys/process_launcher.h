// Starting processes inside a login session, the stand-in for primary tokens and
// CreateProcessAsUser: the service builds a SessionToken (either "stay root, with the session's
// display" or "the session's user"), then starts a program under it. The child gets its ids,
// supplementary groups and nice value in the forked process before exec, inherits no descriptor
// beyond 0..2, and is reaped by a waiter thread as soon as it ends, so no zombie is left whether
// or not anybody waits for it.
//
// Threading: every function may be called from any thread; a ChildProcess may be used from any
// thread, one call at a time.

#ifndef BASE_SYS_PROCESS_LAUNCHER_H
#define BASE_SYS_PROCESS_LAUNCHER_H

#include "base/sys/sessions.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace base::sys {

// Who a started process runs as and which session it belongs to.
struct SessionToken
{
    uint32_t session_id = kInvalidSessionId;
    // The user's ids; -1 when nobody is logged on to the session.
    int64_t uid = -1;
    int64_t gid = -1;
    QString user;
    QString home;
    // The session's X display (":N"); empty when unknown.
    QString display;
    // True: the process stays root (the service's own identity moved into the session).
    bool system = false;
    // The complete environment of the process, "NAME=value" each.
    QStringList environment;

    bool hasUser() const { return uid >= 0 && gid >= 0; }
};

// The service's own identity moved into session |session_id|: root, the service's environment
// with the session's DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR, PULSE_SERVER and KELTO_SESSION_ID.
// False (|error_code| set to a sys::ErrorCode) when the process is not root or the session does
// not exist.
bool createSystemTokenForSession(uint32_t session_id, SessionToken* token, uint32_t* error_code);

// The user logged on to session |session_id|, with an environment built for that user (HOME,
// USER, LOGNAME, SHELL, PATH, the session's display variables, KELTO_SESSION_ID and the
// service's KELTO_* settings). True with a token without user (hasUser() false) when nobody is
// logged on. False (|error_code| set) when the session does not exist, or when the user is
// another one and this process is not root.
bool createLoggedOnUserToken(uint32_t session_id, SessionToken* token, uint32_t* error_code);

// This process itself: its ids and environment, no session.
SessionToken currentProcessToken();

// The executable of process |pid| (/proc/<pid>/exe), canonical; empty when it cannot be read.
QString executableOfProcess(int64_t pid);

class ChildProcess
{
public:
    // Unless detached: asks the process to end (terminate with kDefaultGrace). Never blocks.
    ~ChildProcess();

    static constexpr std::chrono::milliseconds kDefaultGrace { 2000 };

    int64_t pid() const { return pid_; }
    bool isRunning() const;
    // The exit status once ended normally; -1 while running or after a signal ended it.
    int exitCode() const;

    // SIGTERM now and SIGKILL if it still runs after |grace|. Returns at once.
    void terminate(std::chrono::milliseconds grace = kDefaultGrace);
    // Waits until the process ended and was reaped; false on timeout.
    bool waitForFinished(std::chrono::milliseconds timeout);
    // Sets the nice value of the running process. False when that is refused.
    bool setNice(int nice);
    // |handler| runs once, on a thread of its own, as soon as the process has ended and was
    // reaped; at once on the calling thread when that has already happened. A later call
    // replaces it; setting null (and the destruction of this object) waits for a handler that
    // is running, so what it uses may go afterwards.
    void setFinishedHandler(std::function<void()> handler);

    // The process keeps running when this object goes; it is still reaped when it ends.
    void detach() { detached_ = true; }

private:
    friend std::unique_ptr<ChildProcess> startProcess(const SessionToken&, const QString&,
                                                      const QStringList&, bool, QString*);
    struct State;
    ChildProcess(int64_t pid, std::shared_ptr<State> state);

    const int64_t pid_;
    std::shared_ptr<State> state_;
    bool detached_ = false;

    Q_DISABLE_COPY_MOVE(ChildProcess)
};

// Starts |program| with |arguments| under |token|: with the token's user's ids and groups unless
// it is a system token, with exactly the token's environment, in a new process session, with
// nice -5 when |high_priority| (set before the ids are dropped). Returns null and sets |error|
// (may be null) when the program could not be started.
std::unique_ptr<ChildProcess> startProcess(const SessionToken& token, const QString& program,
                                           const QStringList& arguments, bool high_priority,
                                           QString* error);

// In a forked child before exec (async-signal-safe calls only): every signal back to its
// default action and none blocked. A program the service starts must not inherit what the
// service ignores or blocks: a service started from a shell's background job ignores SIGINT and
// SIGQUIT, and an interpreter that inherited that would let Ctrl+C end nothing.
void resetSignalsInChild() noexcept;

} // namespace base::sys

#endif // BASE_SYS_PROCESS_LAUNCHER_H
