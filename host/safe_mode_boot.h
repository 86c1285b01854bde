// The end of a reboot into safe mode, at the next start of the service that asked for it: the
// mark the reboot left in the host storage is cleared first (so that a failing step below is
// not retried at every start), then the boot record's safe-mode element and the service's
// entry in the list of services started in safe mode. Used by every service that runs the
// host server, under its own service name.
//
// Threading: the service's thread, at its start.

#ifndef HOST_SAFE_MODE_BOOT_H
#define HOST_SAFE_MODE_BOOT_H

#include <QString>

namespace host {

// Does nothing and returns true unless the host storage holds the mark. Logs each step; false
// when a step failed (the steps after it are still taken).
bool leaveSafeModeBoot(const QString& service_name);

} // namespace host

#endif // HOST_SAFE_MODE_BOOT_H
