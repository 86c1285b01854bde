#include "all_in_one/service/service_settings.h"

#include "base/logging.h"
#include "base/sys/store_file.h"
#include "base/sys/sys_root.h"

#include <QFile>
#include <QFileInfo>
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

    // A file of one short key: anything this large is not the service's.
    constexpr qint64 kMaxFileSize = 64 * 1024;
    QJsonObject object;
    if (QFileInfo(path).size() > kMaxFileSize ||
        base::sys::readJsonObjectFile(path, &object) != base::sys::StoreRead::OK)
    {
        LOG(ERROR) << "Settings file" << path << "is not a JSON object; using defaults";
        return;
    }
    admin_password_ = object.value(QLatin1String(kAdminPasswordKey)).toString();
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
