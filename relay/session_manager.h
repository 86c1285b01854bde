// The relay's listening side: accepts peer connections, reads and decrypts each hand-over,
// joins the two connections that carry the same key id and secret into a forwarding Session,
// removes sessions that stay idle, reports statistics and ends sessions on the router's request.
//
// Strangers can connect at will, so connections still waiting for their hand-over or their
// partner are capped: past the cap the oldest one without a valid hand-over is dropped, or the
// new one when every waiting connection has a valid hand-over. Exactly two distinct peers pair on
// a key: at most one connection waits per key id, and a hand-over that repeats the waiting one's
// ephemeral key or brings another secret is refused at once; a used key is gone from the pool.
// A failed accept is retried after a delay that grows from 100 ms to a few seconds.
//
// Created by the sessions worker on its own thread; everything here lives on that thread except
// the forwarded bytes, which run on the forwarding threads the manager starts with listening
// (see ForwardingThreads). The key pool is the only object another thread also touches.

#ifndef RELAY_SESSION_MANAGER_H
#define RELAY_SESSION_MANAGER_H

#include "base/net/tcp_acceptor.h"
#include "proto/relay.pb.h"
#include "proto/router_relay.pb.h"
#include "relay/pending_session.h"
#include "relay/session.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

class QTimer;

namespace relay {

class ForwardingThreads;
class KeyPool;

class SessionManager final : public QObject
{
    Q_OBJECT

public:
    SessionManager(const asio::ip::address& listen_address, uint16_t port,
                   std::chrono::minutes idle_timeout, bool statistics_enabled,
                   std::chrono::seconds statistics_interval, size_t max_pending,
                   QObject* parent = nullptr);
    ~SessionManager() final;

    // Binds and begins accepting. False (after an ERROR line naming the failed step) when the
    // port cannot be opened; the manager then stays passive and releases |shared_pool|.
    bool start(std::shared_ptr<KeyPool> shared_pool);

    // The port actually bound (useful with port 0); 0 when not listening.
    uint16_t localPort() const;
    qsizetype pendingCount() const { return pending_sessions_.size(); }
    // Pending connections with a valid hand-over, waiting for their partner.
    qsizetype waitingCount() const;
    qsizetype sessionCount() const { return active_sessions_.size(); }

    // The secret sealed in |message| under |session_key| and |iv|; empty (after an ERROR line)
    // when anything is missing or it does not open.
    static QByteArray decryptSecret(const proto::relay::PeerToRelay& message,
                                    const QByteArray& session_key, const QByteArray& iv);

    // Test seams. Call before start().
    void setPendingTimeoutForTesting(std::chrono::milliseconds timeout);
    void setIdleTimingForTesting(std::chrono::milliseconds check_interval,
                                 std::chrono::seconds idle_timeout);

public Q_SLOTS:
    void disconnectSession(quint64 session_id);

Q_SIGNALS:
    void sig_sessionStarted();
    void sig_sessionStatistics(const proto::router::RelayStat& relay_stat);
    void sig_sessionFinished();

private Q_SLOTS:
    void onPendingSessionReady(relay::PendingSession* session,
                               const proto::relay::PeerToRelay& message);
    void onPendingSessionFailed(relay::PendingSession* session);
    void onSessionFinished(relay::Session* session);

private:
    void doAccept();
    // A socket the accept loop brought; accepts again when done with it.
    void onAccept(asio::ip::tcp::socket socket);
    // False when the new connection must be refused.
    bool makeRoomForPending();
    void removePendingSession(PendingSession* session);
    void onIdleTimerTimeout();
    void onStatTimerTimeout();
    static QString remoteAddress(const asio::ip::tcp::socket& socket);


    asio::ip::tcp::acceptor acceptor_;
    base::AcceptLoop accept_loop_;
    // The port registered as one of the process's own listeners; 0 while not listening.
    uint16_t registered_port_ = 0;
    QList<PendingSession*> pending_sessions_;
    QList<Session*> active_sessions_;
    const asio::ip::address listen_address_;
    const uint16_t port_;
    std::chrono::seconds idle_timeout_;
    std::chrono::milliseconds idle_check_interval_{ 60000 };
    std::chrono::milliseconds pending_timeout_ = PendingSession::kTimeout;
    const size_t max_pending_;
    QTimer* idle_timer_;
    QTimer* stat_timer_;
    std::shared_ptr<KeyPool> key_pool_;
    // Made by start(); ended by the destructor after every session is gone.
    std::unique_ptr<ForwardingThreads> forwarding_threads_;
    Session::TimePoint start_time_;
    const bool statistics_enabled_;
    const std::chrono::seconds statistics_interval_;

    Q_DISABLE_COPY_MOVE(SessionManager)
};

} // namespace relay

#endif // RELAY_SESSION_MANAGER_H
