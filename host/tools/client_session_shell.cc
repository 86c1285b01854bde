#include "host/tools/client_session_shell.h"

#include "base/logging.h"
#include "base/sequence_checker.h"
#include "base/sys/identity.h"
#include "base/sys/process_handle.h"
#include "base/sys/process_launcher.h"
#include "base/sys/pseudo_terminal.h"
#include "host/desktop_link/desktop_session_process.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QTimer>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>

#include <fcntl.h>
#include <grp.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace host {

namespace {

constexpr int kProcessWaitMs = 3000;

// close_range() flag: mark the descriptors close-on-exec instead of closing them.
constexpr unsigned int kCloseRangeCloexec = 1U << 2;

// Programs the interpreter left behind get this long to end before they are killed.
constexpr std::chrono::milliseconds kLeftoverGrace { 500 };

// What the terminal shows is read and sent in pieces of this size, a few of them per turn of
// the session's loop so that a program that prints without end does not hold the thread.
constexpr qsizetype kReadChunk = 64 * 1024;
constexpr int kReadsPerTurn = 4;
// After the interpreter ended: what it left on the terminal, up to this many pieces.
constexpr int kReadsAtEnd = 64;

// Where the interpreter is looked for: the user's PATH of the token, never the service's.
const QStringList& interpreterFolders()
{
    static const QStringList folders = { QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin"),
                                         QStringLiteral("/bin") };
    return folders;
}

// The hold of input for a new interpreter's first output; tests may lift it.
std::atomic<int> g_ready_wait_ms { 0 };

int readyWaitMs()
{
    const int ms = g_ready_wait_ms.load(std::memory_order_relaxed);
    return ms > 0 ? ms : ClientSessionShell::kReadyWaitMs;
}

} // namespace

ClientSessionShell::ClientSessionShell(base::TcpChannel* channel)
    : ClientSession(channel)
{
    LOG(INFO) << "Ctor";
}

ClientSessionShell::~ClientSessionShell()
{
    LOG(INFO) << "Dtor";
    endProcess(ProcessEnd::UNREPORTED);
}

// static
void ClientSessionShell::setReadyWaitForTesting(int ms)
{
    g_ready_wait_ms.store(ms, std::memory_order_relaxed);
}

// static
QStringList ClientSessionShell::interpreterCandidates(const QString& shell_type)
{
    QStringList names;
    if (!shell_type.isEmpty())
        names.append(shell_type);
    names.append(QStringLiteral("bash"));
    names.append(QStringLiteral("sh"));
    return names;
}

// static
QByteArray ClientSessionShell::commandLine(const std::string& command)
{
    size_t begin = 0;
    size_t end = command.size();
    while (begin < end)
    {
        const auto byte = static_cast<unsigned char>(command[begin]);
        if (byte >= 32 || byte == '\t')
            break;
        ++begin;
    }
    while (end > begin && static_cast<unsigned char>(command[end - 1]) < 32)
        --end;

    // The interpreter's 8-bit encoding is UTF-8, the encoding of the message: no conversion.
    QByteArray line(command.data() + begin, static_cast<qsizetype>(end - begin));
    line.append('\n');
    return line;
}

void ClientSessionShell::onStarted()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "ClientSessionShell::onStarted (id" << id() << ")";
}

void ClientSessionShell::onReceived(const QByteArray& buffer)
{
    DCHECK_ON_OWN_THREAD(this);
    proto::shell::ClientToHost message;
    if (!message.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())))
    {
        LOG(ERROR) << "Failed to parse shell request";
        return;
    }
    onShellRequest(message.shell_request());
}

