#include "host/host_storage.h"

#include "base/json_settings_format.h"
#include "base/logging.h"
#include "base/sys/ipc_socket.h"
#include "base/sys/sys_root.h"
#include "base/xml_settings_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>


namespace host {

namespace {

const QString kHostId = QStringLiteral("host_id");
const QString kHostKey = QStringLiteral("host_key");
const QString kLastUpdateCheck = QStringLiteral("last_update_check");
const QString kBootToSafeMode = QStringLiteral("boot_to_safe_mode");
const QString kUiChannelId = QStringLiteral("ui_channel_id");

// Creates an empty store readable by its owner only, so that QSettings, which keeps the mode
// of the file it replaces, never writes the host key into a file others can read.
void createPrivateFile(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

// static
QString HostStorage::folderPath()
{
    return base::sys::machineDataPath();
}

// static
QString HostStorage::filePath()
{
    return folderPath() + QStringLiteral("/host_storage.json");
}

// static
QString HostStorage::legacyFilePath()
{
    return folderPath() + QStringLiteral("/host_storage.conf");
}

// static
QString HostStorage::uiChannelIdFilePath()
{
    // Beside the service's sockets: the store's own folder also keeps the router's and relay's
    // keys and is closed to other users.
    return base::sys::ipcDirectory() + QStringLiteral("/ui_channel_id");
}

HostStorage::HostStorage()
{
    if (!QFileInfo(filePath()).exists())
    {
        QDir().mkpath(folderPath());
        createPrivateFile(filePath());
    }

    settings_ = std::make_unique<QSettings>(filePath(), base::JsonSettingsFormat::format());
    if (!settings_->allKeys().isEmpty())
        return;

    QSettings legacy(legacyFilePath(), base::XmlSettingsFormat::format());
    const QStringList keys = legacy.allKeys();
    if (keys.isEmpty())
        return;

    for (const QString& key : keys)
        settings_->setValue(key, legacy.value(key));
    settings_->sync();
    LOG(INFO) << "Migrated HostStorage settings from legacy format to " << settings_->fileName();
}

HostStorage::~HostStorage() = default;

base::HostId HostStorage::hostId() const
{
    return settings_->value(kHostId).toULongLong();
}

void HostStorage::setHostId(base::HostId host_id)
{
    settings_->setValue(kHostId, static_cast<qulonglong>(host_id));
}

QByteArray HostStorage::hostKey() const
{
    return settings_->value(kHostKey).toByteArray();
}

void HostStorage::setHostKey(const QByteArray& key)
{
    settings_->setValue(kHostKey, key);
}

int64_t HostStorage::lastUpdateCheck() const
{
    return settings_->value(kLastUpdateCheck).toLongLong();
}

void HostStorage::setLastUpdateCheck(int64_t timestamp)
{
    settings_->setValue(kLastUpdateCheck, static_cast<qlonglong>(timestamp));
}

bool HostStorage::isBootToSafeMode() const
{
    return settings_->value(kBootToSafeMode, false).toBool();
}

void HostStorage::setBootToSafeMode(bool enable)
{
    settings_->setValue(kBootToSafeMode, enable);
}

QString HostStorage::uiChannelId() const
{
    const QString channel_id = settings_->value(kUiChannelId).toString();
    if (!channel_id.isEmpty())
        return channel_id;

    // Processes of ordinary users cannot read the store; the mirror is public.
    QFile file(uiChannelIdFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.read(1024)).trimmed();
}

void HostStorage::setUiChannelId(const QString& channel_id)
{
    settings_->setValue(kUiChannelId, channel_id);

    if (!base::sys::prepareIpcDirectory(base::sys::ipcDirectory()))
        LOG(ERROR) << "Unable to prepare the folder of the channel id file:" << base::sys::ipcDirectory();
    QSaveFile file(uiChannelIdFilePath());
    if (!file.open(QIODevice::WriteOnly))
    {
        LOG(ERROR) << "Unable to write the channel id file:" << uiChannelIdFilePath();
        return;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    file.write(channel_id.toUtf8());
    if (!file.commit())
        LOG(ERROR) << "Unable to write the channel id file:" << uiChannelIdFilePath();
}

void HostStorage::sync()
{
    settings_->sync();
}

} // namespace host
