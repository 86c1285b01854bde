#include "host/safe_mode_service.h"

#include "base/logging.h"
#include "base/win/power_controller.h"
#include "base/win/safe_mode.h"
#include "host/host_storage.h"

#include <QMutex>

namespace host {

namespace {

struct NameHolder
{
    QMutex mutex;
    QString name;
};

NameHolder& nameHolder()
{
    static NameHolder holder;
    return holder;
}

} // namespace

void setRunningServiceName(const QString& name)
{
    NameHolder& holder = nameHolder();
    QMutexLocker lock(&holder.mutex);
    holder.name = name;
}

QString runningServiceName()
{
    NameHolder& holder = nameHolder();
    QMutexLocker lock(&holder.mutex);
    if (holder.name.isEmpty())
        return QLatin1String(kHostServiceName);
    return holder.name;
}

bool rebootToSafeMode()
{
    if (!base::setSafeModeService(runningServiceName(), true))
    {
        LOG(ERROR) << "Failed to add service to start in safe mode";
        return false;
    }

    LOG(INFO) << "Service added successfully to start in safe mode";
    {
        HostStorage storage;
        storage.setBootToSafeMode(true);
        storage.sync();
    }

    if (!base::setSafeMode(true))
    {
        LOG(ERROR) << "Failed to enable boot in Safe Mode";
        return false;
    }

    LOG(INFO) << "Safe Mode boot enabled successfully";
    if (!base::PowerController::reboot())
    {
        LOG(ERROR) << "Unable to reboot";
        return false;
    }
    return true;
}

} // namespace host
