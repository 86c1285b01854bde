#include "base/net/tcp_keep_alive.h"

#include "base/crypto/big_endian.h"
#include "base/net/tcp_frame.h"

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

} // namespace base
