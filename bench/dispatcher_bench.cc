// Posted-event, timer and socket throughput of base::AsioEventDispatcher against Qt's default
// event dispatcher. Every iteration runs the same work on a thread of each kind, the two kinds
// taking turns at going first, and reports the throughput of both and their ratio (asio over
// Qt; above 1 means the asio dispatcher is faster).

#include "base/thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int kCrossThreadEvents = 20000;
constexpr int kEventChain = 20000;
constexpr int kTimers = 16;
constexpr int kTimerEvents = 20000;
constexpr int kShortTimers = 16;
constexpr int kShortTimerEvents = 2000;
constexpr int kRoundTrips = 5000;
constexpr qint64 kRoundTripBytes = 64;

// Lets the benchmark thread wait until a worker says that its work is done.
class Completion
{
public:
    void signal()
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        finished_.notify_one();
    }

    void wait()
    {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
};

// A started thread of one kind, with a way to run a task there.
class BenchThread
{
public:
    explicit BenchThread(base::Thread::EventDispatcher kind) : thread_(kind)
    {
        context_.moveToThread(&thread_);
        thread_.start();
    }

    ~BenchThread() { thread_.stop(); }

    // Runs |task| on the thread; |task| signals the completion (on the thread) when its work is
    // finished. Returns the seconds from posting the task to that signal.
    double measure(const std::function<void(Completion* completion)>& task)
    {
        Completion completion;
        auto start = std::chrono::steady_clock::now();
        QMetaObject::invokeMethod(&context_, [&]() { task(&completion); }, Qt::QueuedConnection);
        completion.wait();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // Runs |task| on the thread and returns when it has run.
    void run(const std::function<void()>& task)
    {
        QMetaObject::invokeMethod(&context_, task, Qt::BlockingQueuedConnection);
    }

    QThread* thread() { return &thread_; }

private:
    base::Thread thread_;
    QObject context_;
};

// Receives user events and calls |on_event| for each.
class Receiver : public QObject
{
public:
    std::function<void()> on_event;

protected:
    void customEvent(QEvent*) override { on_event(); }
};

// Another thread posts events one by one; each post wakes the receiving loop.
double postFromAnotherThread(BenchThread& thread)
{
    auto* receiver = new Receiver();
    Completion completion;
    int received = 0;  // Touched on the worker only.
    receiver->on_event = [&]()
    {
        if (++received == kCrossThreadEvents)
            completion.signal();
    };
    receiver->moveToThread(thread.thread());

    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCrossThreadEvents; ++i)
        QCoreApplication::postEvent(receiver, new QEvent(QEvent::User));
    completion.wait();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    thread.run([receiver]() { delete receiver; });
    return seconds;
}

// Each event posts the next to the same thread: one loop pass per event.
double postChainOnThread(BenchThread& thread)
{
    Receiver* receiver = nullptr;
    int received = 0;

    double seconds = thread.measure([&](Completion* completion)
    {
        receiver = new Receiver();
        receiver->on_event = [&, completion]()
        {
            if (++received == kEventChain)
                completion->signal();
            else
                QCoreApplication::postEvent(receiver, new QEvent(QEvent::User));
        };
        QCoreApplication::postEvent(receiver, new QEvent(QEvent::User));
    });

    thread.run([&]() { delete receiver; });
    return seconds;
}

// Zero-interval timers fire on every pass of the loop.
double fireTimers(BenchThread& thread)
{
    std::vector<QTimer*> timers;
    int fired = 0;

    double seconds = thread.measure([&](Completion* completion)
    {
        for (int i = 0; i < kTimers; ++i)
        {
            auto* timer = new QTimer();
            timer->setInterval(0);
            QObject::connect(timer, &QTimer::timeout, [&, completion]()
            {
                if (++fired == kTimerEvents)
                {
                    for (QTimer* t : timers)
                        t->stop();
                    completion->signal();
                }
            });
            timers.push_back(timer);
            timer->start();
        }
    });

    thread.run([&]() { qDeleteAll(timers); });
    return seconds;
}

