#include "base/win/safe_mode.h"

#include "base/logging.h"
#include "base/sys/boot_config.h"
#include "base/sys/process_info.h"
#include "base/sys/registry.h"
#include "base/win/registry_key.h"

namespace base {

bool setSafeMode(bool enable)
{
    // The change is made here rather than by a child process: the service runs as root, and a
    // tool looked up through the environment or the search path could be anyone's program.
    const QStringList command = enable
        ? QStringList{ QStringLiteral("set"), QStringLiteral("safeboot"), QStringLiteral("network") }
        : QStringList{ QStringLiteral("deletevalue"), QStringLiteral("safeboot") };

    const sys::BootConfig::Result result = sys::BootConfig::runTool(command);
    if (result != sys::BootConfig::DONE)
    {
        LOG(ERROR) << "Boot record cannot be written:" << sys::BootConfig::recordPath();
        return false;
    }
    return true;
}

bool setSafeModeService(const QString& service_name, bool enable)
{
    const QString key_path = QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Network\\") + service_name;

    if (enable)
    {
        RegistryKey key;
        uint32_t error = key.create(sys::REGISTRY_ROOT_LOCAL_MACHINE, key_path,
                                    sys::REGISTRY_ACCESS_READ | sys::REGISTRY_ACCESS_WRITE);
        if (error != 0)
        {
            LOG(ERROR) << "create failed:" << systemErrorString(error);
            return false;
        }
        error = key.writeValue(QString(), QStringLiteral("Service"));
        if (error != 0)
        {
            LOG(ERROR) << "writeValue failed:" << systemErrorString(error);
            return false;
        }
        return true;
    }

    const uint32_t error = RegistryKey::deleteTree(sys::REGISTRY_ROOT_LOCAL_MACHINE, key_path, 0);
    if (error != 0 && error != sys::ERROR_CODE_FILE_NOT_FOUND)
    {
        LOG(ERROR) << "RegDeleteTreeW failed:" << systemErrorString(error);
        return false;
    }
    return true;
}

} // namespace base
