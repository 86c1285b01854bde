#include "base/sys/elevation.h"

#include "base/sys/proc_net.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace base::sys {

namespace {

// The helpers' own exit codes.
constexpr int kExitNotAuthorized = 126;
constexpr int kExitHelperFailed = 127;

constexpr std::chrono::milliseconds kPollInterval(20);

// The helper replaced itself with the program: the process now runs under the program's name
// with exactly the program's arguments.
bool handedOver(const QStringList& command_line, const QString& helper, const QString& program,
                const QStringList& arguments)
{
    if (command_line.size() != arguments.size() + 1 || command_line.first() == helper)
        return false;
    if (QFileInfo(command_line.first()).fileName() != QFileInfo(program).fileName())
        return false;
    return command_line.mid(1) == arguments;
}

void collectInBackground(pid_t pid)
{
    std::thread([pid]()
    {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }).detach();
}

} // namespace

ElevatedStart startThroughElevationHelper(const QString& helper, const QString& program,
                                          const QStringList& arguments,
                                          std::chrono::milliseconds timeout)
{
    if (helper.isEmpty() || program.isEmpty())
        return ElevatedStart::FAILED;

    std::vector<std::string> storage;
    storage.push_back(QFile::encodeName(helper).toStdString());
    storage.push_back(QFile::encodeName(program).toStdString());
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit().toStdString());
    std::vector<char*> argv;
    for (std::string& item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    // posix_spawn returns once the child has replaced itself with the helper (or failed to).
    pid_t pid = -1;
    if (posix_spawn(&pid, storage.front().c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return ElevatedStart::FAILED;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        int status = 0;
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid)
        {
            if (!WIFEXITED(status))
                return ElevatedStart::FAILED;
            switch (WEXITSTATUS(status))
            {
                case kExitNotAuthorized:
                    return ElevatedStart::DECLINED;
                case kExitHelperFailed:
                    return ElevatedStart::FAILED;
                default:
                    // The program ran and has ended already; how it ended is its own affair.
                    return ElevatedStart::STARTED;
            }
        }
        if (ended < 0 && errno != EINTR)
            return ElevatedStart::FAILED;

        if (handedOver(processCommandLine(pid), helper, program, arguments))
        {
            collectInBackground(pid);
            return ElevatedStart::STARTED;
        }

        if (std::chrono::steady_clock::now() >= deadline)
        {
            collectInBackground(pid);
            return ElevatedStart::FAILED;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

} // namespace base::sys
