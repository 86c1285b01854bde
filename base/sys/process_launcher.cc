#include "base/sys/process_launcher.h"

#include "base/logging.h"
#include "base/sys/identity.h"
#include "base/sys/process_info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace base::sys {

namespace {

// Nice value that stands for a high priority class: above normal, below real-time audio.
constexpr int kHighPriorityNice = -5;

struct Passwd
{
    QString name;
    QString home;
    QString shell;
    uint32_t gid = 0;
};

bool passwdOf(uint32_t uid, Passwd* result)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    result->name = QString::fromLocal8Bit(found->pw_name);
    result->home = QString::fromLocal8Bit(found->pw_dir);
    result->shell = QString::fromLocal8Bit(found->pw_shell);
    result->gid = found->pw_gid;
    return true;
}

// The XAUTHORITY that a process of |uid| on |display| uses; empty when none is found. The X
// server's cookie file is only known to the session's own processes.
QString findXAuthority(int64_t uid, const QString& display)
{
    if (display.isEmpty())
        return QString();
    const QByteArray wanted_display = "DISPLAY=" + display.toLocal8Bit();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
    {
        bool ok = false;
        entry.toLongLong(&ok);
        if (!ok)
            continue;
        const QString dir = QStringLiteral("/proc/") + entry;
        if (QFileInfo(dir).ownerId() != static_cast<uint>(uid))
            continue;
        QFile environ(dir + QStringLiteral("/environ"));
        if (!environ.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> variables = environ.readAll().split('\0');
        if (!variables.contains(wanted_display))
            continue;
        for (const QByteArray& variable : variables)
        {
            if (variable.startsWith("XAUTHORITY=") && variable.size() > 11)
                return QString::fromLocal8Bit(variable.mid(11));
        }
    }
    return QString();
}

// DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR and PULSE_SERVER of a session whose user is |uid|.
void setSessionVariables(QProcessEnvironment* env, uint32_t session_id, int64_t uid, const QString& display)
{
    for (const char* name : { "DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "PULSE_SERVER" })
        env->remove(QString::fromLatin1(name));
    if (!display.isEmpty())
        env->insert(QStringLiteral("DISPLAY"), display);
    if (uid >= 0)
    {
        const QString xauthority = findXAuthority(uid, display);
        if (!xauthority.isEmpty())
            env->insert(QStringLiteral("XAUTHORITY"), xauthority);
        const QString runtime_dir = QStringLiteral("/run/user/%1").arg(uid);
        if (QFileInfo(runtime_dir).isDir())
        {
            env->insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_dir);
            const QString pulse = runtime_dir + QStringLiteral("/pulse/native");
            if (QFileInfo::exists(pulse))
                env->insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + pulse);
        }
    }
    env->insert(QStringLiteral("KELTO_SESSION_ID"), QString::number(session_id));
}

std::optional<SessionRecord> querySession(uint32_t session_id)
{
    if (session_id == kInvalidSessionId)
        return std::nullopt;
    std::unique_ptr<Sessions> sessions = Sessions::create();
    return sessions->query(session_id);
}

std::vector<std::string> toStrings(const QStringList& list)
{
    std::vector<std::string> result;
    result.reserve(static_cast<size_t>(list.size()));
    for (const QString& item : list)
        result.push_back(item.toStdString());
    return result;
}

std::vector<char*> toPointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (std::string& item : strings)
        result.push_back(item.data());
    result.push_back(nullptr);
    return result;
}

// Runs in the forked child: only async-signal-safe calls. Reports errno on |error_fd| and ends
// when a step fails.
[[noreturn]] void runChild(int error_fd, const char* program, char* const* argv, char* const* envp,
                           bool change_ids, uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                           bool high_priority)
{
    auto fail = [error_fd]() {
        const int value = errno;
        ssize_t ignored = ::write(error_fd, &value, sizeof(value));
        (void)ignored;
        _exit(127);
    };

    resetSignalsInChild();
    ::setsid();
    if (high_priority)
        ::setpriority(PRIO_PROCESS, 0, kHighPriorityNice);

    if (change_ids)
    {
        if (::setgroups(groups.size(), groups.data()) != 0)
            fail();
        if (::setresgid(gid, gid, gid) != 0)
            fail();
        if (::setresuid(uid, uid, uid) != 0)
            fail();
    }

    // Nothing of the service leaks into the child: every descriptor above 2 closes at exec
    // (the error pipe too, which tells the parent that exec succeeded).
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
    {
        const long max_fd = sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < max_fd; ++fd)
        {
            if (fd != error_fd)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }

    ::execve(program, argv, envp);
    fail();
    _exit(127);
}

} // namespace

