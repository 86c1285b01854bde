// The safe-mode switches the host uses as a pair before a reboot into safe mode: the boot
// record's "safeboot" element, and the service's entry in the list of services started in
// safe mode with networking. Both run in the service and change their records in-process.

#ifndef BASE_WIN_SAFE_MODE_H
#define BASE_WIN_SAFE_MODE_H

#include <QString>

namespace base {

bool setSafeMode(bool enable);
bool setSafeModeService(const QString& service_name, bool enable);

} // namespace base

#endif // BASE_WIN_SAFE_MODE_H
