// The keep-alive of a TcpChannel: the counter its pings carry, whether the last ping was
// answered, when the timer last ticked and when the peer's bytes last came, the decision at a
// tick (action(), pure) and, once attachTimer() has run, the timer with the verdict's log lines.
// The channel sends the frames and ends the connection on a timeout. Used on the channel's
// thread only.

#ifndef BASE_NET_TCP_KEEP_ALIVE_H
#define BASE_NET_TCP_KEEP_ALIVE_H

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <functional>

class QObject;
class QTimer;

namespace base {

class TcpKeepAlive
{
public:
    // What the keep-alive timer does at a tick.
    enum class Action
    {
        PING_AFTER_SLEEP,  // The tick came far too late (the system slept): ping at once.
        PING,              // The last ping was answered: send the next one.
        PING_AGAIN,        // The pong is overdue but data arrived recently: keep the link.
        TIMEOUT            // No pong and no data for a whole interval.
    };

    static constexpr std::chrono::milliseconds kDefaultInterval{ 30000 };

    // The decision at a tick. |pong_received| is the keep-alive state; times are steady-clock
    // nanoseconds, 0 meaning never.
    static Action action(bool pong_received, int64_t now_ns, int64_t last_tick_ns,
                         int64_t last_read_ns, std::chrono::milliseconds interval);

    // Steady-clock nanoseconds, the time base of every call here.
    static int64_t nowNs();

    std::chrono::milliseconds interval() const { return interval_; }
    // A running timer starts over with the new period.
    void setInterval(std::chrono::milliseconds interval);

    // The connection is up at |now_ns|: the counter starts at zero and nothing is overdue.
    void start(int64_t now_ns);
    // The decision for a tick at |now_ns| (see action()).
    Action tick(int64_t now_ns) const;
    // A ping carrying counter() went out at the tick |now_ns|; its pong is awaited.
    void onTick(int64_t now_ns) { last_tick_ns_ = now_ns; }
    void onPingSent() { pong_received_ = false; }
    // A pong carrying |payload| (kKeepAliveCounterSize bytes) came: true when it answers the
    // ping sent last, which moves the counter on.
    bool onPong(const uint8_t* payload);
    // Bytes of the peer came at |now_ns| (the owner's holding back counts the same).
    void onRead(int64_t now_ns) { last_read_ns_ = now_ns; }

    // The timer is a single-shot child of |owner|, so it moves between threads with it and goes
    // with it; |on_timeout| runs on the owner's thread at each tick. Call once.
    void attachTimer(QObject* owner, std::function<void()> on_timeout);
    // Runs the timer for a whole interval from now, or stops it.
    void startTimer();
    void stopTimer();
    bool isTimerActive() const;
    // The owner holds the channel back: the next tick comes within half an interval, so that the
    // peer hears a ping at least twice in its own keep-alive interval.
    void holdBack();
    // A pong frame with |payload| came: the answer to the ping sent last starts the timer over.
    void onPongFrame(const uint8_t* payload);
    // The timer fired: logs the verdict (unless |quiet|) and returns false when the peer timed
    // out. |held_back| (the owner holds the channel back) keeps an overdue pong from ending the
    // connection. Otherwise the tick is booked and the owner sends a ping carrying counter(),
    // then calls onPingSent(held_back).
    bool onTimer(bool held_back, bool quiet);
    // Books the ping sent at the tick and runs the timer again, half an interval when held back.
    void onPingSent(bool held_back);

    const QByteArray& counter() const { return counter_; }
    bool pongReceived() const { return pong_received_; }
    int64_t lastTickNs() const { return last_tick_ns_; }
    int64_t lastReadNs() const { return last_read_ns_; }

private:
    bool pong_received_ = true;
    QByteArray counter_;
    int64_t last_tick_ns_ = 0;
    int64_t last_read_ns_ = 0;
    std::chrono::milliseconds interval_ = kDefaultInterval;
    QTimer* timer_ = nullptr;  // Owned by the owner given to attachTimer().
};

} // namespace base

#endif // BASE_NET_TCP_KEEP_ALIVE_H
