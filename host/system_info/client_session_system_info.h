// The system-information session: answers each request of the client with one reply from the
// system-information collector, in order, keeping no state between requests. Lives on its
// session's thread; collecting blocks that thread until the reply is ready.

#ifndef HOST_SYSTEM_INFO_CLIENT_SESSION_SYSTEM_INFO_H
#define HOST_SYSTEM_INFO_CLIENT_SESSION_SYSTEM_INFO_H

#include "host/client_session.h"

namespace host {

class ClientSessionSystemInfo final : public ClientSession
{
    Q_OBJECT

public:
    explicit ClientSessionSystemInfo(base::TcpChannel* channel);
    ~ClientSessionSystemInfo() final;

protected:
    void onStarted() final;
    void onReceived(const QByteArray& buffer) final;

private:
    Q_DISABLE_COPY_MOVE(ClientSessionSystemInfo)
};

// Makes ClientSessionSystemInfo the session of the system-information session type. Call at
// start-up, before any connection is served.
void registerSystemInfoClientSessions();

} // namespace host

#endif // HOST_SYSTEM_INFO_CLIENT_SESSION_SYSTEM_INFO_H
