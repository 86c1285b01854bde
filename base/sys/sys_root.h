// The root folder of the emulated backends. KELTO_SYS_ROOT chooses the emulated backends and
// holds everything they keep; tests point it at a temporary folder.

#ifndef BASE_SYS_SYS_ROOT_H
#define BASE_SYS_SYS_ROOT_H

#include <QString>

namespace base::sys {

// True when KELTO_SYS_ROOT is set (tests, CI): every facility then uses its emulated backend.
bool isEmulated();

// The emulated backends' root: KELTO_SYS_ROOT, or "/var/lib/kelto-sys" when it is not set.
QString sysRoot();

// |relative| below sysRoot().
QString sysRootPath(const QString& relative);

// The machine-wide folder of the host, router and relay state: "/var/lib/kelto", or the same path
// below sysRoot() when emulated, so the service and its parts agree on one folder.
QString machineDataPath();

} // namespace base::sys

#endif // BASE_SYS_SYS_ROOT_H
