// One thread beside a TcpChannel that seals or opens its large frames while the channel's own
// thread goes on with the socket. Jobs run one at a time in the order they were posted, so the
// cipher's IV sequence is that of sealing or opening in turn. The channel makes one per
// direction, and only once bulk traffic needs it.
//
// post() is called on the owner's thread. The destructor lets the running job finish, drops the
// ones not started and joins the thread, so a job may use the owner's members freely as long as
// the owner destroys its workers before them. Between the jobs of a stream the thread waits
// briefly without sleeping before it sleeps.

#ifndef BASE_NET_TCP_CHANNEL_WORKER_H
#define BASE_NET_TCP_CHANNEL_WORKER_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace base {

class TcpChannelWorker
{
public:
    TcpChannelWorker();
    ~TcpChannelWorker();

    void post(std::function<void()> job);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    bool sleeping_ = false;  // Waiting on |condition_|; a new job must wake it.
    // Read without the lock while the thread waits for a job without sleeping.
    std::atomic<size_t> queued_{ 0 };
    std::atomic<bool> stopping_flag_{ false };
    std::thread thread_;

    TcpChannelWorker(const TcpChannelWorker&) = delete;
    TcpChannelWorker& operator=(const TcpChannelWorker&) = delete;
};

} // namespace base

#endif // BASE_NET_TCP_CHANNEL_WORKER_H
