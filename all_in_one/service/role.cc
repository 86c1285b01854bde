#include "all_in_one/service/role.h"

#include "base/logging.h"

#include <QHostAddress>
#include <QTcpServer>

namespace all_in_one {

// static
bool Role::isPortFree(const QString& listen_interface, uint16_t port)
{
    QHostAddress address(QHostAddress::Any);
    if (!listen_interface.isEmpty() && !address.setAddress(listen_interface))
        return false;
    QTcpServer probe;
    return probe.listen(address, port);
}

void Role::moveTo(RoleState state)
{
    if (state == state_)
        return;
    // A move the table does not list is a fault of the service's own code, not of a peer: say so
    // and follow it, rather than end the service that serves every session of the machine.
    if (!isAllowedTransition(state_, state))
    {
        LOG(ERROR) << "Role state moves outside its transitions: from" << static_cast<int>(state_)
                   << "to" << static_cast<int>(state);
    }
    state_ = state;
}

} // namespace all_in_one
