#include "host/host_storage.h"

#include "base/json_settings_format.h"
#include "base/logging.h"
#include "base/sys/ipc_socket.h"
#include "base/sys/store_file.h"
#include "base/sys/sys_root.h"
#include "base/xml_settings_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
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

// What can still be read of a store that does not parse: the host ID and key, whose loss costs
// the host its registration.
struct Salvage
{
    qulonglong host_id = 0;
    QByteArray host_key;
};

Salvage salvage(const QString& path)
{
    Salvage found;
    QByteArray content;
    if (base::sys::readStoreFile(path, &content) != base::sys::StoreRead::OK)
        return found;
    const QString text = QString::fromUtf8(content);

    static const QRegularExpression kId(QStringLiteral("\"host_id\"\\s*:\\s*\"?(\\d{1,20})"));
    if (const QRegularExpressionMatch match = kId.match(text); match.hasMatch())
        found.host_id = match.captured(1).toULongLong();

    static const QRegularExpression kKey(QStringLiteral("\"host_key\"\\s*:\\s*\"(?:_bytes:)?([A-Za-z0-9+/]+=*)\""));
    if (const QRegularExpressionMatch match = kKey.match(text); match.hasMatch())
    {
        const auto key = QByteArray::fromBase64Encoding(match.captured(1).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
        if (key)
            found.host_key = *key;
    }
    return found;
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
    const QFileInfo info(filePath());
    const bool existed = info.exists() || info.isSymLink();
    if (!existed)
    {
        QDir().mkpath(folderPath());
        createPrivateFile(filePath());
        created_ = true;
    }

    settings_ = std::make_unique<QSettings>(filePath(), base::JsonSettingsFormat::format());
    if (settings_->status() == QSettings::FormatError)
    {
        recoverDamagedStore(QStringLiteral("it is not a JSON object or too large"));
    }
    else if (existed)
    {
        // The service writes its store whole or not at all (see sync()): one that exists but
        // holds nothing, or an ID without the key that goes with it, was damaged, and taking it
        // for a new store would make the host ask its router for a new ID without a word.
        const QStringList keys = settings_->allKeys();
        if (keys.isEmpty())
            recoverDamagedStore(QStringLiteral("it holds nothing"));
        else if (settings_->value(kHostId).toULongLong() != 0 && settings_->value(kHostKey).toByteArray().isEmpty())
            recoverDamagedStore(QStringLiteral("it holds the host ID without the host key"));
    }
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

HostStorage::~HostStorage()
{
    settings_.reset();
    // The empty file made for the store's mode holds nothing yet when no save succeeded: left
    // there, the next start would find an empty store and take it for a damaged one.
    if (created_ && QFileInfo(filePath()).size() == 0)
        QFile::remove(filePath());
}

void HostStorage::recoverDamagedStore(const QString& reason)
{
    const Salvage found = salvage(filePath());
    settings_.reset();
    if (base::sys::keepDamagedFile(filePath(), reason).isEmpty())
    {
        // Left in place: nothing is written over it (the settings format refuses too).
        settings_ = std::make_unique<QSettings>(filePath(), base::JsonSettingsFormat::format());
        return;
    }

    createPrivateFile(filePath());
    created_ = true;
    settings_ = std::make_unique<QSettings>(filePath(), base::JsonSettingsFormat::format());
    if (!found.host_key.isEmpty())
    {
        // The key is what the router knows the host by; the ID comes back with it.
        if (found.host_id != 0)
            settings_->setValue(kHostId, found.host_id);
        settings_->setValue(kHostKey, found.host_key);
        LOG(ERROR) << "The host key (host ID" << found.host_id << ") was recovered from the damaged"
                   << filePath();
        sync();
    }
    else
    {
        LOG(ERROR) << "No host ID and key could be read from the damaged" << filePath()
                   << ": unless its copy is repaired, the host asks its router for a new ID";
    }
}

// static
bool HostStorage::hasDamagedCopy()
{
    return !QDir(folderPath())
                .entryList({ QFileInfo(filePath()).fileName() + QStringLiteral(".damaged-*") }, QDir::Files)
                .isEmpty();
}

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
    base::sys::StoreWriteOptions options;
    options.mode = 0644;
    if (!base::sys::writeStoreFile(uiChannelIdFilePath(), channel_id.toUtf8(), options))
        LOG(ERROR) << "Unable to write the channel id file:" << uiChannelIdFilePath();
}

bool HostStorage::sync()
{
    return base::JsonSettingsFormat::sync(*settings_);
}

} // namespace host
