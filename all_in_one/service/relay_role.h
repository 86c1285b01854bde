// The relay controller as one of the service's roles. Its start returns before its listener is
// up: the role is STARTING until the relay says whether it listens (RUNNING) or cannot (FAILED,
// the controller kept until the port is retried); a controller that does not start is FAILED
// with nothing kept. The relay's state never travels to the windows.

#ifndef ALL_IN_ONE_SERVICE_RELAY_ROLE_H
#define ALL_IN_ONE_SERVICE_RELAY_ROLE_H

#include "all_in_one/service/role.h"

#include <functional>

class QObject;

namespace relay {
class Controller;
} // namespace relay

namespace all_in_one {

class RelayRole final : public Role
{
public:
    // |parent| owns the controller (what is left of it goes with the parent); |on_listen| runs
    // each time the relay has said whether it listens (|failed| when it cannot).
    RelayRole(QObject* parent, std::function<void(bool failed)> on_listen);
    ~RelayRole() final;

    bool start(QString* error) final;
    bool stop() final;
    relay::Controller* controller() const { return controller_; }

    const char* name() const final { return "relay"; }
    bool waitsForPort() const final { return controller_ && state() == RoleState::FAILED; }
    bool isPortHeld() const final;
    bool takePort() final;

private:
    QObject* const parent_;
    const std::function<void(bool)> on_listen_;
    relay::Controller* controller_ = nullptr;
};

} // namespace all_in_one

#endif // ALL_IN_ONE_SERVICE_RELAY_ROLE_H
