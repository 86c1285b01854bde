// The service process's side of the service registry: the control dispatcher, the control
// handler registration and status reports. A process started by the registry as service
// |name| (the emulated backend's KELTO_SVC_* environment, or systemd's notify socket with
// KELTO_SVC_NAME) runs runServiceDispatcher() on a thread of its own; it calls the service main
// on a new thread and then delivers controls to the registered handler, one at a time, on the
// dispatcher's thread: requests from the control socket (emulated), or SIGTERM as STOP and the
// differences between logind's session lists, compared every 2 s, as session changes (systemd).
// Any other process gets SERVICE_ERROR_FAILED_CONTROLLER_CONNECT (1063) at once.

#ifndef BASE_SYS_SERVICE_DISPATCHER_H
#define BASE_SYS_SERVICE_DISPATCHER_H

#include "base/sys/service_manager.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace base::sys {

// |args| holds the service name first, then the start arguments.
using ServiceMainFunction = std::function<void(const QStringList& args)>;
// Returns a Windows-style result: 0, or 120 for a control it does not handle.
using ServiceControlHandler =
    std::function<uint32_t(uint32_t control, uint32_t event_type, uint32_t session_id)>;

// Blocks until the service has reported SERVICE_STATE_STOPPED, or until the service main has
// returned without registering a handler. Returns 0 then; 1063 when this process was not
// started as service |name|; another error when the dispatcher cannot be set up.
uint32_t runServiceDispatcher(const QString& name, ServiceMainFunction service_main);

// Registers the handler of the running dispatcher. False when no dispatcher runs |name|.
bool registerServiceControlHandler(const QString& name, ServiceControlHandler handler);

// Reports the service's status to the registry. False when no handler is registered or the
// report cannot be delivered.
bool setServiceStatus(const ServiceStatus& status);

// The datagram text sent to systemd's notify socket for a status; empty when nothing is sent.
QByteArray systemdNotifyText(const ServiceStatus& status);

} // namespace base::sys

#endif // BASE_SYS_SERVICE_DISPATCHER_H