struct ChildProcess::State
{
    std::mutex mutex;
    std::condition_variable finished_changed;
    pid_t pid = -1;
    bool finished = false;
    int status = 0;
    bool kill_pending = false;
    std::chrono::steady_clock::time_point kill_at;
    int pid_fd = -1;
    int wake_fd = -1;

    // Run once on the waiter thread after the process was reaped; |handler_mutex| is held while
    // it runs, so clearing the handler waits for a running one.
    std::mutex handler_mutex;
    std::function<void()> finished_handler;
    bool finished_handler_ran = false;

    // Reaps the process once it has ended; the pid stays reserved (a zombie) until then, so
    // signals sent under |mutex| before reaping always reach our child.
    void run()
    {
        for (;;)
        {
            int timeout_ms = -1;
            {
                std::lock_guard lock(mutex);
                if (kill_pending)
                {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        kill_at - std::chrono::steady_clock::now());
                    timeout_ms = static_cast<int>(std::max<int64_t>(0, left.count()));
                }
            }
            // Without a pid descriptor (old kernels) the exit is looked for every 50 ms.
            if (pid_fd < 0 && (timeout_ms < 0 || timeout_ms > 50))
                timeout_ms = 50;

            pollfd fds[2] = { { wake_fd, POLLIN, 0 }, { pid_fd, POLLIN, 0 } };
            const int count = ::poll(fds, pid_fd >= 0 ? 2 : 1, timeout_ms);
            if (count < 0 && errno != EINTR)
                break;
            if (fds[0].revents & POLLIN)
            {
                uint64_t value = 0;
                ssize_t ignored = ::read(wake_fd, &value, sizeof(value));
                (void)ignored;
            }

            bool ended = false;
            if (pid_fd >= 0)
            {
                ended = (fds[1].revents & (POLLIN | POLLHUP)) != 0;
            }
            else
            {
                siginfo_t info {};
                ended = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                        info.si_pid == pid;
            }

            std::lock_guard lock(mutex);
            if (ended)
            {
                int wait_status = 0;
                pid_t result;
                do
                    result = ::waitpid(pid, &wait_status, 0);
                while (result < 0 && errno == EINTR);
                status = wait_status;
                finished = true;
                kill_pending = false;
                finished_changed.notify_all();
                break;
            }
            if (kill_pending && std::chrono::steady_clock::now() >= kill_at)
            {
                ::kill(pid, SIGKILL);
                kill_pending = false;
            }
        }
        if (pid_fd >= 0)
            ::close(pid_fd);
        ::close(wake_fd);
        pid_fd = -1;
        wake_fd = -1;

        bool reaped = false;
        {
            std::lock_guard lock(mutex);
            reaped = finished;
        }
        if (reaped)
            runFinishedHandler();
    }

    // Caller holds |handler_mutex|.
    void runFinishedHandlerLocked()
    {
        if (!finished_handler || finished_handler_ran)
            return;
        finished_handler_ran = true;
        finished_handler();
    }

    void runFinishedHandler()
    {
        std::lock_guard lock(handler_mutex);
        runFinishedHandlerLocked();
    }

    void wake()
    {
        const uint64_t one = 1;
        ssize_t ignored = ::write(wake_fd, &one, sizeof(one));
        (void)ignored;
    }
};

ChildProcess::ChildProcess(int64_t pid, std::shared_ptr<State> state)
    : pid_(pid),
      state_(std::move(state))
{
}

ChildProcess::~ChildProcess()
{
    setFinishedHandler(nullptr);
    if (!detached_)
        terminate(kDefaultGrace);
}

void ChildProcess::setFinishedHandler(std::function<void()> handler)
{
    std::lock_guard handler_lock(state_->handler_mutex);
    state_->finished_handler = std::move(handler);
    bool finished = false;
    {
        std::lock_guard lock(state_->mutex);
        finished = state_->finished;
    }
    // The waiter sets |finished| before it looks for a handler: either it sees this one or
    // this call sees the end.
    if (finished)
        state_->runFinishedHandlerLocked();
}

