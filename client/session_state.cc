#include "client/session_state.h"

namespace client {

SessionState::SessionState(const Config& config)
    : config_(config)
{
    // Nothing else.
}

SessionState::~SessionState() = default;

QVersionNumber SessionState::routerVersion() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return router_version_;
}

void SessionState::setRouterVersion(const QVersionNumber& version)
{
    std::lock_guard<std::mutex> lock(lock_);
    router_version_ = version;
}

QVersionNumber SessionState::hostVersion() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return host_version_;
}

void SessionState::setHostVersion(const QVersionNumber& version)
{
    std::lock_guard<std::mutex> lock(lock_);
    host_version_ = version;
}

bool SessionState::isAutoReconnect() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return auto_reconnect_;
}

void SessionState::setAutoReconnect(bool enable)
{
    std::lock_guard<std::mutex> lock(lock_);
    auto_reconnect_ = enable;
}

bool SessionState::isReconnecting() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return reconnecting_;
}

void SessionState::setReconnecting(bool enable)
{
    std::lock_guard<std::mutex> lock(lock_);
    reconnecting_ = enable;
}

SessionState::HostStage SessionState::endedAt() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return ended_at_;
}

void SessionState::setEndedAt(HostStage stage)
{
    std::lock_guard<std::mutex> lock(lock_);
    ended_at_ = stage;
}

} // namespace client
