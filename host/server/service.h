// The body of the host-only service "kelto-host-service": it migrates the configuration of
// earlier installations, undoes a pending safe-mode boot, runs one host server and forwards the
// service manager's session and power events to it.
//
// Threading: the service framework calls every operation on the main thread, which runs the
// asio event dispatcher; the server lives there too.

#ifndef HOST_SERVER_SERVICE_H
#define HOST_SERVER_SERVICE_H

#include "base/win/service.h"
#include "host/safe_mode_service.h"

#include <QPointer>

namespace host {

class Server;

class Service final : public base::Service
{
    Q_OBJECT

public:
    Service();
    ~Service() final;

    static constexpr const char* kServiceName = kHostServiceName;

    // "PBT_APMSUSPEND" ... "PBT_POWERSETTINGCHANGE"; "UNKNOWN" for any other event.
    static const char* powerEventName(uint32_t event);

    // Log a session or power event of the service manager and hand it to |server|; with no
    // server the event is logged as lost. The all-in-one service forwards its events the same.
    static void forwardSessionEvent(Server* server, base::SessionStatus status,
                                    base::SessionId session_id);
    static void forwardPowerEvent(Server* server, uint32_t event);

protected:
    void onStart() final;
    void onStop() final;
    void onSessionEvent(base::SessionStatus status, base::SessionId session_id) final;
    void onPowerEvent(uint32_t event) final;

private:
    QPointer<Server> server_;
};

} // namespace host

#endif // HOST_SERVER_SERVICE_H
