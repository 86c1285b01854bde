#include "base/sys/termination_signals.h"

#include "base/logging.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace base::sys {

namespace {

// The handler may only write to this pipe.
std::atomic<int> g_write_fd{ -1 };

void onSignal(int signal_number)
{
    const int saved_errno = errno;
    const int fd = g_write_fd.load();
    if (fd >= 0)
    {
        const unsigned char byte = static_cast<unsigned char>(signal_number);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

// Installs the handler for |signal_number| when its action is the default one.
bool takeIfDefault(int signal_number)
{
    struct sigaction current;
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
        return false;
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(signal_number, &action, nullptr) == 0;
}

void restoreDefault(int signal_number)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void(int signal_number)> on_signal)
    : on_signal_(std::move(on_signal))
{
    if (g_write_fd.load() >= 0)
    {
        LOG(ERROR) << "Termination signals are already watched in this process";
        return;
    }
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        LOG(ERROR) << "No pipe for the termination signals:" << std::strerror(errno);
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this]() {
        unsigned char bytes[16];
        for (;;)
        {
            const ssize_t count = ::read(pipe_[0], bytes, sizeof(bytes));
            if (count <= 0)
                return;
            for (ssize_t i = 0; i < count; ++i)
                on_signal_(bytes[i]);
        }
    });
    g_write_fd.store(pipe_[1]);
    taken_term_ = takeIfDefault(SIGTERM);
    taken_int_ = takeIfDefault(SIGINT);
    taken_count_ = (taken_term_ ? 1 : 0) + (taken_int_ ? 1 : 0);
}

TerminationSignals::~TerminationSignals()
{
    if (taken_term_)
        restoreDefault(SIGTERM);
    if (taken_int_)
        restoreDefault(SIGINT);
    notifier_.reset();
    if (pipe_[1] >= 0)
    {
        g_write_fd.store(-1);
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
}

} // namespace base::sys
