#include "all_in_one/service/service_settings.h"

#include "base/logging.h"
#include "base/sys/state_file.h"
#include "base/sys/sys_root.h"

#include <QFile>
#include <QJsonObject>

namespace all_in_one {

const char ServiceSettings::kFileName[] = "service.json";
const char ServiceSettings::kAdminPasswordKey[] = "default_admin_password";
const char ServiceSettings::kDefaultAdminPassword[] = KELTO_DEFAULT_ADMIN_PASSWORD;

ServiceSettings::ServiceSettings()
{
    const QString path = filePath();
    if (!QFile::exists(path))
        return;

    constexpr QFile::Permissions kPrivate = QFile::ReadOwner | QFile::WriteOwner;
    const QFile::Permissions permissions = QFile::permissions(path);
    if (permissions & ~(kPrivate | QFile::ReadUser | QFile::WriteUser))
    {
        LOG(WARNING) << "Settings file" << path << "was readable by others; restricting it to root";
        if (!QFile::setPermissions(path, kPrivate))
            LOG(ERROR) << "Unable to restrict the settings file" << path;
    }

    const QJsonDocument document = base::sys::readJsonFile(path, 64 * 1024);
    if (!document.isObject())
    {
        LOG(ERROR) << "Settings file" << path << "is not a JSON object; using defaults";
        return;
    }
    admin_password_ = document.object().value(QLatin1String(kAdminPasswordKey)).toString();
}

// static
QString ServiceSettings::filePath()
{
    return base::sys::machineDataPath() + QLatin1Char('/') + QLatin1String(kFileName);
}

QString ServiceSettings::defaultAdminPassword() const
{
    if (admin_password_.isEmpty())
        return QLatin1String(kDefaultAdminPassword);
    return admin_password_;
}

bool ServiceSettings::hasDefaultAdminPassword() const
{
    return defaultAdminPassword() == QLatin1String(kDefaultAdminPassword);
}

} // namespace all_in_one
