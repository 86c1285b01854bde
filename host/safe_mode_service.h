// The name of the service that runs the host server in this process, for the reboot into safe
// mode: the service registers itself for the safe-mode start and removes that same entry at
// its next start, so both must use the name of the service actually running ("kelto-service"
// for the all-in-one service, "kelto-host-service" for the host-only one).
//
// Threading: any thread.

#ifndef HOST_SAFE_MODE_SERVICE_H
#define HOST_SAFE_MODE_SERVICE_H

#include <QString>

namespace host {

// The host-only service's name, which the running service's name defaults to.
inline constexpr char kHostServiceName[] = "kelto-host-service";

// Called by the running service at start; an empty name restores the default.
void setRunningServiceName(const QString& name);
// The name given last, else "kelto-host-service".
QString runningServiceName();

// The safe-mode reboot of a desktop session: registers the running service for the safe-mode
// start, marks the host storage so that the service turns safe mode off at its next start,
// turns safe mode on and reboots. Logs each step; false when a step failed.
bool rebootToSafeMode();

} // namespace host

#endif // HOST_SAFE_MODE_SERVICE_H
