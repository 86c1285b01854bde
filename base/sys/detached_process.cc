#include "base/sys/detached_process.h"

#include <QFile>
#include <QProcess>

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace base {

bool spawnDetached(const QString& command_line, QString* error)
{
    return spawnDetached(QProcess::splitCommand(command_line), error);
}

bool spawnDetached(const QStringList& words, QString* error)
{
    if (words.isEmpty())
    {
        if (error)
            *error = QStringLiteral("Empty command line");
        return false;
    }

    // Everything the children use is made before forking: only async-signal-safe calls follow.
    std::vector<QByteArray> storage;
    storage.reserve(static_cast<size_t>(words.size()));
    for (const QString& word : words)
        storage.push_back(QFile::encodeName(word));
    std::vector<char*> argv;
    for (QByteArray& word : storage)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // The grandchild reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
    {
        if (error)
            *error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }

    const pid_t child = fork();
    if (child < 0)
    {
        const int fork_error = errno;
        close(report[0]);
        close(report[1]);
        if (error)
            *error = QString::fromLocal8Bit(strerror(fork_error));
        return false;
    }

    if (child == 0)
    {
        close(report[0]);
        setsid();
        const pid_t grandchild = fork();
        if (grandchild != 0)
        {
            if (grandchild < 0)
            {
                const int fork_error = errno;
                [[maybe_unused]] ssize_t ignored = write(report[1], &fork_error, sizeof(fork_error));
            }
            _exit(0);
        }
        // Sockets and files of this process (asio opens some without close-on-exec) must not
        // reach the program; the report pipe closes itself on exec.
        syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        execvp(argv[0], argv.data());
        const int exec_error = errno;
        [[maybe_unused]] ssize_t ignored = write(report[1], &exec_error, sizeof(exec_error));
        _exit(127);
    }

    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}

    int child_error = 0;
    ssize_t size = 0;
    do
    {
        size = read(report[0], &child_error, sizeof(child_error));
    } while (size < 0 && errno == EINTR);
    close(report[0]);

    if (size == static_cast<ssize_t>(sizeof(child_error)))
    {
        if (error)
            *error = QString::fromLocal8Bit(strerror(child_error));
        return false;
    }
    return true;
}

} // namespace base
