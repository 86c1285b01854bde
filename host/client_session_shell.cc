#include "host/client_session_shell.h"

#include "base/logging.h"
#include "base/sys/identity.h"
#include "base/sys/process_handle.h"
#include "base/sys/process_launcher.h"
#include "host/desktop_session_process.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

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

// Where the interpreter is looked for: the user's PATH of the token, never the service's.
const QStringList& interpreterFolders()
{
    static const QStringList folders = { QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin"),
                                         QStringLiteral("/bin") };
    return folders;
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
    destroyProcess();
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
    LOG(INFO) << "ClientSessionShell::onStarted (id" << id() << ")";
}

void ClientSessionShell::onReceived(const QByteArray& buffer)
{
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
            // There is no console window behind the pipes: nothing to resize.
            LOG(INFO) << "Terminal resize requested: " << request.resize().cols() << "x"
                      << request.resize().rows();
            break;

        case proto::shell::ShellRequest::kSession:
            destroyProcess();
            createProcess(StartKind::SESSION_START, QString::fromStdString(request.session().shell_type()));
            break;

        case proto::shell::ShellRequest::kStop:
        {
            if (!request.stop())
                return;
            if (process_)
            {
                process_->terminate();
                if (!process_->waitForFinished(kProcessWaitMs))
                {
                    process_->kill();
                    process_->waitForFinished(kProcessWaitMs);
                }
                endLeftovers();
                delete process_;
                process_ = nullptr;
            }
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
        destroyProcess();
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
    connect(process_, &QProcess::finished, this, [this](int exit_code) {
        // What the interpreter wrote last comes before the end of the session.
        readOutput(false);
        readOutput(true);
        sendFinished(exit_code);
        running_ = false;
        // Nothing the interpreter started outlives it.
        endLeftovers();
    });
    connect(process_, &QProcess::readyReadStandardOutput, this, [this]() { readOutput(false); });
    connect(process_, &QProcess::readyReadStandardError, this, [this]() { readOutput(true); });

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

    prepareChild(token);
    process_->start(program, QStringList(), QIODevice::ReadWrite);
    if (!process_->waitForStarted(kProcessWaitMs))
    {
        LOG(ERROR) << "Failed to start shell process";
        sendOutput(QByteArrayLiteral("Failed to start shell process"), true);
        running_ = false;
        return false;
    }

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
            sendOutput(QByteArrayLiteral("[Shell started]\n"), false);
            break;
    }
    return true;
}

void ClientSessionShell::destroyProcess()
{
    if (!process_)
        return;
    // A process ended here is not reported: the session itself replaces or leaves it.
    process_->disconnect(this);
    process_->kill();
    process_->waitForFinished(kProcessWaitMs);
    endLeftovers();
    delete process_;
    process_ = nullptr;
    running_ = false;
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

    // Runs in the forked child before exec: only async-signal-safe calls. A Unix session of
    // its own lets everything the interpreter starts be found and ended with it.
    process_->setChildProcessModifier([change_ids, groups, uid, gid]() {
        // Nothing of the service reaches the interpreter: its sockets (listeners, other
        // clients' connections, agent links) would otherwise stay open in every program the
        // user starts. Every descriptor above the three standard ones closes at exec.
        if (::syscall(SYS_close_range, 3U, ~0U, kCloseRangeCloexec) != 0)
        {
            const long max_fd = ::sysconf(_SC_OPEN_MAX);
            for (int fd = 3; fd < max_fd; ++fd)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        ::setsid();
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
    if (process_->bytesToWrite() + size > kMaxPendingInput)
    {
        LOG(ERROR) << "The shell does not read its input (" << process_->bytesToWrite()
                   << "bytes wait): the session ends";
        stop();
        return;
    }
    process_->write(data, size);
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

void ClientSessionShell::readOutput(bool is_error)
{
    if (!process_)
        return;
    const QByteArray text = is_error ? process_->readAllStandardError() : process_->readAllStandardOutput();
    if (!text.isEmpty())
        sendOutput(text, is_error);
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
