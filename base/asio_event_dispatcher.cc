#include "base/asio_event_dispatcher.h"

#include "base/logging.h"
#include "base/sys/periodic_timer_fd.h"
#include "base/sys/socket_watch.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>

namespace base {

namespace {

constexpr int64_t kMaxMultimediaTimerIntervalMs = 100;
constexpr size_t kMaxMultimediaTimers = 16;
constexpr int64_t kAlignedCoarseTimerIntervalMs = 20000;
constexpr int64_t kAlignmentUnitMs = 1000;
constexpr int64_t kNsPerMs = 1000000;

// Handlers run per pass before posted events get their turn again. asio runs handlers that
// become ready during a poll in the same poll, so without a bound a 0 ms timer or a socket that
// stays ready would keep one poll going forever.
constexpr int kMaxHandlersPerPass = 64;

// A call without WaitForMoreEvents returns after this many passes even when every pass found
// work, for the same reason.
constexpr int kMaxPassesWithoutWaiting = 16;

int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::chrono::steady_clock::time_point toTimePoint(int64_t ns)
{
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

QThread* invalidApplicationLocator()
{
    LOG(ERROR) << "Invalid application instance";
    return nullptr;
}

std::atomic<AsioEventDispatcher::IoThreadLocator> g_io_thread_locator { &invalidApplicationLocator };

} // namespace

struct AsioEventDispatcher::MultimediaTimer
{
    std::unique_ptr<sys::PeriodicTimerFd> timer;
    int64_t interval = 0;       // Milliseconds.
    int64_t deadline = 0;       // Nanoseconds of the steady clock; serves remainingTime() only.
    QPointer<QObject> object;
    // The object as registered: QPointer is already null while the object's destructor asks to
    // unregister its timers.
    const QObject* registered_object = nullptr;
    uint64_t sequence = 0;
};

struct AsioEventDispatcher::AsioTimer
{
    explicit AsioTimer(asio::io_context& io_context) : timer(io_context) {}

    asio::steady_timer timer;
    int64_t interval = 0;       // Milliseconds.
    int64_t deadline = 0;       // Nanoseconds of the steady clock.
    QPointer<QObject> object;
    const QObject* registered_object = nullptr;
    uint64_t sequence = 0;
};

struct AsioEventDispatcher::SocketEntry
{
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
    QSocketNotifier* exception = nullptr;
    std::unique_ptr<sys::SocketWatch> watch;

    QSocketNotifier*& slot(QSocketNotifier::Type type)
    {
        switch (type)
        {
            case QSocketNotifier::Write:
                return write;
            case QSocketNotifier::Exception:
                return exception;
            case QSocketNotifier::Read:
                break;
        }
        return read;
    }
};

AsioEventDispatcher::AsioEventDispatcher(QObject* parent)
    : QAbstractEventDispatcher(parent),
      work_guard_(asio::make_work_guard(io_context_))
{
    multimedia_timers_.max_load_factor(0.5f);
    multimedia_timers_.reserve(kMaxMultimediaTimers);
    precise_timers_.max_load_factor(0.5f);
    precise_timers_.reserve(64);
    ordinary_timers_.max_load_factor(0.5f);
    ordinary_timers_.reserve(256);
    sockets_.max_load_factor(0.5f);
    sockets_.reserve(256);
}

AsioEventDispatcher::~AsioEventDispatcher()
{
    work_guard_.reset();
    io_context_.stop();

    sockets_.clear();
    zero_timers_.clear();
    ordinary_timers_.clear();
    precise_timers_.clear();
    multimedia_timers_.clear();
    // io_context_ goes last and destroys the handlers still queued without running them.
}

void AsioEventDispatcher::checkThread() const
{
    // The tables have no lock: only the dispatcher's own thread may change them.
    CHECK(QThread::currentThread() == thread());
}

// static
AsioEventDispatcher* AsioEventDispatcher::currentDispatcher()
{
    AsioEventDispatcher* dispatcher =
        qobject_cast<AsioEventDispatcher*>(QAbstractEventDispatcher::instance());
    if (!dispatcher)
    {
        if (QThread* io_thread = g_io_thread_locator.load()())
        {
            dispatcher =
                qobject_cast<AsioEventDispatcher*>(QAbstractEventDispatcher::instance(io_thread));
        }
    }

    CHECK(dispatcher);
    return dispatcher;
}

// static
asio::io_context& AsioEventDispatcher::currentIoContext()
{
    return currentDispatcher()->io_context_;
}

// static
QThread* AsioEventDispatcher::currentIoContextThread()
{
    return currentDispatcher()->thread();
}

// static
QThread* AsioEventDispatcher::applicationIoThread()
{
    return g_io_thread_locator.load()();
}

// static
void AsioEventDispatcher::setIoThreadLocator(IoThreadLocator locator)
{
    g_io_thread_locator.store(locator ? locator : &invalidApplicationLocator);
}

bool AsioEventDispatcher::takeInterrupt()
{
    const uint64_t requested = interrupt_requests_.load();
    if (requested == interrupts_taken_)
        return false;
    interrupts_taken_ = requested;
    return true;
}

bool AsioEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    const bool wait = flags.testFlag(QEventLoop::WaitForMoreEvents);

