#include "base/net/handshake_log.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::chrono_literals;

// Ends from one network: the first is told at once, then one line per kEvery with the count, or
// with the next end after kInterval; another network has lines of its own.
TEST(HandshakeLogTest, OneLinePerNetworkForManyEnds)
{
    HandshakeLog log;
    HandshakeLog::Clock::time_point now = HandshakeLog::Clock::time_point() + 1000h;
    const QString net = QStringLiteral("192.0.2.0/24");
    const QString first = log.add(net, "192.0.2.7", "ACCESS_DENIED as alice", now);
    EXPECT_TRUE(first.contains("192.0.2.0/24")) << first.toStdString();
    EXPECT_TRUE(first.contains(": 1 ")) << first.toStdString();
    EXPECT_TRUE(first.contains("ACCESS_DENIED as alice")) << first.toStdString();

    int lines = 0;
    QString last;
    for (int i = 0; i < 2 * HandshakeLog::kEvery; ++i)
    {
        const QString line = log.add(net, "192.0.2.7", "REMOTE_HOST_CLOSED", now);
        if (!line.isEmpty())
        {
            ++lines;
            last = line;
        }
    }
    EXPECT_EQ(lines, 2);
    EXPECT_TRUE(last.contains(QStringLiteral(": %1 ").arg(HandshakeLog::kEvery))) << last.toStdString();

    // Another network is told at once; the first after a quiet interval too, with its count.
    EXPECT_FALSE(log.add("198.51.100.0/24", "198.51.100.1", "x", now).isEmpty());
    EXPECT_TRUE(log.add(net, "192.0.2.7", "x", now + 1s).isEmpty());
    const QString later = log.add(net, "192.0.2.7", "x", now + HandshakeLog::kInterval);
    EXPECT_TRUE(later.contains(": 2 ")) << later.toStdString();
}

// An attacker with endless networks gets at most kMaxLines lines per interval, and the ends of
// networks forgotten to make room are still counted in a later line.
TEST(HandshakeLogTest, FreshNetworksShareABudgetOfLines)
{
    HandshakeLog log;
    HandshakeLog::Clock::time_point now = HandshakeLog::Clock::time_point() + 1000h;
    int lines = 0;
    for (int i = 0; i < 3 * HandshakeLog::kMaxNetworks; ++i)
    {
        const QString network = QStringLiteral("2001:db8:%1::/64").arg(i, 0, 16);
        lines += log.add(network, network, "x", now).isEmpty() ? 0 : 1;
    }
    EXPECT_EQ(lines, HandshakeLog::kMaxLines);

    const QString next = log.add("192.0.2.0/24", "192.0.2.1", "x", now + HandshakeLog::kInterval);
    EXPECT_TRUE(next.contains("more from other networks")) << next.toStdString();
}

} // namespace
} // namespace base
