// Makes the shell and port-forwarding sessions known to ClientSession::create(). Called at
// start-up with the other session types, before any connection is served.

#ifndef HOST_TOOLS_CLIENT_SESSION_TOOLS_H
#define HOST_TOOLS_CLIENT_SESSION_TOOLS_H

namespace host {

void registerShellAndPortForwardingSessions();

} // namespace host

#endif // HOST_TOOLS_CLIENT_SESSION_TOOLS_H
