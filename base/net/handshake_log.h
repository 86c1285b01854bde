// Sums up, per source network, the connections of a server that ended before authentication,
// so that what strangers make the server log is bounded by time, not by how often they connect.
// Such connections write nothing of their own (their channel and authenticator are quiet); the
// server reports each end here. The first end from a network is written at once; later ones are
// counted and written as one line with their count once a network has kEvery of them, or with
// the next end after kInterval. Over all networks at most kMaxLines lines go out per kInterval;
// ends past that stay counted with their network. Used by TcpServer on its own thread only.

#ifndef BASE_NET_HANDSHAKE_LOG_H
#define BASE_NET_HANDSHAKE_LOG_H

#include <QHash>
#include <QString>

#include <chrono>
#include <cstdint>

namespace base {

class HandshakeLog
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kEvery = 1000;
    static constexpr std::chrono::seconds kInterval{ 60 };
    static constexpr int kMaxLines = 60;
    // Networks remembered at most; when full, those without untold ends are forgotten.
    static constexpr int kMaxNetworks = 4096;

    // One connection from |address| in |network| ended before authentication; |what| says how.
    // Returns the line to log now (empty: nothing now).
    QString add(const QString& network, const QString& address, const QString& what,
                Clock::time_point now);

private:
    struct Network
    {
        int64_t untold = 0;
        Clock::time_point last_line;  // Epoch: none yet.
    };

    QHash<QString, Network> networks_;
    Clock::time_point interval_start_;
    int lines_in_interval_ = 0;
    // Untold ends of networks forgotten to make room; told with the next line that goes out.
    int64_t untold_elsewhere_ = 0;
};

} // namespace base

#endif // BASE_NET_HANDSHAKE_LOG_H
