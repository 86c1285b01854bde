// The host server as one of the service's roles: made afresh at each start (a server that
// failed half-way is not kept), its listener retried once another program frees its port. The
// windows read its state as HostStatus (wireCode).

#ifndef ALL_IN_ONE_SERVICE_HOST_ROLE_H
#define ALL_IN_ONE_SERVICE_HOST_ROLE_H

#include "all_in_one/control/ui_control.h"
#include "all_in_one/service/role.h"

#include <functional>

class QObject;

namespace host {
class Server;
} // namespace host

namespace all_in_one {

class HostRole final : public Role
{
public:
    // |connect| wires a new server's signals before it starts; |parent| owns the server (what
    // is left of it goes with the parent).
    HostRole(QObject* parent, std::function<void(host::Server*)> connect);
    ~HostRole() final;

    static HostStatus wireCode(RoleState state);

    bool start(QString* error) final;
    bool stop() final;
    // A stop with nothing said: the service goes.
    void end();
    host::Server* server() const { return server_; }

    const char* name() const final { return "host"; }
    bool waitsForPort() const final { return isPortHeld(); }
    bool isPortHeld() const final;
    bool takePort() final;

    // Replaces the call of host::Server::start (a hook may throw, as a failing start would).
    void setStartForTesting(std::function<void(host::Server*)> hook) { start_ = std::move(hook); }

private:
    QObject* const parent_;
    const std::function<void(host::Server*)> connect_;
    std::function<void(host::Server*)> start_;
    host::Server* server_ = nullptr;
};

} // namespace all_in_one

#endif // ALL_IN_ONE_SERVICE_HOST_ROLE_H