    // An interrupt counts until a call has returned because of it, not just until the next
    // call starts: a stop requested after the event loop checked whether to stop, but before
    // this call began, must still end this call.
    Q_EMIT awake();
    QCoreApplication::sendPostedEvents();

    if (takeInterrupt())
        return false;

    size_t total = 0;
    size_t count;
    int passes = 0;
    for (;;)
    {
        QCoreApplication::sendPostedEvents();

        count = fireZeroTimers();
        size_t handlers = 0;
        while (handlers < kMaxHandlersPerPass && !interruptPending() && io_context_.poll_one() != 0)
            ++handlers;
        count += handlers;

        if (wait && count == 0 && !interruptPending())
        {
            Q_EMIT aboutToBlock();
            count = io_context_.run_one();
            Q_EMIT awake();
        }

        total += count;
        ++passes;

        if (takeInterrupt())
            break;
        if (count == 0 || (!wait && passes >= kMaxPassesWithoutWaiting))
            break;
    }

    return total != 0;
}

void AsioEventDispatcher::wakeUp()
{
    // Qt wakes the thread once per posted event; one queued wake-up serves them all, because
    // posted events are sent at the start of the next pass, after that handler ran.
    if (wake_up_pending_.exchange(true))
        return;

    asio::post(io_context_, [this]() { wake_up_pending_.store(false); });
}

void AsioEventDispatcher::interrupt()
{
    interrupt_requests_.fetch_add(1);
    // Only wakes a blocked wait; the count above says why.
    asio::post(io_context_, []() {});
}

void AsioEventDispatcher::registerTimer(
    int timer_id, qint64 interval, Qt::TimerType timer_type, QObject* object)
{
    checkThread();
    if (!object)
        return;

    // An id that Qt hands out again must not keep an older registration alive in another table.
    unregisterTimer(timer_id);

    const int64_t now = steadyNowNs();

    if (interval <= 0)
    {
        startAsioTimer(TimerTable::ORDINARY, timer_id, 0, now, object);
        return;
    }

    if (timer_type == Qt::PreciseTimer)
    {
        if (interval <= kMaxMultimediaTimerIntervalMs)
        {
            if (multimedia_timers_.size() < kMaxMultimediaTimers &&
                startMultimediaTimer(timer_id, interval, now + interval * kNsPerMs, object))
            {
                return;
            }
            startAsioTimer(TimerTable::PRECISE, timer_id, interval, now + interval * kNsPerMs, object);
            return;
        }

        startAsioTimer(TimerTable::ORDINARY, timer_id, interval, now + interval * kNsPerMs, object);
        return;
    }

    if (timer_type == Qt::CoarseTimer && interval < kAlignedCoarseTimerIntervalMs)
    {
        startAsioTimer(TimerTable::ORDINARY, timer_id, interval, now + interval * kNsPerMs, object);
        return;
    }

    // Long coarse and all very coarse timers fire on whole seconds, so timers of one thread
    // wake it together.
    const int64_t aligned_interval =
        ((interval + kAlignmentUnitMs - 1) / kAlignmentUnitMs) * kAlignmentUnitMs;
    const int64_t unit_ns = kAlignmentUnitMs * kNsPerMs;
    const int64_t start = (now / unit_ns) * unit_ns;
    startAsioTimer(TimerTable::ORDINARY, timer_id, aligned_interval,
                   start + aligned_interval * kNsPerMs, object);
}

bool AsioEventDispatcher::startMultimediaTimer(
    int timer_id, int64_t interval_ms, int64_t deadline, QObject* object)
{
    std::unique_ptr<sys::PeriodicTimerFd> timer = sys::PeriodicTimerFd::create(io_context_, interval_ms);
    if (!timer)
    {
        LOG(ERROR) << "CreateEventW failed:" << "no periodic timer (see the timerfd line before)";
        return false;
    }

    auto entry = std::make_unique<MultimediaTimer>();
    entry->timer = std::move(timer);
    entry->interval = interval_ms;
    entry->deadline = deadline;
    entry->object = object;
    entry->registered_object = object;
    entry->sequence = ++sequence_;

    const uint64_t sequence = entry->sequence;
    multimedia_timers_[timer_id] = std::move(entry);
    waitMultimediaTimer(timer_id, sequence);
    return true;
}

void AsioEventDispatcher::startAsioTimer(
    TimerTable table, int timer_id, int64_t interval_ms, int64_t deadline, QObject* object)
{
    auto entry = std::make_unique<AsioTimer>(io_context_);
    entry->interval = interval_ms;
    entry->deadline = deadline;
    entry->object = object;
    entry->registered_object = object;
    entry->sequence = ++sequence_;

    const uint64_t sequence = entry->sequence;
    asioTable(table)[timer_id] = std::move(entry);
    armAsioTimer(table, timer_id, sequence);
}

void AsioEventDispatcher::waitMultimediaTimer(int timer_id, uint64_t sequence)
{
    auto it = multimedia_timers_.find(timer_id);
    if (it == multimedia_timers_.end())
        return;

    it->second->timer->asyncWait([this, timer_id, sequence](uint64_t expirations)
    {
        onMultimediaTimer(timer_id, sequence, expirations);
    });
}

void AsioEventDispatcher::armAsioTimer(TimerTable table, int timer_id, uint64_t sequence)
{
    auto& timers = asioTable(table);
    auto it = timers.find(timer_id);
    if (it == timers.end())
        return;

    AsioTimer& entry = *it->second;
    if (entry.interval == 0)
    {
        // Due on every pass: processEvents() fires it directly, without a handler per expiry.
        zero_timers_.emplace_back(timer_id, sequence);
        return;
    }

    // Setting the expiry cancels a pending wait.
    entry.timer.expires_at(toTimePoint(entry.deadline));
    entry.timer.async_wait([this, table, timer_id, sequence](const std::error_code& error_code)
    {
        if (error_code)
            return;
        onAsioTimer(table, timer_id, sequence);
    });
}

void AsioEventDispatcher::onMultimediaTimer(int timer_id, uint64_t sequence, uint64_t expirations)
{
    auto it = multimedia_timers_.find(timer_id);
    if (it == multimedia_timers_.end())
        return;

    if (!it->second->object)
    {
        multimedia_timers_.erase(it);
        return;
    }

    if (it->second->sequence != sequence)
        return;

    QTimerEvent event(timer_id);
    QCoreApplication::sendEvent(it->second->object, &event);

    it = multimedia_timers_.find(timer_id);
    if (it == multimedia_timers_.end() || it->second->sequence != sequence)
        return;

    // The timer descriptor keeps its own period; merged periods move the deadline as far.
    it->second->deadline += it->second->interval * kNsPerMs * static_cast<int64_t>(expirations);
    waitMultimediaTimer(timer_id, sequence);
}

void AsioEventDispatcher::onAsioTimer(TimerTable table, int timer_id, uint64_t sequence)
{
    auto& timers = asioTable(table);
    auto it = timers.find(timer_id);
    if (it == timers.end())
        return;

    if (!it->second->object)
    {
        timers.erase(it);
        return;
    }

    if (it->second->sequence != sequence)
        return;

    QTimerEvent event(timer_id);
    QCoreApplication::sendEvent(it->second->object, &event);

    it = timers.find(timer_id);
    if (it == timers.end() || it->second->sequence != sequence)
        return;

    // From the previous deadline, not from now: a timer that fell behind catches up.
    it->second->deadline += it->second->interval * kNsPerMs;
    armAsioTimer(table, timer_id, sequence);
}

size_t AsioEventDispatcher::fireZeroTimers()
{
    if (zero_timers_.empty())
        return 0;

    // A copy: timer events may register and remove timers. Timers registered during the pass
    // fire from the next one.
    zero_timers_pass_.assign(zero_timers_.begin(), zero_timers_.end());
    size_t fired = 0;
    for (const auto& [timer_id, sequence] : zero_timers_pass_)
    {
        if (interruptPending())
            break;

        auto it = ordinary_timers_.find(timer_id);
        if (it == ordinary_timers_.end() || it->second->sequence != sequence)
            continue;
        if (!it->second->object)
        {
            ordinary_timers_.erase(it);
            forgetZeroTimer(timer_id);
            continue;
        }

        QTimerEvent event(timer_id);
        QCoreApplication::sendEvent(it->second->object, &event);
        ++fired;
    }
    return fired;
}

void AsioEventDispatcher::forgetZeroTimer(int timer_id)
{
    for (auto it = zero_timers_.begin(); it != zero_timers_.end(); ++it)
    {
        if (it->first == timer_id)
        {
            zero_timers_.erase(it);
            return;
        }
    }
}

std::unordered_map<int, std::unique_ptr<AsioEventDispatcher::AsioTimer>>&
AsioEventDispatcher::asioTable(TimerTable table)
{
    return table == TimerTable::PRECISE ? precise_timers_ : ordinary_timers_;
}

bool AsioEventDispatcher::unregisterTimer(int timer_id)
{
    // Destroying an entry cancels its wait and stops its timer.
    if (multimedia_timers_.erase(timer_id) != 0)
        return true;
    if (precise_timers_.erase(timer_id) != 0)
        return true;
    auto it = ordinary_timers_.find(timer_id);
    if (it == ordinary_timers_.end())
        return false;
    if (it->second->interval == 0)
        forgetZeroTimer(timer_id);
    ordinary_timers_.erase(it);
    return true;
}

bool AsioEventDispatcher::unregisterTimers(QObject* object)
{
    checkThread();
    bool removed = false;

    auto remove = [this, object, &removed](auto& table)
    {
        for (auto it = table.begin(); it != table.end();)
        {
            if (it->second->registered_object == object)
            {
                if (it->second->interval == 0)
                    forgetZeroTimer(it->first);
                it = table.erase(it);
                removed = true;
            }
            else
            {
                ++it;
            }
        }
    };

    remove(multimedia_timers_);
    remove(precise_timers_);
    remove(ordinary_timers_);
    return removed;
}

QList<QAbstractEventDispatcher::TimerInfo> AsioEventDispatcher::registeredTimers(QObject* object) const
{
    QList<TimerInfo> list;

    for (const auto& [id, entry] : multimedia_timers_)
    {
        if (entry->registered_object == object && entry->object)
            list.append(TimerInfo(id, static_cast<int>(entry->interval), Qt::PreciseTimer));
    }
    for (const auto& [id, entry] : precise_timers_)
    {
        if (entry->registered_object == object && entry->object)
            list.append(TimerInfo(id, static_cast<int>(entry->interval), Qt::PreciseTimer));
    }
    for (const auto& [id, entry] : ordinary_timers_)
    {
        if (entry->registered_object == object && entry->object)
            list.append(TimerInfo(id, static_cast<int>(entry->interval), Qt::CoarseTimer));
    }

    return list;
}

int AsioEventDispatcher::remainingTime(int timer_id)
{
    int64_t deadline;

    if (auto it = multimedia_timers_.find(timer_id); it != multimedia_timers_.end())
        deadline = it->second->deadline;
    else if (auto it = precise_timers_.find(timer_id); it != precise_timers_.end())
        deadline = it->second->deadline;
    else if (auto it = ordinary_timers_.find(timer_id); it != ordinary_timers_.end())
        deadline = it->second->deadline;
    else
        return -1;

    const int64_t remaining = deadline - steadyNowNs();
    if (remaining <= 0)
        return 0;
    return static_cast<int>(remaining / kNsPerMs);
}

void AsioEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier)
{
    checkThread();
    if (!notifier)
        return;

    const qintptr socket = notifier->socket();
    const QSocketNotifier::Type type = notifier->type();

    auto it = sockets_.find(socket);
    if (it == sockets_.end())
    {
        auto entry = std::make_unique<SocketEntry>();
        entry->watch = std::make_unique<sys::SocketWatch>(io_context_, static_cast<int>(socket));
        if (!entry->watch->isValid())
        {
            LOG(ERROR) << "WSAEventSelect failed:" << entry->watch->error();
            return;
        }
        it = sockets_.emplace(socket, std::move(entry)).first;
    }

    QSocketNotifier*& slot = it->second->slot(type);
    if (slot)
    {
        LOG(ERROR) << "Multiple socket notifiers for" << socket;
        return;
    }

    slot = notifier;
    it->second->watch->arm(type, [this, socket, type]() { onSocketActivated(socket, type); });
}

void AsioEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    checkThread();
    if (!notifier)
        return;

    auto it = sockets_.find(notifier->socket());
    if (it == sockets_.end())
        return;

    SocketEntry& entry = *it->second;
    QSocketNotifier::Type type;
    if (entry.read == notifier)
        type = QSocketNotifier::Read;
    else if (entry.write == notifier)
        type = QSocketNotifier::Write;
    else if (entry.exception == notifier)
        type = QSocketNotifier::Exception;
    else
        return;

    entry.slot(type) = nullptr;
    entry.watch->disarm(type);

    if (!entry.read && !entry.write && !entry.exception)
        sockets_.erase(it);
}

void AsioEventDispatcher::onSocketActivated(qintptr socket, QSocketNotifier::Type type)
{
    auto it = sockets_.find(socket);
    if (it == sockets_.end())
        return;

    QSocketNotifier* notifier = it->second->slot(type);
    if (!notifier)
        return;

    QEvent event(QEvent::SockAct);
    QCoreApplication::sendEvent(notifier, &event);
}

} // namespace base
