// The relay inside the service: reads and checks the relay settings, runs the sessions worker
// that accepts and pairs peers, and keeps an anonymous link to the router as a RELAY peer. Over
// that link it keeps the router supplied with one-time keys (the configured maximum peer count
// minus the running sessions), forwards statistics, carries out disconnect requests, expires keys
// that the router handed out but no pair used, and reconnects with growing delays for as long as
// it exists.
//
// Keys are published only while the relay accepts peers: when the peer port cannot be opened the
// controller logs an ERROR, drops the router link and supplies nothing.
//
// A handed-out key that no pair uses comes back (expires and is replaced) after kKeyExpiry. When
// the router has handed out every key of this relay, nobody else can be offered the relay until
// one comes back, so then each handed-out key comes back once it has waited kDrainedKeyExpiry,
// time enough for the peers of a real offer to arrive. The keys issued plus the running sessions
// stay at the maximum peer count either way.
//
// Threading: lives on the thread that creates it (the service's main thread); the sessions
// worker runs on its own thread and meets the controller through queued signals and the key
// pool.

#ifndef RELAY_CONTROLLER_H
#define RELAY_CONTROLLER_H

#include "base/net/tcp_channel.h"
#include "base/serializer.h"
#include "proto/router_relay.pb.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

class QTimer;

namespace relay {

class KeyFactory;
class SessionsWorker;

class Controller final : public QObject
{
    Q_OBJECT

public:
    // Reads the relay settings file.
    explicit Controller(QObject* parent = nullptr);
    ~Controller() final;

    // False (after one "Validation failed" line) when a setting is unusable; nothing has been
    // started then. True once the worker runs and the first router connection is under way.
    bool start();

    void connectToRouter();
    void sendKeyPool(uint32_t count);

    // The wait before reconnect attempt |retry_count| + 1: 2, 5, 10 s, then 30 s for ever.
    static std::chrono::seconds reconnectDelay(int32_t retry_count);

    // Replaces the 30 s between the router's key-use notice and the key's expiry; for tests.
    void setKeyExpiryForTesting(std::chrono::milliseconds delay) { key_expiry_ = delay; }
    void setDrainedKeyExpiryForTesting(std::chrono::milliseconds delay)
    {
        drained_key_expiry_ = delay;
    }
    int32_t sessionCount() const { return session_count_; }

    static constexpr std::chrono::milliseconds kKeyExpiry{ 30000 };
    static constexpr std::chrono::milliseconds kDrainedKeyExpiry{ 10000 };

Q_SIGNALS:
    // The relay accepts peers at |port| (it is the configured port unless that was 0).
    void sig_listening(quint16 port);
    // The relay cannot accept peers at its port; it supplies no keys to the router.
    void sig_listenFailed();

private Q_SLOTS:
    void onPoolKeyExpired(uint32_t key_id);
    void onTcpReady();
    void onTcpErrorOccurred(base::TcpChannel::ErrorCode error_code);
    void onTcpMessageReceived(uint8_t channel_id, const QByteArray& buffer);
    void onSessionStarted();
    void onSessionStatistics(const proto::router::RelayStat& relay_stat);
    void onSessionFinished();
    void onListening(quint16 port);
    void onListenFailed();

private:
    // Why relay.json could not be loaded ("" when it was or is absent): the relay does not start.
    QString settings_error_;
    enum class ListenState { UNKNOWN, LISTENING, FAILED };

    bool isRouterReady() const;
    // Lets go of the router channel without a failure of its own.
    void releaseRouterChannel();
    // With every key handed out, expires those that have waited kDrainedKeyExpiry and comes
    // back for the others when they have.
    void reclaimIfDrained();

    QString router_address_;
    uint16_t router_port_ = 0;
    QByteArray router_public_key_;
    QString listen_interface_;
    QString peer_address_;
    uint16_t peer_port_ = 0;
    std::chrono::minutes peer_idle_timeout_{ 0 };
    uint32_t max_peer_count_ = 0;
    bool statistics_enabled_ = false;
    std::chrono::seconds statistics_interval_{ 0 };
    QPointer<QTimer> reconnect_timer_;
    base::TcpChannel* tcp_channel_ = nullptr;
    KeyFactory* key_factory_;
    SessionsWorker* sessions_worker_ = nullptr;
    proto::router::RouterToRelay incoming_message_;
    base::Serializer serializer_;
    proto::router::RelayToRouter outgoing_message_;
    int32_t session_count_ = 0;
    int32_t retry_count_ = 0;
    ListenState listen_state_ = ListenState::UNKNOWN;
    std::chrono::milliseconds key_expiry_ = kKeyExpiry;
    std::chrono::milliseconds drained_key_expiry_ = kDrainedKeyExpiry;
    // Keys the router has handed out that were still in the pool when last looked at, and when
    // each was handed out.
    QHash<uint32_t, std::chrono::steady_clock::time_point> handed_out_;
    // Handed-out keys that were out when the pool ran dry: they come back after
    // drained_key_expiry_.
    QSet<uint32_t> reclaiming_;
    QTimer* reclaim_timer_;

    Q_DISABLE_COPY_MOVE(Controller)
};

} // namespace relay

#endif // RELAY_CONTROLLER_H
