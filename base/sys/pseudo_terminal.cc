#include "base/sys/pseudo_terminal.h"

#include "base/logging.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace base::sys {

namespace {

// Larger terminals do not exist; the kernel takes 16-bit sizes.
constexpr uint32_t kMaxTerminalSide = 4096;

winsize windowSize(uint32_t columns, uint32_t rows)
{
    winsize size {};
    size.ws_col = static_cast<unsigned short>(std::clamp<uint32_t>(columns, 1, kMaxTerminalSide));
    size.ws_row = static_cast<unsigned short>(std::clamp<uint32_t>(rows, 1, kMaxTerminalSide));
    return size;
}

} // namespace

PseudoTerminal::PseudoTerminal(int master, int slave, const QString& slave_name)
    : master_(master),
      slave_(slave),
      slave_name_(slave_name)
{
}

PseudoTerminal::~PseudoTerminal()
{
    closeSlave();
    if (master_ >= 0)
        ::close(master_);
}

// static
std::unique_ptr<PseudoTerminal> PseudoTerminal::open(uint16_t columns, uint16_t rows, uint32_t owner_uid)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
    {
        LOG(ERROR) << "posix_openpt failed:" << std::strerror(errno);
        return nullptr;
    }
    char name[128] = {};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof(name)) != 0)
    {
        LOG(ERROR) << "Unable to prepare the terminal:" << std::strerror(errno);
        ::close(master);
        return nullptr;
    }
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
    {
        LOG(ERROR) << "Unable to open" << name << ":" << std::strerror(errno);
        ::close(master);
        return nullptr;
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    if (owner_uid != ::geteuid())
    {
        // The user's own terminal, writable by the "tty" group as a login's is.
        const group* tty = ::getgrnam("tty");
        const gid_t gid = tty ? tty->gr_gid : static_cast<gid_t>(-1);
        if (::fchown(slave, static_cast<uid_t>(owner_uid), gid) != 0 || ::fchmod(slave, 0620) != 0)
        {
            LOG(ERROR) << "Unable to give" << name << "to its user:" << std::strerror(errno);
            ::close(slave);
            ::close(master);
            return nullptr;
        }
    }

    const winsize size = windowSize(columns, rows);
    ::ioctl(master, TIOCSWINSZ, &size);
    return std::unique_ptr<PseudoTerminal>(new PseudoTerminal(master, slave, QString::fromLocal8Bit(name)));
}

bool PseudoTerminal::attachInChild() const noexcept
{
    if (slave_ < 0)
        return false;
    ::setsid();
    if (::ioctl(slave_, TIOCSCTTY, 0) != 0)
        return false;
    for (int fd = 0; fd <= 2; ++fd)
    {
        if (::dup2(slave_, fd) < 0)
            return false;
    }
    return true;
}

void PseudoTerminal::closeSlave()
{
    if (slave_ >= 0)
    {
        ::close(slave_);
        slave_ = -1;
    }
}

bool PseudoTerminal::setSize(uint32_t columns, uint32_t rows)
{
    const winsize size = windowSize(columns, rows);
    return ::ioctl(master_, TIOCSWINSZ, &size) == 0;
}

QByteArray PseudoTerminal::read(qsizetype max_bytes, bool* ended)
{
    *ended = false;
    QByteArray buffer(max_bytes, Qt::Uninitialized);
    for (;;)
    {
        const ssize_t count = ::read(master_, buffer.data(), static_cast<size_t>(buffer.size()));
        if (count > 0)
        {
            buffer.truncate(count);
            return buffer;
        }
        if (count < 0 && errno == EINTR)
            continue;
        // EIO: the last program on the terminal has closed it.
        if (count == 0 || errno != EAGAIN)
            *ended = true;
        return QByteArray();
    }
}

qint64 PseudoTerminal::write(const char* data, qint64 size)
{
    for (;;)
    {
        const ssize_t count = ::write(master_, data, static_cast<size_t>(size));
        if (count >= 0)
            return count;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN ? 0 : -1;
    }
}

} // namespace base::sys
