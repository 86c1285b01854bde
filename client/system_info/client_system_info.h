// The session client of a system-information session of its own: sends each request of the
// window to the host and hands each reply back. Holds no state of its own. Session thread; the
// window reaches it through queued connections.

#ifndef CLIENT_SYSTEM_INFO_CLIENT_SYSTEM_INFO_H
#define CLIENT_SYSTEM_INFO_CLIENT_SYSTEM_INFO_H

#include "client/client.h"
#include "proto/system_info.pb.h"

namespace client {

class ClientSystemInfo final : public Client
{
    Q_OBJECT

public:
    explicit ClientSystemInfo(QObject* parent = nullptr);
    ~ClientSystemInfo() final;

public Q_SLOTS:
    void onSystemInfoRequest(const proto::system_info::SystemInfoRequest& request);

Q_SIGNALS:
    void sig_systemInfo(const proto::system_info::SystemInfo& system_info);

protected:
    void onSessionStarted() final;
    void onSessionMessageReceived(const QByteArray& buffer) final;
    void onSessionMessageWritten(size_t pending) final;

private:
    Q_DISABLE_COPY_MOVE(ClientSystemInfo)
};

} // namespace client

#endif // CLIENT_SYSTEM_INFO_CLIENT_SYSTEM_INFO_H
