// Helpers shared by the benchmarks that run a host server in the same process: a started asio
// thread with a context object to run code on it, and a free loopback port.

#ifndef BENCH_BENCH_WORKER_H
#define BENCH_BENCH_WORKER_H

#include "base/testing/free_ports.h"
#include "base/thread.h"

#include <QObject>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>

namespace bench {

// A started asio thread and a context object living in it.
class Worker
{
public:
    Worker() : thread_(base::Thread::ASIO_DISPATCHER)
    {
        thread_.start();
        context_ = new QObject();
        context_->moveToThread(&thread_);
    }

    ~Worker()
    {
        run([this]() { delete context_; });
        thread_.stop();
    }

    // Runs |function| on the worker's thread and returns when it has run.
    void run(const std::function<void()>& function)
    {
        QMetaObject::invokeMethod(context_, function, Qt::BlockingQueuedConnection);
    }

private:
    base::Thread thread_;
    QObject* context_ = nullptr;
};

// A loopback port that nothing listens on, reserved for this process.
inline uint16_t freePort()
{
    return base::testing::freeListenPorts();
}

} // namespace bench

#endif // BENCH_BENCH_WORKER_H
