#include "base/testing/test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace base::testing {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!done())
    {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

namespace {

bool portIsFree(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                      ::listen(fd, 1) == 0;
    ::close(fd);
    return free;
}

} // namespace

uint16_t freeListenPorts(int count)
{
    // Below 32768, the start of Linux's default ephemeral range.
    constexpr int kFirst = 20000;
    constexpr int kLast = 32000;
    if (count < 1 || count > 64)
        return 0;
    std::mt19937 random(std::random_device {}());
    std::uniform_int_distribution<int> start(kFirst, kLast - count);
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        const int first = start(random);
        bool all_free = true;
        for (int i = 0; i < count && all_free; ++i)
            all_free = portIsFree(static_cast<uint16_t>(first + i));
        if (all_free)
            return static_cast<uint16_t>(first);
    }
    return 0;
}

Watchdog::Watchdog(std::chrono::milliseconds timeout, std::function<void()> rescue)
{
    thread_ = std::thread([this, timeout, rescue = std::move(rescue)]()
    {
        std::unique_lock lock(mutex_);
        if (disarmed_changed_.wait_for(lock, timeout, [this] { return disarmed_; }))
            return;
        while (!disarmed_)
        {
            fired_.store(true);
            lock.unlock();
            rescue();
            lock.lock();
            disarmed_changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return disarmed_; });
        }
    });
}

Watchdog::~Watchdog()
{
    disarm();
}

bool Watchdog::disarm()
{
    {
        std::lock_guard lock(mutex_);
        disarmed_ = true;
    }
    disarmed_changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
    return fired_.load();
}

} // namespace base::testing
