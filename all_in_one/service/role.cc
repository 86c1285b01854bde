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
    CHECK(isAllowedTransition(state_, state));
    state_ = state;
}

} // namespace all_in_one
