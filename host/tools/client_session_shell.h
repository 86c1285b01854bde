// The host's side of a shell session: runs a command interpreter as the user logged on to the
// session it serves (that user's ids, groups, home and environment; refused while nobody is
// logged on) in a pseudo-terminal, as a terminal window would: it prints its prompt, edits
// lines, and the programs it starts find a terminal (its size is the client's console's).
// The client's commands and input go to the terminal, and what the terminal shows goes back
// as output (standard error included, as on any terminal: one stream, so output is never
// marked as error output; only the service's own texts about a shell that cannot start are),
// then the interpreter's exit code.
// The interpreter runs in a Unix session of its own with the terminal as its controlling
// terminal: whatever it started ends with it, with the client session, or when a new
// interpreter replaces it. Input the interpreter does not read is held up to kMaxPendingInput
// bytes; past that the session ends.
//
// The interpreter starts with the first command or input; a session start replaces it. The
// client's commands and input are never written to the log (they may hold passwords).
//
// Threading: lives on its session's thread, where the process and its signals belong too.

#ifndef HOST_TOOLS_CLIENT_SESSION_SHELL_H
#define HOST_TOOLS_CLIENT_SESSION_SHELL_H

#include "host/client_session.h"
#include "proto/shell.pb.h"

#include <QStringList>

#include <memory>
#include <string>

class QProcess;
class QSocketNotifier;
class QTimer;

namespace base::sys {
class PseudoTerminal;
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
    // The terminal's size until the client tells its own.
    static constexpr uint32_t kDefaultColumns = 80;
    static constexpr uint32_t kDefaultRows = 24;
    // What the programs on the terminal are told it is: the client's terminal implements
    // what this type promises (cursor addressing, scroll regions, the alternate screen, 256
    // colours, application cursor keys), so full-screen programs draw in place.
    static constexpr char kTerminalType[] = "xterm-256color";
    // How long input waits for a new interpreter's first output at most (its start files may
    // take seconds on a busy machine).
    static constexpr int kReadyWaitMs = 10000;
    // Tests lift the bound above to check the hold itself on a machine too busy to start an
    // interpreter within it; 0 restores kReadyWaitMs.
    static void setReadyWaitForTesting(int ms);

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
    // How an interpreter is ended: asked to end, with its end reported to the client as its own
    // exit is (the client's end request), or killed without a word (replaced by a new session
    // start, or the session itself ends).
    enum class ProcessEnd
    {
        REPORTED,
        UNREPORTED,
    };
    // Ends the process (if any) and what it started, waits for it, deletes it and closes its
    // terminal.
    void endProcess(ProcessEnd end);
    // Closes the terminal and forgets the input that waited for it.
    void releaseTerminal();
    // Environment, folder, ids and Unix session of the next start under |token|.
    void prepareChild(const base::sys::SessionToken& token);
    // Writes to the interpreter's terminal, or ends the session when too much waits already.
    void writeInput(const char* data, qint64 size);
    // Hands the terminal what waits for it, as much as it takes now.
    void flushInput();
    // Ends every program of the interpreter's Unix session (the interpreter included).
    void endLeftovers();
    // Sends what the terminal shows; |until_end| reads on until nothing is left (the
    // interpreter has ended), else a bounded amount per call.
    void readOutput(bool until_end);
    void sendOutput(const QByteArray& text, bool is_error);
    void sendFinished(int exit_code);

    QProcess* process_ = nullptr;
    std::unique_ptr<base::sys::PseudoTerminal> terminal_;
    QSocketNotifier* output_notifier_ = nullptr;
    QSocketNotifier* input_notifier_ = nullptr;
    // Input the terminal has not taken yet.
    QByteArray pending_input_;
    // Input waits until the interpreter first writes (its prompt: it reads the terminal as it
    // expects from then on) or kReadyWait has passed, so that a first command is not echoed
    // twice, once by the terminal and once by the interpreter's line editor.
    bool terminal_ready_ = false;
    QTimer* ready_timer_ = nullptr;
    uint32_t columns_ = kDefaultColumns;
    uint32_t rows_ = kDefaultRows;
    bool running_ = false;
    // The interpreter's pid, which is also its Unix session's id; 0 when none was started.
    int64_t shell_pid_ = 0;

    Q_DISABLE_COPY_MOVE(ClientSessionShell)
};

} // namespace host

#endif // HOST_TOOLS_CLIENT_SESSION_SHELL_H
