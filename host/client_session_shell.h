// The host's side of a shell session: runs a command interpreter as the user logged on to the
// session it serves (that user's ids, groups, home and environment; refused while nobody is
// logged on), writes the client's commands and input to its standard input and sends back what
// it writes to standard output and standard error (the latter flagged), then its exit code.
// The interpreter runs in a Unix session of its own: whatever it started ends with it, with the
// client session, or when a new interpreter replaces it. Input the interpreter does not read is
// held up to kMaxPendingInput bytes; past that the session ends.
//
// The interpreter starts with the first command or input; a session start replaces it. The
// client's commands and input are never written to the log (they may hold passwords).
//
// Threading: lives on its session's thread, where the process and its signals belong too.

#ifndef HOST_CLIENT_SESSION_SHELL_H
#define HOST_CLIENT_SESSION_SHELL_H

#include "host/client_session.h"
#include "proto/shell.pb.h"

#include <QStringList>

#include <string>

class QProcess;

namespace base::sys {
struct SessionToken;
} // namespace base::sys

namespace host {

class ClientSessionShell final : public ClientSession
{
    Q_OBJECT

public:
    explicit ClientSessionShell(base::TcpChannel* channel);
    ~ClientSessionShell() final;

    // Input bytes that may wait for an interpreter that does not read.
    static constexpr qint64 kMaxPendingInput = 1024 * 1024;

    // The interpreters tried in order: |shell_type| when not empty, then "bash", then "sh".
    static QStringList interpreterCandidates(const QString& shell_type);
    // A command line as written to the interpreter: leading control bytes other than the tab
    // and all trailing control bytes (tab included) removed, then a line feed.
    static QByteArray commandLine(const std::string& command);

public Q_SLOTS:
    void onShellRequest(const proto::shell::ShellRequest& request);

protected:
    void onStarted() final;
    void onReceived(const QByteArray& buffer) final;

private:
    enum class StartKind { ON_DEMAND, FIRST_COMMAND, SESSION_START };

    // Makes sure an interpreter runs; announces a new one with "[Shell started]".
    bool startShellProcess();
    // Creates and starts an interpreter; false (after telling the client) when none starts.
    bool createProcess(StartKind kind, const QString& shell_type);
    // Kills the process (if any), waits for it and deletes it.
    void destroyProcess();
    // Environment, folder, ids and Unix session of the next start under |token|.
    void prepareChild(const base::sys::SessionToken& token);
    // Writes to the interpreter's input, or ends the session when too much waits already.
    void writeInput(const char* data, qint64 size);
    // Ends every program of the interpreter's Unix session (the interpreter included).
    void endLeftovers();
    void readOutput(bool is_error);
    void sendOutput(const QByteArray& text, bool is_error);
    void sendFinished(int exit_code);

    QProcess* process_ = nullptr;
    bool running_ = false;
    // The interpreter's pid, which is also its Unix session's id; 0 when none was started.
    int64_t shell_pid_ = 0;

    Q_DISABLE_COPY_MOVE(ClientSessionShell)
};

} // namespace host

#endif // HOST_CLIENT_SESSION_SHELL_H
