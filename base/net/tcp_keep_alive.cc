#include "base/net/tcp_keep_alive.h"

#include "base/crypto/big_endian.h"
#include "base/logging.h"
#include "base/net/tcp_frame.h"

#include <QTimer>

#include <cstring>

namespace base {

namespace {

// A tick this much later than planned means the system slept; at the default period 65 s.
constexpr int64_t kSleepDetectionNumerator = 65;
constexpr int64_t kSleepDetectionDenominator = 30;

} // namespace

// static
TcpKeepAlive::Action TcpKeepAlive::action(bool pong_received, int64_t now_ns,
                                          int64_t last_tick_ns, int64_t last_read_ns,
                                          std::chrono::milliseconds interval)
{
    const int64_t interval_ms = interval.count();
    const int64_t sleep_ms = interval_ms * kSleepDetectionNumerator / kSleepDetectionDenominator;

    if (last_tick_ns != 0 && (now_ns - last_tick_ns) / 1000000 > sleep_ms)
        return Action::PING_AFTER_SLEEP;
    if (pong_received)
        return Action::PING;
    if (last_read_ns != 0 && (now_ns - last_read_ns) / 1000000 < interval_ms)
        return Action::PING_AGAIN;
    return Action::TIMEOUT;
}

// static
int64_t TcpKeepAlive::nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TcpKeepAlive::start(int64_t now_ns)
{
    counter_ = QByteArray(TcpFrame::kKeepAliveCounterSize, 0);
    pong_received_ = true;
    last_tick_ns_ = now_ns;
}

TcpKeepAlive::Action TcpKeepAlive::tick(int64_t now_ns) const
{
    return action(pong_received_, now_ns, last_tick_ns_, last_read_ns_, interval_);
}

bool TcpKeepAlive::onPong(const uint8_t* payload)
{
    if (counter_.size() != static_cast<qsizetype>(TcpFrame::kKeepAliveCounterSize) ||
        memcmp(payload, counter_.constData(), TcpFrame::kKeepAliveCounterSize) != 0)
    {
        return false;
    }
    incrementBigEndian(counter_);
    pong_received_ = true;
    return true;
}

void TcpKeepAlive::setInterval(std::chrono::milliseconds interval)
{
    interval_ = interval;
    if (timer_ && timer_->isActive())
        startTimer();
}

void TcpKeepAlive::attachTimer(QObject* owner, std::function<void()> on_timeout)
{
    timer_ = new QTimer(owner);
    timer_->setSingleShot(true);
    QObject::connect(timer_, &QTimer::timeout, owner, std::move(on_timeout));
}

void TcpKeepAlive::startTimer()
{
    timer_->start(interval_);
}

void TcpKeepAlive::stopTimer()
{
    timer_->stop();
}

bool TcpKeepAlive::isTimerActive() const
{
    return timer_->isActive();
}

void TcpKeepAlive::holdBack()
{
    const std::chrono::milliseconds half = interval_ / 2;
    if (timer_->isActive() && std::chrono::milliseconds(timer_->remainingTime()) > half)
        timer_->start(half);
}

void TcpKeepAlive::onPongFrame(const uint8_t* payload)
{
    // Only the answer to the ping sent last counts; the counter then moves on.
    if (timer_->isActive() && onPong(payload))
        startTimer();
}

bool TcpKeepAlive::onTimer(bool held_back, bool quiet)
{
    const int64_t now = nowNs();
    switch (tick(now))
    {
        case Action::PING_AFTER_SLEEP:
            LOG_UNLESS(quiet, WARNING) << "System sleep detected! Expected interval: "
                         << interval_.count() << "ms, actual: "
                         << (now - last_tick_ns_) / 1000000 << "ms";
            LOG_UNLESS(quiet, INFO) << "Immediately sending keep-alive ping to check connection after wake";
            break;
        case Action::PING:
            break;
        case Action::PING_AGAIN:
            LOG_UNLESS(quiet, WARNING) << "Keep-alive pong is overdue, but data was received"
                         << (now - last_read_ns_) / 1000000
                         << "ms ago - connection kept";
            break;
        case Action::TIMEOUT:
            if (!held_back)
                return false;
            // The pong waits unread behind the messages the owner holds back; the owner bounds
            // how long it does so. The peer keeps hearing pings meanwhile.
            LOG_UNLESS(quiet, WARNING) << "Keep-alive pong is overdue while the owner holds the channel back"
                         << "- connection kept";
            break;
    }
    onTick(now);
    return true;
}

void TcpKeepAlive::onPingSent(bool held_back)
{
    onPingSent();
    timer_->start(held_back ? interval_ / 2 : interval_);
}

} // namespace base