// Timers of 1 to 4 ms (coarse, as QTimer makes them by default) fire until |kShortTimerEvents|
// expiries in total: the time taken shows how late each dispatcher delivers them.
double fireShortTimers(BenchThread& thread)
{
    std::vector<QTimer*> timers;
    int fired = 0;

    double seconds = thread.measure([&](Completion* completion)
    {
        for (int i = 0; i < kShortTimers; ++i)
        {
            auto* timer = new QTimer();
            timer->setInterval(1 + i % 4);
            QObject::connect(timer, &QTimer::timeout, [&, completion]()
            {
                if (++fired == kShortTimerEvents)
                {
                    for (QTimer* t : timers)
                        t->stop();
                    completion->signal();
                }
            });
            timers.push_back(timer);
            timer->start();
        }
    });

    thread.run([&]() { qDeleteAll(timers); });
    return seconds;
}

// A client and a server socket of one thread on 127.0.0.1 pass a small message back and forth:
// every round trip is two socket activations of the loop.
double socketRoundTrips(BenchThread& thread)
{
    QTcpServer* server = nullptr;
    QTcpSocket* client = nullptr;
    int round_trips = 0;

    double seconds = thread.measure([&](Completion* completion)
    {
        server = new QTcpServer();
        client = new QTcpSocket();
        if (!server->listen(QHostAddress::LocalHost, 0))
        {
            completion->signal();
            return;
        }
        const QByteArray message(kRoundTripBytes, 'p');
        QObject::connect(server, &QTcpServer::newConnection, [server]()
        {
            QTcpSocket* peer = server->nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::readyRead, [peer]() { peer->write(peer->readAll()); });
        });
        QObject::connect(client, &QTcpSocket::connected, [client, message]() { client->write(message); });
        QObject::connect(client, &QTcpSocket::readyRead, [&, client, message, completion]()
        {
            if (client->bytesAvailable() < kRoundTripBytes)
                return;
            client->read(kRoundTripBytes);
            if (++round_trips == kRoundTrips)
                completion->signal();
            else
                client->write(message);
        });
        QObject::connect(client, &QTcpSocket::errorOccurred, [completion]() { completion->signal(); });
        client->connectToHost(QHostAddress::LocalHost, server->serverPort());
    });

    thread.run([&]()
    {
        client->disconnect();
        delete client;
        delete server;
    });
    return round_trips == kRoundTrips ? seconds : 0;
}

// Runs |work| on both kinds of thread per iteration and reports both rates and their ratio.
// The kinds take turns at going first, so neither always meets a warmer or colder machine.
void compare(benchmark::State& state, double (*work)(BenchThread&), int items)
{
    BenchThread asio_thread(base::Thread::ASIO_DISPATCHER);
    BenchThread qt_thread(base::Thread::QT_DISPATCHER);

    double asio_seconds = 0;
    double qt_seconds = 0;
    bool asio_first = true;
    for (auto _ : state)
    {
        if (asio_first)
        {
            asio_seconds += work(asio_thread);
            qt_seconds += work(qt_thread);
        }
        else
        {
            qt_seconds += work(qt_thread);
            asio_seconds += work(asio_thread);
        }
        asio_first = !asio_first;
    }
    if (asio_seconds <= 0 || qt_seconds <= 0)
    {
        state.SkipWithError("the work did not complete");
        return;
    }

    const double runs = static_cast<double>(state.iterations()) * items;
    state.counters["asio_items_per_s"] = benchmark::Counter(runs / asio_seconds);
    state.counters["qt_items_per_s"] = benchmark::Counter(runs / qt_seconds);
    state.counters["asio_over_qt"] = benchmark::Counter(qt_seconds / asio_seconds);
}

void BM_PostedEventsFromAnotherThread(benchmark::State& state)
{
    compare(state, &postFromAnotherThread, kCrossThreadEvents);
}

void BM_PostedEventChainOnOneThread(benchmark::State& state)
{
    compare(state, &postChainOnThread, kEventChain);
}

void BM_ZeroIntervalTimers(benchmark::State& state)
{
    compare(state, &fireTimers, kTimerEvents);
}

void BM_ShortIntervalTimers(benchmark::State& state)
{
    compare(state, &fireShortTimers, kShortTimerEvents);
}

void BM_SocketRoundTrips(benchmark::State& state)
{
    compare(state, &socketRoundTrips, kRoundTrips);
}

BENCHMARK(BM_PostedEventsFromAnotherThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PostedEventChainOnOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZeroIntervalTimers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShortIntervalTimers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SocketRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
