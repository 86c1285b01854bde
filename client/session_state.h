// The state that one client session shares between its window (GUI thread), its client
// (session thread) and the windows opened from that session: the connection's configuration,
// fixed at construction and read without a lock, and the versions and reconnect flags, each
// read or written under the mutex. Held through std::shared_ptr.

#ifndef CLIENT_SESSION_STATE_H
#define CLIENT_SESSION_STATE_H

#include "client/config.h"

#include <QVersionNumber>

#include <mutex>

namespace client {

class SessionState
{
public:
    explicit SessionState(const Config& config);
    ~SessionState();

    const Config& config() const { return config_; }

    QVersionNumber routerVersion() const;
    void setRouterVersion(const QVersionNumber& version);

    QVersionNumber hostVersion() const;
    void setHostVersion(const QVersionNumber& version);

    // When set, a lost host connection is re-established automatically.
    bool isAutoReconnect() const;
    void setAutoReconnect(bool enable);

    // True from the start of an automatic reconnection until it succeeds or is given up.
    bool isReconnecting() const;
    void setReconnecting(bool enable);

    // How far a connection to the host had come: the client records it just before it reports
    // that the connection ended, and the window words the ending by it.
    enum class HostStage
    {
        CONNECTING,     // Before the key exchange ended.
        AUTHENTICATED,  // Logged in, but the host had sent nothing of the session yet.
        AUTHENTICATED_WITHOUT_USER,  // The same, at a host that said nobody is logged on there.
        SERVING         // The host had begun the session.
    };
    HostStage endedAt() const;
    void setEndedAt(HostStage stage);

private:
    const Config config_;

    mutable std::mutex lock_;
    QVersionNumber router_version_;
    QVersionNumber host_version_;
    bool auto_reconnect_ = false;
    bool reconnecting_ = false;
    HostStage ended_at_ = HostStage::CONNECTING;

    Q_DISABLE_COPY_MOVE(SessionState)
};

} // namespace client

#endif // CLIENT_SESSION_STATE_H
