// A few threads that do the costly arithmetic of key exchanges (SRP and X25519) for the
// accepting ends, so that a flood of logins that never finish cannot stall the I/O thread of a
// server: the I/O thread only queues a job and later takes its result.
//
// Jobs are queued per source (the peer's network) and served in turn, one job per source, so a
// flood from one network makes its own logins wait, not those of others. The queue is bounded in
// total and per source; a job past either bound is refused and the caller drops that login.
//
// A job's work runs on a pool thread; its completion then runs on the thread of the job's
// receiver. A receiver that is cleared (see Receiver) before its job has started has the job
// skipped, and never gets a completion after it is cleared.
//
// Threading: every method may be called from any thread. The pool joins its threads when it is
// destroyed; jobs still queued are dropped. A pool thread keeps no crypto library state between
// jobs, so the library may be cleaned up once no job is running (jobCount() is 0).

#ifndef BASE_PEER_HANDSHAKE_POOL_H
#define BASE_PEER_HANDSHAKE_POOL_H

#include <QHash>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

class HandshakePool
{
public:
    // Where a completion goes: |object| lives on the thread that runs it. The owner of |object|
    // calls clear() before the object is destroyed.
    class Receiver
    {
    public:
        explicit Receiver(QObject* object) : object_(object) {}

        void clear();
        bool isCleared();

    private:
        friend class HandshakePool;

        std::mutex mutex_;
        QObject* object_;
    };

    static constexpr int kThreads = 2;
    // Jobs waiting or running, in total and from one source. A login has one job at a time, so
    // the bounds match the handshakes a server lets one network hold.
    static constexpr int kMaxJobs = 1024;
    static constexpr int kMaxJobsPerSource = 256;

    HandshakePool(int threads, int max_jobs, int max_jobs_per_source);
    ~HandshakePool();

    // The pool of the process, made at first use.
    static std::shared_ptr<HandshakePool> shared();

    // Queues |work| for |source|; |done| then runs on |receiver|'s thread. False (nothing runs)
    // when a bound is reached.
    bool post(const QString& source, std::shared_ptr<Receiver> receiver,
              std::function<void()> work, std::function<void()> done);

    // Jobs waiting or running.
    int jobCount() const;

private:
    struct Job
    {
        std::shared_ptr<Receiver> receiver;
        std::function<void()> work;
        std::function<void()> done;
    };

    void run();
    void finishJob(const QString& source);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    const int max_jobs_;
    const int max_jobs_per_source_;
    int job_count_ = 0;
    // Waiting jobs per source, and the sources with waiting jobs in the order they are served.
    QHash<QString, std::deque<Job>> queues_;
    std::deque<QString> turns_;
    // Jobs waiting or running per source.
    QHash<QString, int> per_source_;
    std::vector<std::thread> threads_;

    Q_DISABLE_COPY_MOVE(HandshakePool)
};

} // namespace base

#endif // BASE_PEER_HANDSHAKE_POOL_H