bool ChildProcess::isRunning() const
{
    std::lock_guard lock(state_->mutex);
    return !state_->finished;
}

int ChildProcess::exitCode() const
{
    std::lock_guard lock(state_->mutex);
    if (!state_->finished || !WIFEXITED(state_->status))
        return -1;
    return WEXITSTATUS(state_->status);
}

void ChildProcess::terminate(std::chrono::milliseconds grace)
{
    std::lock_guard lock(state_->mutex);
    if (state_->finished)
        return;
    ::kill(state_->pid, SIGTERM);
    state_->kill_pending = true;
    state_->kill_at = std::chrono::steady_clock::now() + grace;
    state_->wake();
}

bool ChildProcess::waitForFinished(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(state_->mutex);
    return state_->finished_changed.wait_for(lock, timeout, [this]() { return state_->finished; });
}

bool ChildProcess::setNice(int nice)
{
    std::lock_guard lock(state_->mutex);
    if (state_->finished)
        return false;
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(state_->pid), nice) == 0;
}

bool createSystemTokenForSession(uint32_t session_id, SessionToken* token, uint32_t* error_code)
{
    if (!isElevated())
    {
        LOG(ERROR) << "Only root can start a process that keeps the service's identity";
        *error_code = ERROR_CODE_ACCESS_DENIED;
        return false;
    }
    const std::optional<SessionRecord> record = querySession(session_id);
    if (!record)
    {
        LOG(ERROR) << "No login session" << session_id;
        *error_code = ERROR_CODE_FILE_NOT_FOUND;
        return false;
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    setSessionVariables(&env, session_id, record->uid, record->display);

    SessionToken result;
    result.session_id = session_id;
    result.uid = 0;
    result.gid = 0;
    result.user = QStringLiteral("root");
    result.home = env.value(QStringLiteral("HOME"));
    result.display = record->display;
    result.system = true;
    result.environment = env.toStringList();
    *token = std::move(result);
    return true;
}

bool createLoggedOnUserToken(uint32_t session_id, SessionToken* token, uint32_t* error_code)
{
    const std::optional<SessionRecord> record = querySession(session_id);
    if (!record)
    {
        LOG(ERROR) << "No login session" << session_id;
        *error_code = ERROR_CODE_FILE_NOT_FOUND;
        return false;
    }

    SessionToken result;
    result.session_id = session_id;
    result.display = record->display;
    if (record->user.isEmpty() || record->uid < 0)
    {
        // Nobody is logged on: a success without a user.
        *token = std::move(result);
        return true;
    }

    Passwd passwd;
    if (!passwdOf(static_cast<uint32_t>(record->uid), &passwd))
    {
        LOG(ERROR) << "No account for uid" << record->uid << "of session" << session_id;
        *error_code = ERROR_CODE_FILE_NOT_FOUND;
        return false;
    }
    if (!isElevated() && effectiveUserId() != static_cast<uint32_t>(record->uid))
    {
        LOG(ERROR) << "Only root can start a process as another user (uid" << record->uid << ")";
        *error_code = ERROR_CODE_ACCESS_DENIED;
        return false;
    }

    const QProcessEnvironment service_env = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), passwd.home);
    env.insert(QStringLiteral("USER"), passwd.name);
    env.insert(QStringLiteral("LOGNAME"), passwd.name);
    env.insert(QStringLiteral("SHELL"), passwd.shell.isEmpty() ? QStringLiteral("/bin/sh") : passwd.shell);
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    if (service_env.contains(QStringLiteral("LANG")))
        env.insert(QStringLiteral("LANG"), service_env.value(QStringLiteral("LANG")));
    // Our own settings (emulated root, socket folder, logging) and those of an instrumented
    // build carry over, so the started program finds the service as the service sees itself.
    for (const QString& name : service_env.keys())
    {
        if ((name.startsWith(QLatin1String("KELTO_")) || name == QLatin1String("ASAN_OPTIONS") ||
             name == QLatin1String("LSAN_OPTIONS") || name == QLatin1String("UBSAN_OPTIONS")) &&
            name != QLatin1String("KELTO_SESSION_ID"))
        {
            env.insert(name, service_env.value(name));
        }
    }
    setSessionVariables(&env, session_id, record->uid, record->display);

    result.uid = record->uid;
    result.gid = passwd.gid;
    result.user = passwd.name;
    result.home = passwd.home;
    result.environment = env.toStringList();
    *token = std::move(result);
    return true;
}

