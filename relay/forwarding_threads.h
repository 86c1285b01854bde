// The threads that carry the relay's forwarded bytes: a fixed set of threads, each running an
// io_context of its own. Each pair goes to the next thread in turn, both its connections on that
// one thread, so the bytes of a pair never wait for a hand-over between threads while the pairs
// together keep every thread busy.
//
// Made and destroyed on the sessions worker's thread. The destructor waits for every thread to
// end, which happens once no socket on them has an operation left: every connection handed out
// must be closed first.

#ifndef RELAY_FORWARDING_THREADS_H
#define RELAY_FORWARDING_THREADS_H

#include <QtGlobal>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <memory>
#include <thread>
#include <vector>

namespace relay {

class ForwardingThreads final
{
public:
    // |count| is at least 1.
    explicit ForwardingThreads(size_t count);
    ~ForwardingThreads();

    // The thread count fitting this machine: half its cores, two at least.
    static size_t defaultCount();

    size_t count() const { return contexts_.size(); }
    // The io_context of the next thread in turn; lives as long as this object.
    asio::io_context& next();

private:
    using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

    std::vector<std::unique_ptr<asio::io_context>> contexts_;
    std::vector<WorkGuard> guards_;
    std::vector<std::thread> threads_;
    size_t next_ = 0;

    Q_DISABLE_COPY_MOVE(ForwardingThreads)
};

} // namespace relay

#endif // RELAY_FORWARDING_THREADS_H
