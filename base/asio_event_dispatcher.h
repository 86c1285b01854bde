// The Qt event dispatcher of every asio-kind base::Thread, of the GUI application's I/O thread
// and of the main thread of the service and agent roles. It runs the thread's whole Qt event
// loop (posted events, timers, socket notifiers) on one asio io_context, so asio sockets, timers
// and pipes complete in the same loop as the thread's Qt objects.
//
// Timers: precise timers of 1..100 ms run on periodic timer descriptors (at most 16 at once,
// merging missed periods); all others on asio steady timers with a drift-free schedule, long
// coarse and all very coarse timers aligned to whole seconds. Socket notifiers behave
// level-triggered, as Qt expects.
//
// Threading: the dispatcher belongs to one thread; everything except wakeUp() and interrupt()
// is called there. Timer events and socket activations are sent synchronously on that thread.

#ifndef BASE_ASIO_EVENT_DISPATCHER_H
#define BASE_ASIO_EVENT_DISPATCHER_H

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class QThread;

namespace base {

class AsioEventDispatcher final : public QAbstractEventDispatcher
{
    Q_OBJECT

public:
    explicit AsioEventDispatcher(QObject* parent = nullptr);
    ~AsioEventDispatcher() final;

    // Returns the io_context of the calling thread's dispatcher or, when the calling thread has
    // none, of the GUI application's I/O thread. A fatal check fails when neither exists.
    static asio::io_context& currentIoContext();
    // The thread that owns the dispatcher currentIoContext() returns.
    static QThread* currentIoContextThread();

    // The GUI application registers how to find its I/O thread (null when the application is not
    // a GUI application, after logging why). Without a registration, the lookup logs
    // "Invalid application instance" and finds none.
    using IoThreadLocator = QThread* (*)();
    static void setIoThreadLocator(IoThreadLocator locator);
    // The GUI application's I/O thread through the registered locator; null (after the
    // locator's log line) when there is none.
    static QThread* applicationIoThread();

    asio::io_context& ioContext() { return io_context_; }

    // QAbstractEventDispatcher implementation.
    // With WaitForMoreEvents, returns only after interrupt(). Without it, returns once a pass
    // finds nothing ready, or after a bounded number of passes while work keeps coming (a 0 ms
    // timer, a socket whose owner never reads), so callers that poll the loop get control back.
    bool processEvents(QEventLoop::ProcessEventsFlags flags) final;
    void registerSocketNotifier(QSocketNotifier* notifier) final;
    void unregisterSocketNotifier(QSocketNotifier* notifier) final;
    void registerTimer(int timer_id, qint64 interval, Qt::TimerType timer_type, QObject* object) final;
    bool unregisterTimer(int timer_id) final;
    bool unregisterTimers(QObject* object) final;
    QList<TimerInfo> registeredTimers(QObject* object) const final;
    int remainingTime(int timer_id) final;
    // May be called from any thread.
    void wakeUp() final;
    void interrupt() final;

private:
    struct MultimediaTimer;
    struct AsioTimer;
    struct SocketEntry;
    enum class TimerTable { MULTIMEDIA, PRECISE, ORDINARY };

    static AsioEventDispatcher* currentDispatcher();
    bool interruptPending() const { return interrupt_requests_.load() != interrupts_taken_; }
    // True, once, for interrupts that no call has returned for yet.
    bool takeInterrupt();
    void checkThread() const;

    bool startMultimediaTimer(int timer_id, int64_t interval_ms, int64_t deadline, QObject* object);
    void startAsioTimer(TimerTable table, int timer_id, int64_t interval_ms, int64_t deadline,
                        QObject* object);
    void waitMultimediaTimer(int timer_id, uint64_t sequence);
    void armAsioTimer(TimerTable table, int timer_id, uint64_t sequence);
    void onMultimediaTimer(int timer_id, uint64_t sequence, uint64_t expirations);
    void onAsioTimer(TimerTable table, int timer_id, uint64_t sequence);
    std::unordered_map<int, std::unique_ptr<AsioTimer>>& asioTable(TimerTable table);
    void onSocketActivated(qintptr socket, QSocketNotifier::Type type);
    size_t fireZeroTimers();
    void forgetZeroTimer(int timer_id);

    asio::io_context io_context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_guard_;
    // interrupt() calls so far, and how many of them a call of processEvents() has returned for.
    std::atomic<uint64_t> interrupt_requests_ { 0 };
    uint64_t interrupts_taken_ = 0;
    // A wake-up handler is queued and not yet run.
    std::atomic_bool wake_up_pending_ { false };
    std::unordered_map<int, std::unique_ptr<MultimediaTimer>> multimedia_timers_;
    std::unordered_map<int, std::unique_ptr<AsioTimer>> precise_timers_;
    std::unordered_map<int, std::unique_ptr<AsioTimer>> ordinary_timers_;
    std::unordered_map<qintptr, std::unique_ptr<SocketEntry>> sockets_;
    // Zero-interval timers (entries of the ordinary table) as {id, sequence}, fired directly
    // once per pass of the loop rather than through a handler posted to the io_context.
    std::vector<std::pair<int, uint64_t>> zero_timers_;
    std::vector<std::pair<int, uint64_t>> zero_timers_pass_;
    uint64_t sequence_ = 0;

    Q_DISABLE_COPY_MOVE(AsioEventDispatcher)
};

} // namespace base

#endif // BASE_ASIO_EVENT_DISPATCHER_H
