#include "host/safe_mode_boot.h"

#include "base/logging.h"
#include "base/win/safe_mode.h"
#include "host/host_storage.h"

namespace host {

bool leaveSafeModeBoot(const QString& service_name)
{
    {
        HostStorage storage;
        if (!storage.isBootToSafeMode())
            return true;
        storage.setBootToSafeMode(false);
        storage.sync();
    }

    bool succeeded = true;
    if (base::setSafeMode(false))
    {
        LOG(INFO) << "Safe mode is disabled";
    }
    else
    {
        LOG(ERROR) << "Failed to turn off boot in safe mode";
        succeeded = false;
    }

    if (base::setSafeModeService(service_name, false))
    {
        LOG(INFO) << "Service removed from safe mode loading";
    }
    else
    {
        LOG(ERROR) << "Failed to remove service from boot in Safe Mode";
        succeeded = false;
    }
    return succeeded;
}

} // namespace host
