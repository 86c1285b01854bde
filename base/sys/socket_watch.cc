#include "base/sys/socket_watch.h"

#include "base/logging.h"

#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <array>
#include <cerrno>
#include <poll.h>

namespace base::sys {

namespace {

constexpr size_t kTypeCount = 3;

size_t slotIndex(QSocketNotifier::Type type)
{
    switch (type)
    {
        case QSocketNotifier::Read:
            return 0;
        case QSocketNotifier::Write:
            return 1;
        case QSocketNotifier::Exception:
            return 2;
    }
    return 0;
}

// poll() events that make each type ready. End of stream and errors wake the reader, as a
// closed connection does; a failed connect wakes the writer, as a finished one does.
constexpr std::array<short, kTypeCount> kReadyEvents = {
    POLLIN | POLLHUP | POLLERR,
    POLLOUT | POLLHUP | POLLERR,
    POLLPRI,
};

constexpr std::array<asio::posix::descriptor_base::wait_type, kTypeCount> kWaitTypes = {
    asio::posix::descriptor_base::wait_read,
    asio::posix::descriptor_base::wait_write,
    asio::posix::descriptor_base::wait_error,
};

} // namespace

struct SocketWatch::Shared
{
    struct Slot
    {
        // Held through a pointer so that a callback that disarms its own type keeps running on
        // a live copy.
        std::shared_ptr<std::function<void()>> callback;
        // Bumped by arm() and disarm(); posted checks of an older arming are dropped.
        uint64_t generation = 0;
        // True while an asio wait for this type is outstanding; at most one is.
        bool waiting = false;
    };

    Shared(asio::io_context& io_context, int fd)
        : io_context(io_context), descriptor(io_context), fd(fd)
    {
        // Nothing.
    }

    bool isReady(size_t index) const
    {
        pollfd entry {};
        entry.fd = fd;
        entry.events = kReadyEvents[index];
        int result;
        do
        {
            result = poll(&entry, 1, 0);
        }
        while (result == -1 && errno == EINTR);
        // POLLNVAL (a closed descriptor) is never ready: a notifier must not spin on it.
        return result == 1 && (entry.revents & kReadyEvents[index]) != 0;
    }

    asio::io_context& io_context;
    asio::posix::stream_descriptor descriptor;
    const int fd;
    bool alive = true;
    std::array<Slot, kTypeCount> slots;
};

// static
void SocketWatch::startWait(const std::shared_ptr<Shared>& shared, size_t index)
{
    auto& slot = shared->slots[index];
    if (slot.waiting)
        return;

    slot.waiting = true;
    std::weak_ptr<Shared> weak_shared = shared;
    shared->descriptor.async_wait(kWaitTypes[index],
                                  [weak_shared, index](const std::error_code& error_code)
    {
        std::shared_ptr<Shared> shared = weak_shared.lock();
        if (!shared || !shared->alive)
            return;

        auto& slot = shared->slots[index];
        slot.waiting = false;
        if (error_code)
        {
            if (error_code != asio::error::operation_aborted)
            {
                LOG(ERROR) << "Socket wait failed:" << shared->fd
                           << QString::fromStdString(error_code.message());
            }
            return;
        }
        if (slot.callback)
            check(weak_shared, index, slot.generation);
    });
}

// Reports the type when it is ready, then decides how it is seen again: at once on a later pass
// while it stays ready (level semantics), else after the next edge. Because the reactor only
// collects edges on this thread, an edge that comes after poll() said "not ready" is still
// queued in the kernel when the wait starts, so none is lost.
// static
void SocketWatch::check(const std::weak_ptr<Shared>& weak_shared, size_t index, uint64_t generation)
{
    std::shared_ptr<Shared> shared = weak_shared.lock();
    if (!shared || !shared->alive)
        return;

    auto& slot = shared->slots[index];
    if (!slot.callback || slot.generation != generation)
        return;

    if (shared->isReady(index))
    {
        std::shared_ptr<std::function<void()>> callback = slot.callback;
        (*callback)();

        if (!shared->alive || slot.generation != generation)
            return;

        if (shared->isReady(index))
        {
            asio::post(shared->io_context, [weak_shared, index, generation]()
            {
                check(weak_shared, index, generation);
            });
            return;
        }
    }

    startWait(shared, index);
}

SocketWatch::SocketWatch(asio::io_context& io_context, int fd)
    : fd_(fd),
      shared_(std::make_shared<Shared>(io_context, fd))
{
    std::error_code error_code;
    shared_->descriptor.assign(fd, error_code);
    if (error_code)
    {
        error_ = error_code.value();
        LOG(ERROR) << "Unable to watch socket" << fd << ":"
                   << QString::fromStdString(error_code.message());
        return;
    }
    valid_ = true;
}

SocketWatch::~SocketWatch()
{
    shared_->alive = false;
    if (valid_)
    {
        // Takes the socket out of the reactor without closing it: the socket is Qt's.
        shared_->descriptor.release();
    }
}

void SocketWatch::arm(QSocketNotifier::Type type, std::function<void()> callback)
{
    if (!valid_)
        return;

    size_t index = slotIndex(type);
    auto& slot = shared_->slots[index];
    slot.callback = std::make_shared<std::function<void()>>(std::move(callback));
    uint64_t generation = ++slot.generation;

    // Never report from inside arm(): the caller is in the middle of its own work. A type that
    // is ready now gets no new edge, so its report is posted.
    if (shared_->isReady(index))
    {
        std::weak_ptr<Shared> weak_shared = shared_;
        asio::post(shared_->io_context, [weak_shared, index, generation]()
        {
            check(weak_shared, index, generation);
        });
        return;
    }

    startWait(shared_, index);
}

void SocketWatch::disarm(QSocketNotifier::Type type)
{
    auto& slot = shared_->slots[slotIndex(type)];
    slot.callback.reset();
    ++slot.generation;
    // An outstanding wait stays queued; it finds no callback when it completes, and a later
    // arm() reuses it instead of queueing another.
}

bool SocketWatch::isArmed(QSocketNotifier::Type type) const
{
    return shared_->slots[slotIndex(type)].callback != nullptr;
}

} // namespace base::sys
