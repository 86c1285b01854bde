#include "base/win/safe_mode.h"

#include "base/logging.h"
#include "base/sys/boot_config.h"
#include "base/sys/process_info.h"
#include "base/sys/registry.h"
#include "base/win/registry_key.h"

#include <QProcess>

namespace base {

namespace {

constexpr int kToolTimeoutMs = 15000;

} // namespace

bool setSafeMode(bool enable)
{
    const QString tool = sys::BootConfig::toolPath();
    const QStringList args = enable
        ? QStringList{ QStringLiteral("bootcfg"), QStringLiteral("set"), QStringLiteral("safeboot"),
                       QStringLiteral("network") }
        : QStringList{ QStringLiteral("bootcfg"), QStringLiteral("deletevalue"), QStringLiteral("safeboot") };

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(tool, args);
    if (tool.isEmpty() || !process.waitForStarted(kToolTimeoutMs))
    {
        LOG(ERROR) << "CreateProcessW failed:" << tool;
        return false;
    }
    if (!process.waitForFinished(kToolTimeoutMs))
    {
        if (process.state() != QProcess::NotRunning)
            LOG(ERROR) << "Process did not complete its work within the specified time";
        else
            LOG(ERROR) << "An error occurred while waiting for the process to complete:" << process.error();
        // The process object ends a tool that is still running when it goes.
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit)
    {
        LOG(ERROR) << "GetExitCodeProcess failed";
        return false;
    }
    if (process.exitCode() != 0)
    {
        LOG(ERROR) << "Process ended with exit code:" << process.exitCode();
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
