// Collectors of system information that read the registry: the installed applications (the
// uninstall entries; on Linux the registry shows one per installed Debian package) and the
// licence records that installed software keeps there. Both only append to the message they
// are given and never fail as a whole. Callable from any thread.

#ifndef BASE_WIN_INSTALLED_APPLICATIONS_H
#define BASE_WIN_INSTALLED_APPLICATIONS_H

#include "proto/system_info.pb.h"

#include <cstdint>

namespace base {

void collectInstalledApplications(proto::system_info::Applications* applications);

class LicenseCollector
{
public:
    // |view| is 0 (native view) or the 32-bit view bit; it is ORed into every open.
    static void addMicrosoftLicenses(proto::system_info::Licenses* message, uint32_t view);
    static void addVisualStudioLicenses(proto::system_info::Licenses* message, uint32_t view);
    static void addVmwareLicenses(proto::system_info::Licenses* message, uint32_t view);
};

} // namespace base

#endif // BASE_WIN_INSTALLED_APPLICATIONS_H