void ClientSessionShell::onShellRequest(const proto::shell::ShellRequest& request)
{
    switch (request.request_case())
    {
        case proto::shell::ShellRequest::kCommand:
        {
            if (!process_ && !createProcess(StartKind::FIRST_COMMAND, QString()))
                return;
            // An interpreter that has exited is not restarted by a command.
            if (!running_)
                return;
            const QByteArray line = commandLine(request.command());
            writeInput(line.constData(), line.size());
        }
        break;

        case proto::shell::ShellRequest::kResize:
            LOG(INFO) << "Terminal resize requested: " << request.resize().cols() << "x"
                      << request.resize().rows();
            // Also the size of a terminal made later.
            columns_ = request.resize().cols();
            rows_ = request.resize().rows();
            if (terminal_)
                terminal_->setSize(columns_, rows_);
            break;

        case proto::shell::ShellRequest::kSession:
            if (request.session().cols() > 0 && request.session().rows() > 0)
            {
                columns_ = request.session().cols();
                rows_ = request.session().rows();
            }
            endProcess(ProcessEnd::UNREPORTED);
            createProcess(StartKind::SESSION_START, QString::fromStdString(request.session().shell_type()));
            break;

        case proto::shell::ShellRequest::kStop:
        {
            if (!request.stop())
                return;
            endProcess(ProcessEnd::REPORTED);
            // Also a terminal no interpreter holds any more.
            releaseTerminal();
            running_ = false;
            LOG(INFO) << "Shell session ended by client";
        }
        break;

        case proto::shell::ShellRequest::kInput:
        {
            if (!process_ || process_->state() != QProcess::Running)
                startShellProcess();
            if (process_ && process_->state() == QProcess::Running)
            {
                const std::string& input = request.input();
                writeInput(input.data(), static_cast<qint64>(input.size()));
            }
        }
        break;

        default:
            break;
    }
}

bool ClientSessionShell::startShellProcess()
{
    if (process_)
    {
        if (process_->state() == QProcess::Running)
            return true;
        endProcess(ProcessEnd::UNREPORTED);
    }
    return createProcess(StartKind::ON_DEMAND, QString());
}

bool ClientSessionShell::createProcess(StartKind kind, const QString& shell_type)
{
    // The interpreter is the console user's own: that user's ids, groups, home and
    // environment. Without a logged-on user there is nobody to act for.
    base::sys::SessionToken token;
    if (!createLoggedOnUserToken(sessionId(), &token))
    {
        LOG(ERROR) << "Failed to start shell process: the session's user cannot be taken on";
        sendOutput(QByteArrayLiteral("Failed to start shell process"), true);
        running_ = false;
        return false;
    }
    if (!token.hasUser())
    {
        LOG(ERROR) << "No user is logged on to session" << sessionId() << ": no shell is started";
        sendOutput(QByteArrayLiteral("No user is logged on at this computer: a shell needs one"), true);
        running_ = false;
        return false;
    }

    process_ = new QProcess(this);
    // Everything goes through the terminal; the process object only starts and reaps.
    process_->setStandardInputFile(QProcess::nullDevice());
    process_->setStandardOutputFile(QProcess::nullDevice());
    process_->setStandardErrorFile(QProcess::nullDevice());
    connect(process_, &QProcess::finished, this, [this](int exit_code) {
        // Nothing the interpreter started outlives it; once nobody holds the terminal, reading
        // it gives all that is left and then its end.
        endLeftovers();
        // What the interpreter wrote last comes before the end of the session.
        readOutput(true);
        sendFinished(exit_code);
        running_ = false;
        releaseTerminal();
    });

    QString program;
    for (const QString& name : interpreterCandidates(kind == StartKind::SESSION_START ? shell_type : QString()))
    {
        program = QStandardPaths::findExecutable(name, interpreterFolders());
        if (!program.isEmpty())
            break;
    }

    if (program.isEmpty())
    {
        LOG(ERROR) << "No suitable shell found";
        sendOutput(QByteArrayLiteral("No suitable shell found on this system"), true);
        return false;
    }

    terminal_ = base::sys::PseudoTerminal::open(static_cast<uint16_t>(std::min<uint32_t>(columns_, 0xffff)),
                                                static_cast<uint16_t>(std::min<uint32_t>(rows_, 0xffff)),
                                                static_cast<uint32_t>(token.uid));
    if (!terminal_)
    {
        LOG(ERROR) << "Failed to start shell process: no terminal";
        sendOutput(QByteArrayLiteral("Failed to start shell process"), true);
        running_ = false;
        return false;
    }

    prepareChild(token);
    process_->start(program, QStringList(), QIODevice::ReadWrite);
    if (!process_->waitForStarted(kProcessWaitMs))
    {
        LOG(ERROR) << "Failed to start shell process";
        sendOutput(QByteArrayLiteral("Failed to start shell process"), true);
        releaseTerminal();
        running_ = false;
        return false;
    }

    // The interpreter holds the terminal now; reading ends when the last program closes it.
    terminal_->closeSlave();
    output_notifier_ = new QSocketNotifier(terminal_->masterFd(), QSocketNotifier::Read, this);
    connect(output_notifier_, &QSocketNotifier::activated, this, [this]() { readOutput(false); });
    terminal_ready_ = false;
    ready_timer_ = new QTimer(this);
    ready_timer_->setSingleShot(true);
    connect(ready_timer_, &QTimer::timeout, this, [this]() {
        terminal_ready_ = true;
        flushInput();
    });
    ready_timer_->start(readyWaitMs());

    running_ = true;
    shell_pid_ = process_->processId();
    switch (kind)
    {
        case StartKind::SESSION_START:
            LOG(INFO) << "Shell session started with type: " << shell_type;
            break;
        case StartKind::FIRST_COMMAND:
            LOG(INFO) << "Shell session started";
            break;
        case StartKind::ON_DEMAND:
            LOG(INFO) << "Shell session started";
            // Ended as the terminal ends its lines: a bare line feed would leave the client's
            // terminal at this text's last column.
            sendOutput(QByteArrayLiteral("[Shell started]\r\n"), false);
            break;
    }
    return true;
}

