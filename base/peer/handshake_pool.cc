#include "base/peer/handshake_pool.h"

#include "base/logging.h"

#include <QMetaObject>

#include <openssl/crypto.h>

namespace base {

void HandshakePool::Receiver::clear()
{
    std::lock_guard lock(mutex_);
    object_ = nullptr;
}

bool HandshakePool::Receiver::isCleared()
{
    std::lock_guard lock(mutex_);
    return object_ == nullptr;
}

HandshakePool::HandshakePool(int threads, int max_jobs, int max_jobs_per_source)
    : max_jobs_(max_jobs),
      max_jobs_per_source_(max_jobs_per_source)
{
    threads_.reserve(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i)
        threads_.emplace_back([this]() { run(); });
}

HandshakePool::~HandshakePool()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

// static
std::shared_ptr<HandshakePool> HandshakePool::shared()
{
    static const std::shared_ptr<HandshakePool> pool =
        std::make_shared<HandshakePool>(kThreads, kMaxJobs, kMaxJobsPerSource);
    return pool;
}

bool HandshakePool::post(const QString& source, std::shared_ptr<Receiver> receiver,
                         std::function<void()> work, std::function<void()> done)
{
    {
        std::lock_guard lock(mutex_);
        int& from_source = per_source_[source];
        if (stopping_ || job_count_ >= max_jobs_ || from_source >= max_jobs_per_source_)
        {
            LOG(WARNING) << "Too many key exchanges waiting (total:" << job_count_ << "from"
                         << source << ":" << from_source << "); one is refused";
            if (from_source == 0)
                per_source_.remove(source);
            return false;
        }
        ++from_source;
        ++job_count_;

        std::deque<Job>& queue = queues_[source];
        if (queue.empty())
            turns_.push_back(source);
        queue.push_back({ std::move(receiver), std::move(work), std::move(done) });
    }
    wake_.notify_one();
    return true;
}

int HandshakePool::jobCount() const
{
    std::lock_guard lock(mutex_);
    return job_count_;
}

void HandshakePool::run()
{
    for (;;)
    {
        Job job;
        QString source;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this]() { return stopping_ || !turns_.empty(); });
            if (stopping_)
                break;

            // One job of the source whose turn it is; the source goes to the back of the line
            // while it has more.
            source = turns_.front();
            turns_.pop_front();
            auto it = queues_.find(source);
            job = std::move(it->front());
            it->pop_front();
            if (it->empty())
                queues_.erase(it);
            else
                turns_.push_back(source);
        }

        if (!job.receiver->isCleared())
        {
            job.work();

            std::lock_guard lock(job.receiver->mutex_);
            // Holding the receiver's lock: its object cannot be destroyed before the completion
            // is posted, and once it is, Qt drops the completion with it.
            if (job.receiver->object_)
            {
                QMetaObject::invokeMethod(job.receiver->object_, std::move(job.done),
                                          Qt::QueuedConnection);
            }
        }

        // Whatever the job holds goes here, on this thread, before the next one. So does the
        // crypto library's state for this thread (its random generators): an idle pool holds
        // none, and the process may clean the library up without stopping the pool first.
        job = Job();
        OPENSSL_thread_stop();
        finishJob(source);
    }
}

void HandshakePool::finishJob(const QString& source)
{
    std::lock_guard lock(mutex_);
    --job_count_;
    auto it = per_source_.find(source);
    if (it != per_source_.end() && --it.value() <= 0)
        per_source_.erase(it);
}

} // namespace base
