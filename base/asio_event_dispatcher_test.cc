#include "base/asio_event_dispatcher.h"

#include "base/testing/test_support.h"
#include "base/thread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTimerEvent>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace base {
namespace {

// Counts timer events per timer id and runs an optional hook on each.
class TimerCounter : public QObject
{
public:
    std::function<void(int timer_id, int count)> on_timer;
    std::map<int, int> counts;

protected:
    void timerEvent(QTimerEvent* event) override
    {
        int count = ++counts[event->timerId()];
        if (on_timer)
            on_timer(event->timerId(), count);
    }
};

// A started asio-kind thread and a way to run code in it.
class WorkerThread
{
public:
    WorkerThread() : thread_(Thread::ASIO_DISPATCHER)
    {
        context_.moveToThread(&thread_);
        thread_.start();
    }

    ~WorkerThread()
    {
        thread_.stop();
    }

    // Runs |task| on the worker's loop and returns when it has run.
    void run(std::function<void()> task)
    {
        QMetaObject::invokeMethod(&context_, std::move(task), Qt::BlockingQueuedConnection);
    }

    Thread& thread() { return thread_; }

private:
    Thread thread_;
    QObject context_;
};

// Tests that drive a dispatcher directly on the test thread, where nothing else feeds it.
class AsioEventDispatcherTest : public ::testing::Test
{
protected:
    AsioEventDispatcher dispatcher_;
    TimerCounter counter_;
};

TEST_F(AsioEventDispatcherTest, IdleCallWithoutWaitingReturnsAtOnce)
{
    EXPECT_FALSE(dispatcher_.processEvents(QEventLoop::AllEvents));
}

TEST_F(AsioEventDispatcherTest, WaitingCallReturnsOnlyAfterInterrupt)
{
    dispatcher_.registerTimer(1, 1, Qt::CoarseTimer, &counter_);
    counter_.on_timer = [this](int, int count)
    {
        if (count == 3)
            dispatcher_.interrupt();
    };

    EXPECT_TRUE(dispatcher_.processEvents(QEventLoop::WaitForMoreEvents));
    EXPECT_EQ(counter_.counts[1], 3);
}

// An event loop checks whether to quit between calls; a quit that lands after that check and
// before the next call must still end that call.
TEST_F(AsioEventDispatcherTest, InterruptEndsTheWaitWheneverItArrives)
{
    enum class When { BEFORE_FROM_THIS_THREAD, BEFORE_FROM_ANOTHER_THREAD, WHILE_BLOCKED };
    const When cases[] = {
        When::BEFORE_FROM_THIS_THREAD, When::BEFORE_FROM_ANOTHER_THREAD, When::WHILE_BLOCKED,
    };

    for (When when : cases)
    {
        SCOPED_TRACE(static_cast<int>(when));
        std::atomic_bool blocked { false };
        QMetaObject::Connection connection = QObject::connect(
            &dispatcher_, &QAbstractEventDispatcher::aboutToBlock, [&]() { blocked.store(true); });

        std::thread other;
        if (when == When::BEFORE_FROM_THIS_THREAD)
        {
            dispatcher_.interrupt();
        }
        else if (when == When::BEFORE_FROM_ANOTHER_THREAD)
        {
            std::thread([this]() { dispatcher_.interrupt(); }).join();
        }
        else
        {
            other = std::thread([&]()
            {
                for (int i = 0; i < 10000 && !blocked.load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                dispatcher_.interrupt();
            });
        }

        testing::Watchdog watchdog(std::chrono::seconds(5), [this]() { dispatcher_.interrupt(); });
        dispatcher_.processEvents(QEventLoop::WaitForMoreEvents);
        EXPECT_FALSE(watchdog.disarm());
        if (other.joinable())
            other.join();
        QObject::disconnect(connection);

        // Nothing of the interrupt is left over to end a later call without waiting work.
        dispatcher_.processEvents(QEventLoop::AllEvents);
        EXPECT_FALSE(dispatcher_.processEvents(QEventLoop::AllEvents));
    }
}

TEST_F(AsioEventDispatcherTest, ZeroTimerFiresOnEveryPass)
{
    dispatcher_.registerTimer(1, 0, Qt::CoarseTimer, &counter_);
    for (int pass = 1; pass <= 3; ++pass)
    {
        EXPECT_TRUE(dispatcher_.processEvents(QEventLoop::AllEvents));
        EXPECT_GE(counter_.counts[1], pass);
    }
}

TEST_F(AsioEventDispatcherTest, TimerKilledInItsOwnEventNeverFiresAgain)
{
    dispatcher_.registerTimer(7, 1, Qt::CoarseTimer, &counter_);
    dispatcher_.registerTimer(8, 1, Qt::PreciseTimer, &counter_);
    dispatcher_.registerTimer(9, 0, Qt::CoarseTimer, &counter_);
    counter_.on_timer = [this](int timer_id, int count)
    {
        if (timer_id == 7 || timer_id == 9)
        {
            EXPECT_TRUE(dispatcher_.unregisterTimer(timer_id));
        }
        if (timer_id == 8 && count == 10)
            dispatcher_.interrupt();
    };

    dispatcher_.processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(counter_.counts[7], 1);
    EXPECT_EQ(counter_.counts[9], 1);
    EXPECT_EQ(dispatcher_.remainingTime(7), -1);
    EXPECT_EQ(dispatcher_.remainingTime(9), -1);
}

TEST_F(AsioEventDispatcherTest, IdRegisteredAgainInsideItsEventFiresOnlyTheNewRegistration)
{
    struct Case
    {
        Qt::TimerType old_type;
        Qt::TimerType new_type;
        int old_interval = 1;
        int new_interval = 1;
    } const cases[] = {
        { Qt::CoarseTimer, Qt::CoarseTimer },
        { Qt::PreciseTimer, Qt::PreciseTimer },
        { Qt::PreciseTimer, Qt::CoarseTimer },
        { Qt::CoarseTimer, Qt::PreciseTimer },
        { Qt::CoarseTimer, Qt::CoarseTimer, 0, 0 },
        { Qt::CoarseTimer, Qt::PreciseTimer, 0, 1 },
        { Qt::PreciseTimer, Qt::CoarseTimer, 1, 0 },
    };

    for (const Case& test_case : cases)
    {
        SCOPED_TRACE(::testing::Message() << test_case.old_type << " -> " << test_case.new_type
                                          << ", " << test_case.old_interval << " -> "
                                          << test_case.new_interval << " ms");
        TimerCounter first;
        TimerCounter second;
        first.on_timer = [&](int timer_id, int)
        {
            dispatcher_.unregisterTimer(timer_id);
            dispatcher_.registerTimer(timer_id, test_case.new_interval, test_case.new_type, &second);
        };
        second.on_timer = [&](int, int count)
        {
            if (count == 3)
                dispatcher_.interrupt();
        };

        dispatcher_.registerTimer(5, test_case.old_interval, test_case.old_type, &first);
        dispatcher_.processEvents(QEventLoop::WaitForMoreEvents);
        EXPECT_EQ(first.counts[5], 1);
        EXPECT_EQ(second.counts[5], 3);
        EXPECT_TRUE(dispatcher_.unregisterTimers(&second));
        EXPECT_FALSE(dispatcher_.unregisterTimers(&second));
    }
}

TEST_F(AsioEventDispatcherTest, LateCoarseTimerCatchesUpWhilePreciseTimerMergesMissedPeriods)
{
    static constexpr int kCoarseId = 1;
    static constexpr int kPreciseId = 2;
    dispatcher_.registerTimer(kCoarseId, 10, Qt::CoarseTimer, &counter_);
    dispatcher_.registerTimer(kPreciseId, 10, Qt::PreciseTimer, &counter_);
    counter_.on_timer = [this](int, int)
    {
        if (counter_.counts[kCoarseId] >= 1 && counter_.counts[kPreciseId] >= 1)
            dispatcher_.interrupt();
    };
    dispatcher_.processEvents(QEventLoop::WaitForMoreEvents);
    counter_.on_timer = nullptr;

    const int coarse_before = counter_.counts[kCoarseId];
    const int precise_before = counter_.counts[kPreciseId];

    // The thread is busy for twelve periods.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(dispatcher_.remainingTime(kCoarseId), 0);

    dispatcher_.processEvents(QEventLoop::AllEvents);
    EXPECT_GE(counter_.counts[kCoarseId] - coarse_before, 8);
    EXPECT_LE(counter_.counts[kPreciseId] - precise_before, 2);
    EXPECT_GE(counter_.counts[kPreciseId] - precise_before, 1);
}

TEST_F(AsioEventDispatcherTest, RemainingTime)
{
    EXPECT_EQ(dispatcher_.remainingTime(42), -1);

    dispatcher_.registerTimer(1, 5000, Qt::CoarseTimer, &counter_);
    dispatcher_.registerTimer(2, 50, Qt::PreciseTimer, &counter_);
    EXPECT_GT(dispatcher_.remainingTime(1), 4000);
    EXPECT_LE(dispatcher_.remainingTime(1), 5000);
    EXPECT_GE(dispatcher_.remainingTime(2), 0);
    EXPECT_LE(dispatcher_.remainingTime(2), 50);

    EXPECT_TRUE(dispatcher_.unregisterTimer(1));
    EXPECT_FALSE(dispatcher_.unregisterTimer(1));
    EXPECT_EQ(dispatcher_.remainingTime(1), -1);
}

TEST_F(AsioEventDispatcherTest, NullObjectRegistersNothing)
{
    dispatcher_.registerTimer(1, 10, Qt::CoarseTimer, nullptr);
    EXPECT_EQ(dispatcher_.remainingTime(1), -1);
    dispatcher_.registerSocketNotifier(nullptr);
    dispatcher_.unregisterSocketNotifier(nullptr);
}

TEST_F(AsioEventDispatcherTest, TimersOfADestroyedObjectAreDropped)
{
    auto owner = std::make_unique<TimerCounter>();
    dispatcher_.registerTimer(1, 1, Qt::CoarseTimer, owner.get());
    dispatcher_.registerTimer(2, 1, Qt::PreciseTimer, owner.get());
    dispatcher_.registerTimer(4, 0, Qt::CoarseTimer, owner.get());
    owner.reset();

    dispatcher_.registerTimer(3, 1, Qt::CoarseTimer, &counter_);
    counter_.on_timer = [this](int, int count)
    {
        if (count == 20)
            dispatcher_.interrupt();
    };
    dispatcher_.processEvents(QEventLoop::WaitForMoreEvents);

    EXPECT_EQ(dispatcher_.remainingTime(1), -1);
    EXPECT_EQ(dispatcher_.remainingTime(2), -1);
    EXPECT_EQ(dispatcher_.remainingTime(4), -1);
}

// Intervals and types as the thread's dispatcher reports them for QObject::startTimer().
TEST(AsioEventDispatcherThreadTest, RegisteredTimersReportTheirTableAndInterval)
{
    struct Case
    {
        int interval;
        Qt::TimerType type;
        int reported_interval;
        Qt::TimerType reported_type;
    } const cases[] = {
        { 16, Qt::PreciseTimer, 16, Qt::PreciseTimer },
        { 100, Qt::PreciseTimer, 100, Qt::PreciseTimer },
        { 101, Qt::PreciseTimer, 101, Qt::CoarseTimer },
        { 5000, Qt::CoarseTimer, 5000, Qt::CoarseTimer },
        { 19999, Qt::CoarseTimer, 19999, Qt::CoarseTimer },
        { 20000, Qt::CoarseTimer, 20000, Qt::CoarseTimer },
        { 20500, Qt::CoarseTimer, 21000, Qt::CoarseTimer },
        { 300, Qt::VeryCoarseTimer, 1000, Qt::CoarseTimer },
        { 2000, Qt::VeryCoarseTimer, 2000, Qt::CoarseTimer },
        { 0, Qt::PreciseTimer, 0, Qt::CoarseTimer },
    };

    WorkerThread worker;
    worker.run([&]()
    {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        ASSERT_NE(qobject_cast<AsioEventDispatcher*>(dispatcher), nullptr);

        for (const Case& test_case : cases)
        {
            SCOPED_TRACE(::testing::Message() << test_case.interval << " ms, type " << test_case.type);
            QObject object;
            int id = object.startTimer(test_case.interval, test_case.type);
            ASSERT_NE(id, 0);

            QList<QAbstractEventDispatcher::TimerInfo> timers = dispatcher->registeredTimers(&object);
            ASSERT_EQ(timers.size(), 1);
            EXPECT_EQ(timers[0].timerId, id);
            EXPECT_EQ(timers[0].interval, test_case.reported_interval);
            EXPECT_EQ(timers[0].timerType, test_case.reported_type);
        }
    });
}

TEST(AsioEventDispatcherThreadTest, PreciseTimersBeyondTheSixteenthStayPrecise)
{
    WorkerThread worker;
    worker.run([&]()
    {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        QObject object;
        for (int i = 0; i < 20; ++i)
            ASSERT_NE(object.startTimer(16, Qt::PreciseTimer), 0);

        QList<QAbstractEventDispatcher::TimerInfo> timers = dispatcher->registeredTimers(&object);
        ASSERT_EQ(timers.size(), 20);
        for (const auto& timer : timers)
        {
            EXPECT_EQ(timer.interval, 16);
            EXPECT_EQ(timer.timerType, Qt::PreciseTimer);
        }
    });
}

TEST(AsioEventDispatcherThreadTest, AlignedTimerFiresOnWholeSeconds)
{
    WorkerThread worker;
    worker.run([&]()
    {
        QObject object;
        int id = object.startTimer(300, Qt::VeryCoarseTimer);
        // The first expiry is the next whole second of the steady clock.
        int remaining = QAbstractEventDispatcher::instance()->remainingTime(id);
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        auto to_whole_second = std::chrono::seconds(1) -
            (now - std::chrono::duration_cast<std::chrono::seconds>(now));
        EXPECT_NEAR(remaining,
                    std::chrono::duration_cast<std::chrono::milliseconds>(to_whole_second).count(),
                    20);
    });
}

TEST(AsioEventDispatcherThreadTest, PreciseSixteenMillisecondTimerKeepsItsPeriod)
{
    constexpr int kPeriods = 60;
    constexpr int kIntervalMs = 16;

    WorkerThread worker;
    std::atomic<qint64> elapsed_ms { -1 };
    QTimer* timer = nullptr;
    QElapsedTimer clock;
    int ticks = 0;

    worker.run([&]()
    {
        timer = new QTimer();
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(kIntervalMs);
        // Counted from the start: a precise timer keeps to its schedule, so a tick that came
        // late is followed by a shorter wait, and the time between two ticks may be short.
        QObject::connect(timer, &QTimer::timeout, [&]()
        {
            if (++ticks == kPeriods)
                elapsed_ms.store(clock.elapsed());
        });
        clock.start();
        timer->start();
    });

    ASSERT_TRUE(testing::waitUntil([&] { return elapsed_ms.load() >= 0; },
                                   std::chrono::seconds(20)));
    worker.run([&]() { delete timer; });

    // Never faster than the period; slower only by loose scheduling slack.
    EXPECT_GE(elapsed_ms.load(), kPeriods * kIntervalMs - 5);
    EXPECT_LE(elapsed_ms.load(), kPeriods * kIntervalMs * 3);
}

TEST(AsioEventDispatcherThreadTest, PostedEventsArriveInOrderAndDeleteLaterDeletes)
{
    class Receiver : public QObject
    {
    public:
        std::vector<int> received;

    protected:
        void customEvent(QEvent* event) override
        {
            received.push_back(static_cast<int>(event->type()) - QEvent::User);
        }
    };

    constexpr int kEvents = 500;
    WorkerThread worker;
    Receiver* receiver = nullptr;
    std::atomic_bool destroyed { false };
    std::atomic_int received { 0 };

    worker.run([&]()
    {
        receiver = new Receiver();
        QObject::connect(receiver, &QObject::destroyed, [&]() { destroyed.store(true); });
    });

    // Half from the test thread, half queued by the worker itself while it runs.
    for (int i = 0; i < kEvents / 2; ++i)
        QCoreApplication::postEvent(receiver, new QEvent(static_cast<QEvent::Type>(QEvent::User + i)));
    worker.run([&]()
    {
        for (int i = kEvents / 2; i < kEvents; ++i)
        {
            QCoreApplication::postEvent(receiver,
                                        new QEvent(static_cast<QEvent::Type>(QEvent::User + i)));
        }
        QMetaObject::invokeMethod(receiver, [&]() { received.store(static_cast<int>(receiver->received.size())); },
                                  Qt::QueuedConnection);
    });

    ASSERT_TRUE(testing::waitUntil([&] { return received.load() == kEvents; }));
    worker.run([&]()
    {
        for (int i = 0; i < kEvents; ++i)
            ASSERT_EQ(receiver->received[static_cast<size_t>(i)], i);
        receiver->deleteLater();
    });
    EXPECT_TRUE(testing::waitUntil([&] { return destroyed.load(); }));
}

// A notifier whose owner takes one byte per activation, disables itself midway and is enabled
// again later, next to a second notifier of the same type for the same socket.
TEST(AsioEventDispatcherThreadTest, SocketNotifierIsLevelTriggeredAcrossDisableAndEnable)
{
    struct Scenario
    {
        Scenario()
            : acceptor(sockets, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
              client(sockets),
              server(sockets)
        {
            client.connect(acceptor.local_endpoint());
            acceptor.accept(server);
        }

        // The sockets live in a context of their own: the thread's reactor watches them only
        // through the notifiers.
        asio::io_context sockets;
        asio::ip::tcp::acceptor acceptor;
        asio::ip::tcp::socket client;
        asio::ip::tcp::socket server;
        std::unique_ptr<QSocketNotifier> notifier;
        std::unique_ptr<QSocketNotifier> duplicate;
        std::string received;
    };

    static const std::string kText = "level-triggered";
    WorkerThread worker;
    Scenario* scenario = nullptr;
    std::atomic_size_t received { 0 };
    std::atomic_int duplicate_activations { 0 };

    worker.run([&]()
    {
        scenario = new Scenario();
        Scenario& s = *scenario;
        auto fd = static_cast<qintptr>(s.server.native_handle());

        s.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(s.notifier.get(), &QSocketNotifier::activated, [&]()
        {
            char byte;
            s.received.push_back(s.server.receive(asio::buffer(&byte, 1)) == 1 ? byte : '?');
            received.store(s.received.size());
            if (s.received.size() == 4)
            {
                s.notifier->setEnabled(false);
                QTimer::singleShot(10, s.notifier.get(), [&s]() { s.notifier->setEnabled(true); });
            }
        });

        // Refused with an error line; the first notifier keeps the socket.
        s.duplicate = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(s.duplicate.get(), &QSocketNotifier::activated,
                         [&]() { ++duplicate_activations; });

        asio::write(s.client, asio::buffer(kText));
    });

    EXPECT_TRUE(testing::waitUntil([&] { return received.load() == kText.size(); }));

    std::string text;
    worker.run([&]()
    {
        text = scenario->received;
        delete scenario;
    });
    EXPECT_EQ(text, kText);
    EXPECT_EQ(duplicate_activations.load(), 0);
}

// One asio-kind thread runs asio sockets, a Qt timer and a Qt socket whose owner takes less
// than the kernel holds per notification; none may stall the others.
TEST(AsioEventDispatcherThreadTest, AsioSocketsQtTimersAndPartlyReadQtSocketShareTheLoop)
{
    constexpr size_t kAsioBytes = 256 * 1024;
    constexpr qint64 kQtBytes = 1024 * 1024;
    constexpr qint64 kReadBufferSize = 256;

    struct Scenario
    {
        explicit Scenario(asio::io_context& io_context)
            : acceptor(io_context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
              asio_server(io_context),
              asio_client(io_context),
              payload(kAsioBytes, 'a'),
              echo_buffer(4096),
              client_buffer(kAsioBytes)
        {
        }

        void echo()
        {
            asio_server.async_read_some(asio::buffer(echo_buffer),
                                        [this](const std::error_code& error, size_t bytes)
            {
                if (error)
                    return;
                asio::async_write(asio_server, asio::buffer(echo_buffer.data(), bytes),
                                  [this](const std::error_code& error, size_t)
                {
                    if (!error)
                        echo();
                });
            });
        }

        asio::ip::tcp::acceptor acceptor;
        asio::ip::tcp::socket asio_server;
        asio::ip::tcp::socket asio_client;
        std::string payload;
        std::vector<char> echo_buffer;
        std::vector<char> client_buffer;

        QTcpServer qt_server;
        QTcpSocket qt_client;
        QTimer timer;
    };

    WorkerThread worker;
    Scenario* scenario = nullptr;
    std::atomic<size_t> asio_echoed { 0 };
    std::atomic<qint64> qt_received { 0 };
    std::atomic_int ticks { 0 };
    std::atomic_int qt_errors { 0 };

    worker.run([&]()
    {
        scenario = new Scenario(AsioEventDispatcher::currentIoContext());
        Scenario& s = *scenario;

        s.acceptor.async_accept(s.asio_server, [&s](const std::error_code& error)
        {
            if (!error)
                s.echo();
        });
        s.asio_client.async_connect(s.acceptor.local_endpoint(), [&](const std::error_code& error)
        {
            if (error)
                return;
            asio::async_write(s.asio_client, asio::buffer(s.payload), [](const std::error_code&, size_t) {});
            asio::async_read(s.asio_client, asio::buffer(s.client_buffer),
                             [&](const std::error_code& error, size_t bytes)
            {
                if (!error)
                    asio_echoed.store(bytes);
            });
        });

        ASSERT_TRUE(s.qt_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&s.qt_server, &QTcpServer::newConnection, [&]()
        {
            QTcpSocket* peer = s.qt_server.nextPendingConnection();
            // The socket takes at most this much from the kernel per notification, so data stays
            // behind after every activation.
            peer->setReadBufferSize(kReadBufferSize);
            QObject::connect(peer, &QTcpSocket::readyRead, [&, peer]()
            {
                qt_received.fetch_add(peer->readAll().size());
            });
        });
        QObject::connect(&s.qt_client, &QTcpSocket::connected, [&]()
        {
            s.qt_client.write(QByteArray(kQtBytes, 'q'));
        });
        QObject::connect(&s.qt_client, &QTcpSocket::errorOccurred, [&]() { ++qt_errors; });
        s.qt_client.connectToHost(QHostAddress::LocalHost, s.qt_server.serverPort());

        QObject::connect(&s.timer, &QTimer::timeout, [&]() { ++ticks; });
        s.timer.start(5);
    });

    bool done = testing::waitUntil([&]()
    {
        return asio_echoed.load() == kAsioBytes && qt_received.load() == kQtBytes && ticks.load() >= 20;
    }, std::chrono::seconds(30));

    worker.run([&]() { delete scenario; });

    EXPECT_TRUE(done);
    EXPECT_EQ(asio_echoed.load(), kAsioBytes);
    EXPECT_EQ(qt_received.load(), kQtBytes);
    EXPECT_GE(ticks.load(), 20);
    EXPECT_EQ(qt_errors.load(), 0);
}

} // namespace
} // namespace base
