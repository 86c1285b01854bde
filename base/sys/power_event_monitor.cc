#include "base/sys/power_event_monitor.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace base::sys {

namespace {

// A line of the monitor is a message header or one argument; nothing real comes near this.
constexpr qsizetype kMaxLineLength = 64 * 1024;

const char kSystemBusSocket[] = "/run/dbus/system_bus_socket";
// Fixed places only: the service runs as root, and the search path is not to be trusted.
const char* const kMonitorPrograms[] = { "/usr/bin/dbus-monitor", "/bin/dbus-monitor" };
const char kMatchRule[] =
    "type='signal',interface='org.freedesktop.login1.Manager',member='PrepareForSleep'";

std::mutex g_command_lock;
QStringList g_command_for_testing;

QStringList monitorCommand()
{
    {
        std::lock_guard guard(g_command_lock);
        if (!g_command_for_testing.isEmpty())
            return g_command_for_testing;
    }
    if (!QFileInfo::exists(QLatin1String(kSystemBusSocket)))
        return {};
    for (const char* program : kMonitorPrograms)
    {
        if (QFileInfo(QLatin1String(program)).isExecutable())
        {
            return { QLatin1String(program), QStringLiteral("--system"),
                     QLatin1String(kMatchRule) };
        }
    }
    return {};
}

} // namespace

std::vector<uint32_t> PrepareForSleepParser::feed(const QByteArray& bytes)
{
    std::vector<uint32_t> events;
    qsizetype start = 0;
    while (start < bytes.size())
    {
        const qsizetype end = bytes.indexOf('\n', start);
        const qsizetype stop = end < 0 ? bytes.size() : end;
        if (!discarding_)
        {
            pending_.append(bytes.constData() + start, stop - start);
            if (pending_.size() > kMaxLineLength)
            {
                pending_.clear();
                discarding_ = true;
                in_signal_ = false;
            }
        }
        if (end < 0)
            break;
        if (!discarding_)
            parseLine(pending_, &events);
        pending_.clear();
        discarding_ = false;
        start = end + 1;
    }
    return events;
}

void PrepareForSleepParser::parseLine(const QByteArray& line, std::vector<uint32_t>* events)
{
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return;

    // A message header starts at the first column; its arguments are indented.
    if (!line.startsWith(' ') && !line.startsWith('\t'))
    {
        in_signal_ = trimmed.startsWith("signal ") &&
                     trimmed.contains("interface=org.freedesktop.login1.Manager;") &&
                     trimmed.endsWith("member=PrepareForSleep");
        return;
    }

    if (!in_signal_)
        return;
    // The signal has one argument: whether the system is about to sleep.
    in_signal_ = false;
    if (trimmed == "boolean true")
        events->push_back(POWER_EVENT_SUSPEND);
    else if (trimmed == "boolean false")
        events->push_back(POWER_EVENT_RESUME_AUTOMATIC);
}

PowerEventMonitor::PowerEventMonitor(pid_t pid, int fd)
    : pid_(pid),
      fd_(fd)
{
}

PowerEventMonitor::~PowerEventMonitor()
{
    close(fd_);
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR)
    {
    }
}

// static
void PowerEventMonitor::setCommandForTesting(const QStringList& command)
{
    std::lock_guard guard(g_command_lock);
    g_command_for_testing = command;
}

// static
std::unique_ptr<PowerEventMonitor> PowerEventMonitor::start()
{
    const QStringList command = monitorCommand();
    if (command.isEmpty())
        return nullptr;

    std::vector<std::string> storage;
    for (const QString& item : command)
        storage.push_back(QFile::encodeName(item).toStdString());
    std::vector<char*> argv;
    for (std::string& item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return nullptr;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    pid_t pid = -1;
    const int result =
        posix_spawn(&pid, storage.front().c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (result != 0)
    {
        close(pipe_fds[0]);
        return nullptr;
    }

    fcntl(pipe_fds[0], F_SETFL, fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
    return std::unique_ptr<PowerEventMonitor>(new PowerEventMonitor(pid, pipe_fds[0]));
}

std::vector<uint32_t> PowerEventMonitor::readEvents()
{
    std::vector<uint32_t> events;
    char buffer[4096];
    for (;;)
    {
        const ssize_t got = read(fd_, buffer, sizeof(buffer));
        if (got > 0)
        {
            std::vector<uint32_t> more = parser_.feed(QByteArray(buffer, got));
            events.insert(events.end(), more.begin(), more.end());
            continue;
        }
        if (got == 0)
            ended_ = true;
        else if (errno == EINTR)
            continue;
        else if (errno != EAGAIN)
            ended_ = true;
        break;
    }
    return events;
}

} // namespace base::sys