void ClientSessionShell::endProcess(ProcessEnd end)
{
    if (!process_)
        return;
    if (end == ProcessEnd::REPORTED)
    {
        // Its end is reported as it happens, while this waits for it.
        process_->terminate();
        if (!process_->waitForFinished(kProcessWaitMs))
        {
            process_->kill();
            process_->waitForFinished(kProcessWaitMs);
        }
    }
    else
    {
        // A process ended here is not reported: the session itself replaces or leaves it.
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(kProcessWaitMs);
    }
    endLeftovers();
    delete process_;
    process_ = nullptr;
    releaseTerminal();
    running_ = false;
}

void ClientSessionShell::releaseTerminal()
{
    delete ready_timer_;
    ready_timer_ = nullptr;
    terminal_ready_ = false;
    delete output_notifier_;
    output_notifier_ = nullptr;
    delete input_notifier_;
    input_notifier_ = nullptr;
    pending_input_.clear();
    terminal_.reset();
}

void ClientSessionShell::prepareChild(const base::sys::SessionToken& token)
{
    process_->setProcessEnvironment([&token]() {
        QProcessEnvironment env;
        for (const QString& variable : token.environment)
        {
            const qsizetype equals = variable.indexOf(QLatin1Char('='));
            if (equals > 0)
                env.insert(variable.left(equals), variable.mid(equals + 1));
        }
        env.insert(QStringLiteral("TERM"), QString::fromLatin1(kTerminalType));
        return env;
    }());
    if (!token.home.isEmpty() && QDir(token.home).exists())
        process_->setWorkingDirectory(token.home);

    const bool change_ids = static_cast<uint32_t>(token.uid) != ::geteuid() ||
                            static_cast<uint32_t>(token.gid) != ::getegid();
    std::vector<gid_t> groups;
    if (change_ids)
    {
        for (uint32_t gid : base::sys::groupsOfUser(static_cast<uint32_t>(token.uid)))
            groups.push_back(static_cast<gid_t>(gid));
        if (groups.empty())
            groups.push_back(static_cast<gid_t>(token.gid));
    }
    const uid_t uid = static_cast<uid_t>(token.uid);
    const gid_t gid = static_cast<gid_t>(token.gid);

    const base::sys::PseudoTerminal* terminal = terminal_.get();

    // Runs in the forked child before exec: only async-signal-safe calls. A Unix session of
    // its own lets everything the interpreter starts be found and ended with it; the terminal
    // is its controlling terminal.
    process_->setChildProcessModifier([change_ids, groups, uid, gid, terminal]() {
        base::sys::resetSignalsInChild();
        // Nothing of the service reaches the interpreter: its sockets (listeners, other
        // clients' connections, agent links) would otherwise stay open in every program the
        // user starts. Every descriptor above the three standard ones closes at exec.
        if (::syscall(SYS_close_range, 3U, ~0U, kCloseRangeCloexec) != 0)
        {
            const long max_fd = ::sysconf(_SC_OPEN_MAX);
            for (int fd = 3; fd < max_fd; ++fd)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        if (!terminal->attachInChild())
        {
            static const char text[] = "Unable to take the terminal\n";
            ssize_t ignored = ::write(2, text, sizeof(text) - 1);
            (void)ignored;
            ::_exit(127);
        }
        if (!change_ids)
            return;
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0 ||
            ::setresuid(uid, uid, uid) != 0)
        {
            static const char text[] = "Unable to take on the user's identity\n";
            ssize_t ignored = ::write(2, text, sizeof(text) - 1);
            (void)ignored;
            ::_exit(127);
        }
    });
}

