// Runs the relay's session manager on a thread of its own, apart from the controller's thread
// that talks to the router. The manager is created on that thread when it starts and deleted
// there before it ends; its signals reach the controller queued, and the controller's disconnect
// requests reach the manager queued.
//
// The worker itself lives on the controller's thread. Its destructor waits for the thread to
// end, so every relayed connection is closed when it returns.

#ifndef RELAY_SESSIONS_WORKER_H
#define RELAY_SESSIONS_WORKER_H

#include "base/thread.h"
#include "proto/router_relay.pb.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

namespace relay {

class KeyPool;
class SessionManager;

class SessionsWorker final : public QObject
{
    Q_OBJECT

public:
    // |max_pending| caps the connections that wait for their hand-over or their partner.
    SessionsWorker(const QString& listen_interface, uint16_t peer_port,
                   std::chrono::minutes peer_idle_timeout, bool statistics_enabled,
                   std::chrono::seconds statistics_interval, std::shared_ptr<KeyPool> shared_pool,
                   size_t max_pending, QObject* parent = nullptr);
    ~SessionsWorker() final;

Q_SIGNALS:
    void sig_sessionStarted();
    void sig_sessionStatistics(const proto::router::RelayStat& relay_stat);
    void sig_sessionFinished();
    void sig_disconnectSession(quint64 session_id);
    // The outcome of opening the peer port, once per start. |port| is the port bound.
    void sig_listening(quint16 port);
    void sig_listenFailed();

public Q_SLOTS:
    void start();

private Q_SLOTS:
    void onBeforeThreadRunning();
    void onAfterThreadRunning();

private:
    const QString listen_interface_;
    const uint16_t peer_port_;
    const std::chrono::minutes peer_idle_timeout_;
    const bool statistics_enabled_;
    const std::chrono::seconds statistics_interval_;
    const size_t max_pending_;
    std::shared_ptr<KeyPool> key_pool_;
    base::Thread thread_;
    std::unique_ptr<SessionManager> session_manager_;

    Q_DISABLE_COPY_MOVE(SessionsWorker)
};

} // namespace relay

#endif // RELAY_SESSIONS_WORKER_H
