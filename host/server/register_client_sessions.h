// The session types the host serves. registerClientSessions() makes each type's class its
// session (ClientSessionDesktop for desktop manage and view, ClientSessionFileTransfer,
// ClientSessionSystemInfo, ClientSessionTextChat, ClientSessionPortForwarding and
// ClientSessionShell) and tells user sessions how to join a desktop client session to their
// desktop. The host service calls it once at start, before serving; a new session type is
// registered in register_client_sessions.cc.

#ifndef HOST_SERVER_REGISTER_CLIENT_SESSIONS_H
#define HOST_SERVER_REGISTER_CLIENT_SESSIONS_H

namespace host {

void registerClientSessions();

} // namespace host

#endif // HOST_SERVER_REGISTER_CLIENT_SESSIONS_H