void ClientSessionShell::writeInput(const char* data, qint64 size)
{
    // An interpreter that does not read (a program in the foreground that ignores its input)
    // must not make the service hold whatever the client sends.
    if (pending_input_.size() + size > kMaxPendingInput)
    {
        LOG(ERROR) << "The shell does not read its input (" << pending_input_.size()
                   << "bytes wait): the session ends";
        stop();
        return;
    }
    pending_input_.append(data, size);
    flushInput();
}

void ClientSessionShell::flushInput()
{
    if (!terminal_)
    {
        pending_input_.clear();
        return;
    }
    if (!terminal_ready_)
        return;
    while (!pending_input_.isEmpty())
    {
        const qint64 written = terminal_->write(pending_input_.constData(), pending_input_.size());
        if (written < 0)
        {
            LOG(ERROR) << "Unable to write to the shell's terminal";
            pending_input_.clear();
            break;
        }
        if (written == 0)
            break;
        pending_input_.remove(0, written);
    }

    if (pending_input_.isEmpty())
    {
        if (input_notifier_)
            input_notifier_->setEnabled(false);
        return;
    }
    if (!input_notifier_)
    {
        input_notifier_ = new QSocketNotifier(terminal_->masterFd(), QSocketNotifier::Write, this);
        connect(input_notifier_, &QSocketNotifier::activated, this, [this]() { flushInput(); });
    }
    input_notifier_->setEnabled(true);
}

void ClientSessionShell::endLeftovers()
{
    if (shell_pid_ <= 0)
        return;
    const int count = base::sys::endProcessSession(shell_pid_, kLeftoverGrace);
    if (count > 0)
        LOG(INFO) << "Ended" << count << "programs the shell left behind";
    shell_pid_ = 0;
}

void ClientSessionShell::readOutput(bool until_end)
{
    if (!terminal_)
        return;
    const int reads = until_end ? kReadsAtEnd : kReadsPerTurn;
    for (int i = 0; i < reads; ++i)
    {
        bool ended = false;
        const QByteArray text = terminal_->read(kReadChunk, &ended);
        if (!text.isEmpty())
        {
            sendOutput(text, false);
            if (!terminal_ready_)
            {
                terminal_ready_ = true;
                ready_timer_->stop();
                flushInput();
            }
        }
        if (ended)
        {
            // Nobody holds the terminal any more: nothing more will come.
            if (output_notifier_)
                output_notifier_->setEnabled(false);
            return;
        }
        if (text.isEmpty())
            return;
    }
    // More waits: the notifier reports it again on the next turn.
}

void ClientSessionShell::sendOutput(const QByteArray& text, bool is_error)
{
    proto::shell::HostToClient message;
    proto::shell::ShellOutput* output = message.mutable_shell_output();
    output->set_data(text.constData(), static_cast<size_t>(text.size()));
    output->set_is_error(is_error);
    sendMessage(base::protoToBytes(message));
}

void ClientSessionShell::sendFinished(int exit_code)
{
    proto::shell::HostToClient message;
    proto::shell::ShellOutput* output = message.mutable_shell_output();
    output->set_exited(true);
    output->set_exit_code(exit_code);
    sendMessage(base::protoToBytes(message));
}

} // namespace host
