// The router server as one of the service's roles. A start that fails keeps why (a damaged
// settings file or database) and whether it failed at its listener; the windows read its state
// as RouterServerState (wireCode), which numbers failure apart from the host.

#ifndef ALL_IN_ONE_SERVICE_ROUTER_ROLE_H
#define ALL_IN_ONE_SERVICE_ROUTER_ROLE_H

#include "all_in_one/control/ui_control.h"
#include "all_in_one/service/role.h"

#include <functional>

class QObject;

namespace router {
class Server;
} // namespace router

namespace all_in_one {

class RouterRole final : public Role
{
public:
    // |parent| owns the server (what is left of it goes with the parent); |restart| starts the
    // role again as the service does, telling the windows, once its port is free.
    RouterRole(QObject* parent, std::function<void()> restart);
    ~RouterRole() final;

    static RouterServerState wireCode(RoleState state);

    bool start(QString* error) final;
    // Says when there is nothing to stop.
    bool stop() final;
    router::Server* server() const { return server_; }
    // Why the last start failed, when the router said; empty otherwise.
    const QString& startError() const { return start_error_; }

    const char* name() const final { return "router"; }
    bool waitsForPort() const final { return state() == RoleState::FAILED && listen_failed_; }
    bool isPortHeld() const final;
    bool takePort() final;

private:
    QObject* const parent_;
    const std::function<void()> restart_;
    router::Server* server_ = nullptr;
    QString start_error_;
    // The last start failed at its listener.
    bool listen_failed_ = false;
};

} // namespace all_in_one

#endif // ALL_IN_ONE_SERVICE_ROUTER_ROLE_H
