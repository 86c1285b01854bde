#include "host/tools/client_session_tools.h"

#include "host/tools/client_session_port_forwarding.h"
#include "host/tools/client_session_shell.h"

namespace host {

void registerShellAndPortForwardingSessions()
{
    ClientSession::setCreator(proto::peer::SESSION_TYPE_SHELL, [](base::TcpChannel* channel) -> ClientSession* {
        return new ClientSessionShell(channel);
    });
    ClientSession::setCreator(proto::peer::SESSION_TYPE_PORT_FORWARDING,
                              [](base::TcpChannel* channel) -> ClientSession* {
                                  return new ClientSessionPortForwarding(channel);
                              });
}

} // namespace host
