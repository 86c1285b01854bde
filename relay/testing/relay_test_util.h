// Helpers for the relay's tests: a relay session manager on its own asio thread with a key pool,
// hand-over bytes for its keys, and a plain blocking loopback client with bounded waits.

#ifndef RELAY_TESTING_RELAY_TEST_UTIL_H
#define RELAY_TESTING_RELAY_TEST_UTIL_H

#include "base/net/tcp_test_util.h"
#include "proto/relay.pb.h"
#include "proto/router_common.pb.h"
#include "proto/router_relay.pb.h"
#include "relay/key_pool.h"
#include "relay/session_manager.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace relay::testing {

// The serialized secret of an offer, as the router makes it.
std::string makeSecret(const std::string& random_data, uint64_t host_id = 1234);

// The length prefix and the body that a peer writes for |key| and |secret|.
QByteArray handOver(const proto::router::RelayKey& key, const std::string& secret);
// A length prefix (big-endian) followed by |body|.
QByteArray withLength(const QByteArray& body);
QByteArray lengthPrefix(uint32_t length);

// A key made and added to |pool|, described as the router hands it to peers.
proto::router::RelayKey addKey(KeyPool* pool);

// A SessionManager on 127.0.0.1 and an ephemeral port, on its own asio thread.
class ManagerOnThread
{
public:
    struct Options
    {
        size_t max_pending = 100;
        std::chrono::milliseconds pending_timeout = std::chrono::seconds(10);
        bool statistics_enabled = false;
        std::chrono::seconds statistics_interval{ 1 };
        std::chrono::milliseconds idle_check_interval{ 60000 };
        std::chrono::seconds idle_timeout{ 300 };
    };

    ManagerOnThread();
    explicit ManagerOnThread(const Options& options);
    ~ManagerOnThread();

    bool isListening() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    KeyPool* pool() const { return pool_.get(); }

    int started() const { return started_; }
    int finished() const { return finished_; }
    QList<proto::router::RelayStat> statistics() const;
    qsizetype pendingCount();
    qsizetype sessionCount();
    qsizetype waitingCount();
    void disconnectSession(uint64_t session_id);

private:
    base::testing::WorkerThread thread_;
    std::shared_ptr<KeyPool> pool_;
    SessionManager* manager_ = nullptr;
    uint16_t port_ = 0;
    std::atomic<int> started_{ 0 };
    std::atomic<int> finished_{ 0 };
    mutable std::mutex mutex_;
    QList<proto::router::RelayStat> statistics_;
};

// A blocking IPv4 loopback client; every wait is bounded.
class RawClient
{
public:
    // Connects to 127.0.0.1, or to ::1 when |ipv6| is true.
    explicit RawClient(uint16_t port, bool ipv6 = false);
    ~RawClient();

    bool isConnected() const { return connected_; }
    bool send(const QByteArray& data);
    // Exactly |size| bytes, or fewer when the connection closed or the time-out passed.
    QByteArray read(size_t size, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True when the other side closes the connection within |timeout| (data before it is
    // dropped).
    bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True when the next read within |timeout| finds the orderly end of the stream: no more
    // bytes, no reset.
    bool readsEndOfStream(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Shuts the sending side only; reading goes on.
    void shutdownSend();
    void close();

private:
    int fd_ = -1;
    bool connected_ = false;
};

} // namespace relay::testing

#endif // RELAY_TESTING_RELAY_TEST_UTIL_H