SessionToken currentProcessToken()
{
    SessionToken token;
    token.uid = effectiveUserId();
    token.gid = effectiveGroupId();
    token.user = userNameOf(effectiveUserId());
    token.environment = QProcessEnvironment::systemEnvironment().toStringList();
    return token;
}

QString executableOfProcess(int64_t pid)
{
    if (pid <= 0)
        return QString();
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath();
}

std::unique_ptr<ChildProcess> startProcess(const SessionToken& token, const QString& program,
                                           const QStringList& arguments, bool high_priority,
                                           QString* error)
{
    auto set_error = [error](const QString& text) {
        if (error)
            *error = text;
    };

    const bool change_ids = !token.system && token.hasUser() &&
        (static_cast<uint32_t>(token.uid) != effectiveUserId() ||
         static_cast<uint32_t>(token.gid) != effectiveGroupId());
    if (!token.system && !token.hasUser())
    {
        set_error(QStringLiteral("The token has no user"));
        return nullptr;
    }

    std::vector<gid_t> groups;
    if (change_ids)
    {
        if (!isElevated())
        {
            set_error(QStringLiteral("Only root can start a process as another user"));
            return nullptr;
        }
        int count = 64;
        groups.resize(static_cast<size_t>(count));
        const QByteArray user = token.user.toLocal8Bit();
        if (::getgrouplist(user.constData(), static_cast<gid_t>(token.gid), groups.data(), &count) < 0)
        {
            groups.resize(static_cast<size_t>(count));
            if (::getgrouplist(user.constData(), static_cast<gid_t>(token.gid), groups.data(), &count) < 0)
                count = 0;
        }
        groups.resize(static_cast<size_t>(count));
        if (groups.empty())
            groups.push_back(static_cast<gid_t>(token.gid));
    }

    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::string program_path = QFile::encodeName(program).toStdString();
    QStringList argv_list = arguments;
    argv_list.prepend(program);
    std::vector<std::string> argv_strings = toStrings(argv_list);
    std::vector<std::string> env_strings = toStrings(token.environment);
    std::vector<char*> argv = toPointers(argv_strings);
    std::vector<char*> envp = toPointers(env_strings);

    auto state = std::make_shared<ChildProcess::State>();
    state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wake_fd < 0)
    {
        set_error(errnoText(errno, nullptr));
        return nullptr;
    }

    int error_pipe[2];
    if (::pipe2(error_pipe, O_CLOEXEC) != 0)
    {
        set_error(errnoText(errno, nullptr));
        ::close(state->wake_fd);
        return nullptr;
    }

    const pid_t pid = ::fork();
    if (pid < 0)
    {
        set_error(errnoText(errno, nullptr));
        ::close(error_pipe[0]);
        ::close(error_pipe[1]);
        ::close(state->wake_fd);
        return nullptr;
    }
    if (pid == 0)
    {
        ::close(error_pipe[0]);
        runChild(error_pipe[1], program_path.c_str(), argv.data(), envp.data(), change_ids,
                 static_cast<uid_t>(token.uid), static_cast<gid_t>(token.gid), groups, high_priority);
    }

    ::close(error_pipe[1]);
    int child_errno = 0;
    ssize_t read_size;
    do
        read_size = ::read(error_pipe[0], &child_errno, sizeof(child_errno));
    while (read_size < 0 && errno == EINTR);
    ::close(error_pipe[0]);

    if (read_size == sizeof(child_errno))
    {
        int ignored_status = 0;
        while (::waitpid(pid, &ignored_status, 0) < 0 && errno == EINTR)
        {
        }
        ::close(state->wake_fd);
        set_error(errnoText(child_errno, nullptr));
        return nullptr;
    }

    state->pid = pid;
    state->pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    std::thread([state]() { state->run(); }).detach();
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, std::move(state)));
}

void resetSignalsInChild() noexcept
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
    {
        if (signal_number != SIGKILL && signal_number != SIGSTOP)
            ::signal(signal_number, SIG_DFL);
    }
}

} // namespace base::sys
