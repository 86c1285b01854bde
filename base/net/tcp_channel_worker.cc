#include "base/net/tcp_channel_worker.h"

#include <openssl/crypto.h>

#include <chrono>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace base {

namespace {

// In a stream the next frame comes within a few dozen microseconds; waiting for it this long
// without sleeping saves the wake-up of a sleeping thread, which costs more than a frame's work
// on a busy machine.
constexpr std::chrono::microseconds kSpinTime{ 50 };

void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

} // namespace

TcpChannelWorker::TcpChannelWorker()
    : thread_([this] { run(); })
{
}

TcpChannelWorker::~TcpChannelWorker()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        stopping_flag_.store(true, std::memory_order_release);
        jobs_.clear();
        queued_.store(0, std::memory_order_release);
    }
    condition_.notify_one();
    thread_.join();
}

void TcpChannelWorker::post(std::function<void()> job)
{
    bool sleeping = false;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        queued_.store(jobs_.size(), std::memory_order_release);
        sleeping = sleeping_;
    }
    if (sleeping)
        condition_.notify_one();
}

void TcpChannelWorker::run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_)
    {
        if (jobs_.empty())
        {
            lock.unlock();
            const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
            int spins = 0;
            while (queued_.load(std::memory_order_acquire) == 0 &&
                   !stopping_flag_.load(std::memory_order_acquire))
            {
                cpuRelax();
                if (++spins % 64 == 0 && std::chrono::steady_clock::now() > deadline)
                    break;
            }
            lock.lock();
            if (jobs_.empty() && !stopping_)
            {
                sleeping_ = true;
                condition_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                sleeping_ = false;
            }
            continue;
        }

        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        queued_.store(jobs_.size(), std::memory_order_release);
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
    lock.unlock();

    // The crypto library keeps per-thread state; free it before the thread ends.
    OPENSSL_thread_stop();
}

} // namespace base
