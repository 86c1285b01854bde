#include "base/sys/socket_splice.h"

#include <cerrno>

#include <fcntl.h>
#include <linux/sockios.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace base::sys {

namespace {

// splice() into a socket whose peer has gone raises SIGPIPE, and unlike send() it has no flag to
// say not to. Blocked on the thread that splices, the signal stays pending there and the call
// fails with EPIPE like a send does.
void blockBrokenPipeSignalOnThisThread()
{
    thread_local bool blocked = false;
    if (blocked)
        return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    blocked = pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

} // namespace

SocketSplice::~SocketSplice()
{
    if (read_fd_ >= 0)
        ::close(read_fd_);
    if (write_fd_ >= 0)
        ::close(write_fd_);
}

bool SocketSplice::open()
{
    if (isOpen())
        return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        error_ = errno;
        return false;
    }
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    // A larger pipe moves more per call; the default size is kept when the system refuses.
    ::fcntl(write_fd_, F_SETPIPE_SZ, static_cast<int>(kPipeSize));
    return true;
}

SocketSplice::Result SocketSplice::fill(int socket_fd, size_t max_bytes, size_t* moved)
{
    *moved = 0;
    const ssize_t count = ::splice(socket_fd, nullptr, write_fd_, nullptr, max_bytes,
                                   SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (count > 0)
    {
        pending_ += static_cast<size_t>(count);
        *moved = static_cast<size_t>(count);
        return Result::MOVED;
    }
    if (count == 0)
        return Result::END;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return Result::WOULD_BLOCK;
    error_ = errno;
    return Result::FAILED;
}

SocketSplice::Result SocketSplice::drain(int socket_fd, size_t* moved)
{
    *moved = 0;
    if (pending_ == 0)
        return Result::MOVED;
    blockBrokenPipeSignalOnThisThread();
    const ssize_t count = ::splice(read_fd_, nullptr, socket_fd, nullptr, pending_,
                                   SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (count > 0)
    {
        pending_ -= static_cast<size_t>(count);
        *moved = static_cast<size_t>(count);
        return Result::MOVED;
    }
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return Result::WOULD_BLOCK;
    error_ = count < 0 ? errno : EPIPE;
    return Result::FAILED;
}

long unacknowledgedBytes(int socket)
{
    int bytes = 0;
    if (::ioctl(socket, SIOCOUTQ, &bytes) != 0)
        return -1;
    return bytes;
}

} // namespace base::sys
