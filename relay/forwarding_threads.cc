#include "relay/forwarding_threads.h"

#include <algorithm>

namespace relay {

ForwardingThreads::ForwardingThreads(size_t count)
{
    count = std::max<size_t>(count, 1);
    contexts_.reserve(count);
    guards_.reserve(count);
    threads_.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        // One thread per io_context: each connection's handlers run one at a time.
        contexts_.push_back(std::make_unique<asio::io_context>(1));
        guards_.push_back(asio::make_work_guard(*contexts_.back()));
    }
    for (size_t i = 0; i < count; ++i)
        threads_.emplace_back([context = contexts_[i].get()] { context->run(); });
}

ForwardingThreads::~ForwardingThreads()
{
    // Each run() returns once the handlers of the closed connections have run.
    for (WorkGuard& guard : guards_)
        guard.reset();
    for (std::thread& thread : threads_)
        thread.join();
}

// static
size_t ForwardingThreads::defaultCount()
{
    const size_t cores = std::thread::hardware_concurrency();
    return std::clamp<size_t>(cores / 2, 2, 8);
}

asio::io_context& ForwardingThreads::next()
{
    asio::io_context& context = *contexts_[next_];
    next_ = (next_ + 1) % contexts_.size();
    return context;
}

} // namespace relay
