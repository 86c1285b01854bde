// Readiness notifications for one socket that Qt owns, served by an asio io_context. The event
// dispatcher keeps one watch per socket for its read, write and exception notifiers.
//
// Qt expects level-triggered notifiers (a socket whose owner left data unread is reported
// again), while asio's epoll waits are edge-triggered and never speculative. The watch bridges
// the two: it reports a type only while poll() says the condition holds, and after each report
// it checks again and reports once more on a later pass of the loop, or waits for the next edge.
// Readiness per type: read = data, a pending connection, end of stream or error; write = room
// to write or a finished (or failed) connect; exception = urgent data.
//
// The socket stays Qt's: the watch never closes it. Threading: everything, including the
// callbacks, runs on the thread that runs the io_context.

#ifndef BASE_SYS_SOCKET_WATCH_H
#define BASE_SYS_SOCKET_WATCH_H

#include <QSocketNotifier>

#include <cstddef>
#include <cstdint>

#include <asio/io_context.hpp>
#include <functional>
#include <memory>

namespace base::sys {

class SocketWatch
{
public:
    // |fd| is borrowed and must stay open until the watch is destroyed. When the system refuses
    // to watch the socket, isValid() is false (with one log line) and arm() never reports.
    SocketWatch(asio::io_context& io_context, int fd);
    ~SocketWatch();

    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;

    bool isValid() const { return valid_; }
    // Why the socket cannot be watched (errno value); 0 when valid.
    int error() const { return error_; }
    int fd() const { return fd_; }

    // Reports |type| through |callback| whenever it is ready, until disarm(). Arming an armed
    // type replaces its callback. |callback| may disarm any type or destroy the watch.
    void arm(QSocketNotifier::Type type, std::function<void()> callback);
    void disarm(QSocketNotifier::Type type);
    bool isArmed(QSocketNotifier::Type type) const;

private:
    struct Shared;

    static void startWait(const std::shared_ptr<Shared>& shared, size_t index);
    static void check(const std::weak_ptr<Shared>& weak_shared, size_t index, uint64_t generation);

    const int fd_;
    bool valid_ = false;
    int error_ = 0;
    // Shared with pending completions, which check it before touching the watch.
    std::shared_ptr<Shared> shared_;
};

} // namespace base::sys

#endif // BASE_SYS_SOCKET_WATCH_H
