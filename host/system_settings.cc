#include "host/system_settings.h"

#include "base/crypto/password_hash.h"
#include "base/crypto/random.h"
#include "base/logging.h"
#include "base/peer/user_list.h"
#include "base/sys/process_info.h"
#include "base/sys/store_file.h"
#include "host/settings_tree.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

namespace host {

namespace {

QString& testFolder()
{
    static QString folder;
    return folder;
}

QStringList keyPath(const char* dotted)
{
    return QString::fromLatin1(dotted).split(QLatin1Char('.'));
}

QByteArray fromBase64Lenient(const QString& text)
{
    // Stray characters are skipped rather than failing the whole value.
    return QByteArray::fromBase64(text.toLatin1());
}

} // namespace

const char SystemSettings::kFileName[] = "kelto_all_in_one_settings.json";
const char SystemSettings::kRouterDefaultsFileName[] = "kelto_router_defaults.json";
const char SystemSettings::kDefaultUpdateServer[] = "https://update.kelto.org";

SystemSettings::SystemSettings()
    : SystemSettings(defaultFilePath())
{
}

SystemSettings::SystemSettings(const QString& file_path)
    : file_path_(file_path)
{
    load();
}

// static
QString SystemSettings::defaultFolder()
{
    if (!testFolder().isEmpty())
        return testFolder();
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(base::sys::executablePath()).absolutePath();
}

// static
void SystemSettings::setDefaultFolderForTesting(const QString& folder)
{
    testFolder() = folder;
}

// static
QString SystemSettings::defaultFilePath()
{
    return defaultFolder() + QLatin1Char('/') + QLatin1String(kFileName);
}

bool SystemSettings::load()
{
    QJsonObject root;
    QString error;
    switch (base::sys::readJsonObjectFile(file_path_, &root, &error))
    {
        case base::sys::StoreRead::ABSENT:
            LOG(INFO) << "SystemSettings::load file not found:" << file_path_;
            root_ = QJsonObject();
            break;
        case base::sys::StoreRead::OK:
            root_ = root;
            LOG(INFO) << "SystemSettings::load loaded from:" << file_path_ << " HostEnabled=" << isHostEnabled();
            break;
        case base::sys::StoreRead::FAILED:
        {
            // The read logged the file and the cause; this is the line the host's own log
            // readers know. The previous document stays: a half-written file from another
            // process must not replace the configuration in force.
            const QFileInfo info(file_path_);
            if (info.isFile() && info.isReadable() && info.size() <= base::sys::kMaxStoreFileSize)
                LOG(ERROR) << "SystemSettings::load failed to parse JSON";
            else
                LOG(ERROR) << "SystemSettings::load failed to open:" << file_path_;
            load_error_ = error;
            return false;
        }
    }
    read_ = true;
    load_error_.clear();
    applyRouterDefaults();
    return true;
}

void SystemSettings::applyRouterDefaults()
{
    if (root_.value(QStringLiteral("general")).toObject().contains(QStringLiteral("router")))
        return;

    QFile file(QFileInfo(file_path_).absolutePath() + QLatin1Char('/') +
               QLatin1String(kRouterDefaultsFileName));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;

    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
    {
        LOG(INFO) << "SystemSettings::applyRouterDefaults invalid JSON";
        return;
    }

    const QJsonObject router =
        document.object().value(QStringLiteral("general")).toObject().value(QStringLiteral("router")).toObject();
    const QJsonValue address = router.value(QStringLiteral("address"));
    if (!address.isString() || address.toString().isEmpty())
    {
        LOG(INFO) << "SystemSettings::applyRouterDefaults defaults carry no address";
        return;
    }

    setValue({ QStringLiteral("general"), QStringLiteral("router") }, router);
    LOG(INFO) << "SystemSettings::applyRouterDefaults using packaged router" << routerAddress()
              << ":" << routerPort();
}

bool SystemSettings::save() const
{
    if (!read_ && QFileInfo(file_path_).size() > 0)
    {
        // Writing now would put a document without the file's accounts and keys in its place
        // (an empty file holds none to lose).
        LOG(ERROR) << "SystemSettings::save skipped, the file was never read:" << file_path_;
        return false;
    }
    if (!writeFile(file_path_, root_))
        return false;
    LOG(INFO) << "SystemSettings::save saved to:" << file_path_ << " HostEnabled=" << isHostEnabled();
    return true;
}

// static
bool SystemSettings::mayWrite(const QString& file_path, QString* reason)
{
    // Decided by the effective user, as the write itself would be.
    const QFileInfo info(file_path);
    const bool exists = info.exists() || info.isSymLink();
    const QString target = exists ? file_path : info.absolutePath();
    const int mode = exists ? W_OK : (W_OK | X_OK);
    if (::faccessat(AT_FDCWD, QFile::encodeName(target).constData(), mode, AT_EACCESS) == 0)
        return true;
    if (reason)
    {
        *reason = exists ? QStringLiteral("the file is not writable by this user")
                         : QStringLiteral("its folder is not writable by this user");
    }
    return false;
}

// static
bool SystemSettings::writeFile(const QString& file_path, const QJsonObject& root)
{
    QString reason;
    if (!mayWrite(file_path, &reason))
    {
        LOG(ERROR) << qPrintable(QStringLiteral("SystemSettings::save skipped, %1:").arg(reason)) << file_path;
        return false;
    }

    // The accounts are never readable by other users, not even in the temporary file; the file
    // keeps the group of the one it replaces, so the other administrators may still edit it.
    base::sys::StoreWriteOptions options;
    options.mode = 0660;
    options.keep_group = true;
    return base::sys::writeStoreFile(file_path, QJsonDocument(root).toJson(QJsonDocument::Indented), options);
}

QJsonValue SystemSettings::valueAt(const QStringList& path) const
{
    return settings_tree::valueAt(root_, path);
}

bool SystemSettings::readBool(const QStringList& path, bool default_value) const
{
    return settings_tree::boolAt(root_, path, default_value);
}

int32_t SystemSettings::readInt(const QStringList& path, int32_t default_value) const
{
    return settings_tree::intAt(root_, path, default_value);
}

int32_t SystemSettings::readInt(const QString& path, int32_t default_value) const
{
    return readInt(path.split(QLatin1Char('.')), default_value);
}

void SystemSettings::writeValue(const QString& path, const QJsonValue& value)
{
    setValue(path.split(QLatin1Char('.')), value);
}

QString SystemSettings::readString(const QStringList& path, const QString& default_value) const
{
    return settings_tree::stringAt(root_, path, default_value);
}

QByteArray SystemSettings::readBase64(const QStringList& path) const
{
    return fromBase64Lenient(readString(path, QString()));
}

void SystemSettings::setValue(const QStringList& path, const QJsonValue& value)
{
    settings_tree::setAt(root_, path, value);
}

uint16_t SystemSettings::tcpPort() const
{
    return static_cast<uint16_t>(readInt(keyPath("host.tcp_port"), kDefaultTcpPort));
}

void SystemSettings::setTcpPort(uint16_t port)
{
    setValue(keyPath("host.tcp_port"), static_cast<int>(port));
}

bool SystemSettings::isHostEnabled() const
{
    return readBool(keyPath("host.enabled"), true);
}

void SystemSettings::setHostEnabled(bool enabled)
{
    LOG(INFO) << "SystemSettings::setHostEnabled called with:" << enabled;
    setValue(keyPath("host.enabled"), enabled);
}

int32_t SystemSettings::passwordMode() const
{
    return readInt(keyPath("host.password_mode"), 0);
}

void SystemSettings::setPasswordMode(int32_t mode)
{
    setValue(keyPath("host.password_mode"), mode);
}

std::unique_ptr<base::UserList> SystemSettings::userList() const
{
    std::unique_ptr<base::UserList> list = base::UserList::createEmpty();

    const QJsonArray users = valueAt(keyPath("host.users")).toArray();
    for (const QJsonValue& element : users)
    {
        const QJsonObject object = element.toObject();
        auto readUint = [&object](const char* name) -> uint32_t {
            const QJsonValue value = object.value(QLatin1String(name));
            if (!value.isDouble())
                return 0;
            const double number = value.toDouble();
            if (std::trunc(number) != number || number < std::numeric_limits<int32_t>::min() ||
                number > std::numeric_limits<uint32_t>::max())
            {
                return 0;
            }
            return static_cast<uint32_t>(static_cast<int64_t>(number));
        };

        base::User user;
        user.name = object.value(QStringLiteral("name")).toString();
        user.group = object.value(QStringLiteral("group")).toString();
        user.salt = fromBase64Lenient(object.value(QStringLiteral("salt")).toString());
        user.verifier = fromBase64Lenient(object.value(QStringLiteral("verifier")).toString());
        // Sessions are taken as stored: an account may be denied the shell even with desktop
        // manage. Older files got the shell bit once, when they were migrated.
        user.sessions = readUint("sessions");
        user.flags = readUint("flags");
        list->add(user);
    }

    QByteArray seed_key = readBase64(keyPath("host.seed_key"));
    if (seed_key.isEmpty())
        seed_key = base::Random::byteArray(kSeedKeySize);
    list->setSeedKey(seed_key);
    return list;
}

void SystemSettings::setUserList(const base::UserList& user_list)
{
    QJsonArray users;
    for (const base::User& user : user_list.list())
    {
        QJsonObject object;
        object[QStringLiteral("name")] = user.name;
        object[QStringLiteral("group")] = user.group;
        object[QStringLiteral("salt")] = QString::fromLatin1(user.salt.toBase64());
        object[QStringLiteral("verifier")] = QString::fromLatin1(user.verifier.toBase64());
        object[QStringLiteral("sessions")] = static_cast<qint64>(user.sessions);
        object[QStringLiteral("flags")] = static_cast<qint64>(user.flags);
        users.append(object);
    }
    setValue(keyPath("host.users"), users);

    QByteArray seed_key = user_list.seedKey();
    if (seed_key.isEmpty())
        seed_key = base::Random::byteArray(kSeedKeySize);
    setValue(keyPath("host.seed_key"), QString::fromLatin1(seed_key.toBase64()));
}

bool SystemSettings::ensureSeedKey()
{
    if (!readBase64(keyPath("host.seed_key")).isEmpty())
        return false;
    setValue(keyPath("host.seed_key"),
             QString::fromLatin1(base::Random::byteArray(kSeedKeySize).toBase64()));
    return true;
}

base::ScreenCapturer::Type SystemSettings::preferredVideoCapturer() const
{
    return static_cast<base::ScreenCapturer::Type>(
        readInt(keyPath("host.security.preferred_video_capturer"), 0));
}

void SystemSettings::setPreferredVideoCapturer(base::ScreenCapturer::Type type)
{
    setValue(keyPath("host.security.preferred_video_capturer"), static_cast<int>(type));
}

bool SystemSettings::isPasswordProtectionEnabled() const
{
    return readBool(keyPath("host.security.password_protection.enabled"), false);
}

void SystemSettings::setPasswordProtectionEnabled(bool enabled)
{
    setValue(keyPath("host.security.password_protection.enabled"), enabled);
}

QByteArray SystemSettings::passwordHash() const
{
    return readBase64(keyPath("host.security.password_protection.hash"));
}

void SystemSettings::setPasswordHash(const QByteArray& hash)
{
    setValue(keyPath("host.security.password_protection.hash"), QString::fromLatin1(hash.toBase64()));
}

QByteArray SystemSettings::passwordSalt() const
{
    return readBase64(keyPath("host.security.password_protection.salt"));
}

void SystemSettings::setPasswordSalt(const QByteArray& salt)
{
    setValue(keyPath("host.security.password_protection.salt"), QString::fromLatin1(salt.toBase64()));
}

bool SystemSettings::isOneTimePasswordEnabled() const
{
    return readBool(keyPath("host.security.one_time_password.enabled"), true);
}

void SystemSettings::setOneTimePasswordEnabled(bool enabled)
{
    setValue(keyPath("host.security.one_time_password.enabled"), enabled);
}

std::chrono::milliseconds SystemSettings::oneTimePasswordExpire() const
{
    const int32_t value = readInt(keyPath("host.security.one_time_password.expire_ms"), 300000);
    return std::chrono::milliseconds(std::clamp<int64_t>(value, 0, 86400000));
}

void SystemSettings::setOneTimePasswordExpire(std::chrono::milliseconds expire)
{
    setValue(keyPath("host.security.one_time_password.expire_ms"),
             static_cast<int32_t>(static_cast<uint32_t>(expire.count())));
}

int32_t SystemSettings::oneTimePasswordLength() const
{
    return std::clamp(readInt(keyPath("host.security.one_time_password.length"), 8), 6, 16);
}

void SystemSettings::setOneTimePasswordLength(int32_t length)
{
    setValue(keyPath("host.security.one_time_password.length"), length);
}

uint32_t SystemSettings::oneTimePasswordCharacters() const
{
    const uint32_t value =
        static_cast<uint32_t>(readInt(keyPath("host.security.one_time_password.characters"), 7));
    return (value & 7u) ? value : 7u;
}

void SystemSettings::setOneTimePasswordCharacters(uint32_t characters)
{
    setValue(keyPath("host.security.one_time_password.characters"), static_cast<qint64>(characters));
}

bool SystemSettings::isConnectConfirmationEnabled() const
{
    return readBool(keyPath("host.security.connect_confirmation.enabled"), false);
}

void SystemSettings::setConnectConfirmationEnabled(bool enabled)
{
    setValue(keyPath("host.security.connect_confirmation.enabled"), enabled);
}

int32_t SystemSettings::connectConfirmationNoUserAction() const
{
    return readInt(keyPath("host.security.connect_confirmation.no_user_action"), 0);
}

void SystemSettings::setConnectConfirmationNoUserAction(int32_t action)
{
    setValue(keyPath("host.security.connect_confirmation.no_user_action"), action);
}

std::chrono::milliseconds SystemSettings::autoConfirmationInterval() const
{
    const int32_t value =
        readInt(keyPath("host.security.connect_confirmation.auto_confirmation_interval_ms"), 0);
    return std::chrono::milliseconds(std::clamp<int64_t>(value, 0, 60000));
}

void SystemSettings::setAutoConfirmationInterval(std::chrono::milliseconds interval)
{
    setValue(keyPath("host.security.connect_confirmation.auto_confirmation_interval_ms"),
             static_cast<int32_t>(static_cast<uint32_t>(interval.count())));
}

bool SystemSettings::isShutdownDisabled() const
{
    return readBool(keyPath("host.advanced.disable_shutdown"), false);
}

void SystemSettings::setShutdownDisabled(bool disabled)
{
    setValue(keyPath("host.advanced.disable_shutdown"), disabled);
}

bool SystemSettings::isRouterEnabled() const
{
    return readBool(keyPath("general.router.enabled"), false);
}

void SystemSettings::setRouterEnabled(bool enabled)
{
    setValue(keyPath("general.router.enabled"), enabled);
}

QString SystemSettings::routerAddress() const
{
    return readString(keyPath("general.router.address"), QString());
}

void SystemSettings::setRouterAddress(const QString& address)
{
    setValue(keyPath("general.router.address"), address);
}

uint16_t SystemSettings::routerPort() const
{
    return static_cast<uint16_t>(readInt(keyPath("general.router.port"), kDefaultRouterPort));
}

void SystemSettings::setRouterPort(uint16_t port)
{
    setValue(keyPath("general.router.port"), static_cast<int>(port));
}

QByteArray SystemSettings::routerPublicKey() const
{
    const QString text = readString(keyPath("general.router.host_console_auth.public_key"), QString());
    if (settings_tree::isHexKeyText(text))
        return QByteArray::fromHex(text.toLatin1());
    return fromBase64Lenient(text);
}

void SystemSettings::setRouterPublicKey(const QByteArray& key)
{
    setValue(keyPath("general.router.host_console_auth.public_key"), QString::fromLatin1(key.toBase64()));
}

QString SystemSettings::updateServer() const
{
    return readString(keyPath("general.update.update_server"), QLatin1String(kDefaultUpdateServer));
}

void SystemSettings::setUpdateServer(const QString& server)
{
    setValue(keyPath("general.update.update_server"), server);
}

bool SystemSettings::isAutoUpdateEnabled() const
{
    return readBool(keyPath("general.update.auto_update"), true);
}

void SystemSettings::setAutoUpdateEnabled(bool enabled)
{
    setValue(keyPath("general.update.auto_update"), enabled);
}

int32_t SystemSettings::updateCheckFrequency() const
{
    return readInt(keyPath("general.update.check_frequency_days"), 7);
}

void SystemSettings::setUpdateCheckFrequency(int32_t days)
{
    setValue(keyPath("general.update.check_frequency_days"), days);
}

QByteArray SystemSettings::updatePublisherKey() const
{
    return readString(keyPath("general.update.publisher_key"), QString()).toUtf8();
}

void SystemSettings::setUpdatePublisherKey(const QByteArray& key_pem)
{
    setValue(keyPath("general.update.publisher_key"), QString::fromUtf8(key_pem));
}

// static
bool SystemSettings::checkPassword(const QString& password)
{
    if (password.isEmpty())
        return false;

    const SystemSettings settings;
    const QByteArray salt = settings.passwordSalt();
    const QByteArray hash = settings.passwordHash();
    if (salt.isEmpty() || hash.isEmpty())
        return false;

    return base::PasswordHash::hash(base::PasswordHash::SCRYPT, password, salt) == hash;
}

} // namespace host
