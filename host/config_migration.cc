#include "host/config_migration.h"

#include "base/logging.h"
#include "base/peer/user_list.h"
#include "host/host_storage.h"
#include "host/system_settings.h"
#include "proto/peer.pb.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <functional>
#include <vector>

namespace host {

namespace {

// Every value of the old files is a JSON string; anything else reads as empty text.
QString textOf(const QJsonObject& object, const QString& key)
{
    return object.value(key).toString();
}

bool flagOf(const QString& text)
{
    return text == QLatin1String("true");
}

template <class T>
T numberOf(const QString& text);

template <>
int32_t numberOf<int32_t>(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}

template <>
uint32_t numberOf<uint32_t>(const QString& text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    return ok ? value : 0;
}

template <>
uint16_t numberOf<uint16_t>(const QString& text)
{
    bool ok = false;
    const ushort value = text.toUShort(&ok);
    return ok ? value : 0;
}

template <>
int64_t numberOf<int64_t>(const QString& text)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    return ok ? value : 0;
}

QByteArray bytesOf(const QString& text)
{
    // Characters that are not hexadecimal digits are skipped.
    return QByteArray::fromHex(text.toLatin1());
}

// Reads and parses |path|; false (after the error line) when it cannot be opened or parsed.
bool readDocument(const QString& path, QJsonDocument* document)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        LOG(ERROR) << "Unable to open file" << path << ":" << file.errorString();
        return false;
    }
    const QByteArray data = file.readAll();
    file.close();

    QJsonParseError error;
    *document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
    {
        LOG(ERROR) << "JSON parse error at" << error.offset << ":" << error.errorString();
        return false;
    }
    return true;
}

void migrateFile(const QString& path, const std::function<bool(const QJsonDocument&)>& migrate)
{
    if (!QFileInfo::exists(path))
        return;

    LOG(INFO) << "Start migration for" << path;
    QJsonDocument document;
    if (!readDocument(path, &document))
        return;
    if (!migrate(document))
        return;
    retireOldFile(path);
}

} // namespace

QString oldConfigFilePath()
{
    return HostStorage::folderPath() + QStringLiteral("/host.json");
}

QString oldKeyFilePath()
{
    return HostStorage::folderPath() + QStringLiteral("/host_key.json");
}

QString oldIpcFilePath()
{
    return HostStorage::folderPath() + QStringLiteral("/host_ipc.json");
}

bool isMigrationNeeded()
{
    const bool config = QFileInfo::exists(oldConfigFilePath());
    LOG(INFO) << (config ? "Old configuration file exists:" : "Old configuration file does NOT exist:")
              << oldConfigFilePath();
    const bool key = QFileInfo::exists(oldKeyFilePath());
    LOG(INFO) << (key ? "Old key file exists:" : "Old key file does NOT exist:") << oldKeyFilePath();
    const bool ipc = QFileInfo::exists(oldIpcFilePath());
    LOG(INFO) << (ipc ? "Old IPC file exists:" : "Old IPC file does NOT exist:") << oldIpcFilePath();
    return config || key || ipc;
}

bool retireOldFile(const QString& path)
{
    const QString backup = path + QStringLiteral(".bak");
    if (QFile::rename(path, backup))
    {
        LOG(INFO) << "File" << path << "is renamed to" << backup;
        return true;
    }
    LOG(ERROR) << "Unable to rename file from" << path << "to" << backup;

    // A file left under its old name would be migrated again at every start, each time over
    // whatever the settings hold by then.
    for (int i = 1; i <= 100; ++i)
    {
        const QString name = backup + QLatin1Char('.') + QString::number(i);
        if (QFileInfo::exists(name))
            continue;
        if (QFile::rename(path, name))
        {
            LOG(INFO) << "File" << path << "is renamed to" << name;
            return true;
        }
        break;
    }

    if (QFile::remove(path))
    {
        LOG(INFO) << "Migrated file removed:" << path;
        return true;
    }
    LOG(ERROR) << "Unable to remove migrated file:" << path;
    return false;
}

void migrateOldConfiguration()
{
    LOG(INFO) << "Start migration";

    migrateFile(oldConfigFilePath(), &migrateSettings);
    migrateFile(oldKeyFilePath(), [](const QJsonDocument& document) {
        migrateHostKey(document);
        return true;
    });

    if (QFileInfo::exists(oldIpcFilePath()))
    {
        LOG(INFO) << "Start migration for" << oldIpcFilePath();
        retireOldFile(oldIpcFilePath());
    }

    LOG(INFO) << "Migration is DONE";
}

bool migrateSettings(const QJsonDocument& document)
{
    SystemSettings settings;

    LOG(INFO) << "====== Migrate settings ======";
    const QJsonObject root = document.object();
    if (root.isEmpty())
    {
        LOG(INFO) << "Root object is empty";
        return true;
    }

    struct Entry
    {
        const char* name;
        std::function<void(const QString&)> apply;
    };
    const Entry entries[] = {
        { "ApplicationShutdownDisabled", [&](const QString& t) {
              LOG(INFO) << "ApplicationShutdownDisabled:" << flagOf(t);
              settings.setShutdownDisabled(flagOf(t)); } },
        { "AutoConnConfirmInterval", [&](const QString& t) {
              LOG(INFO) << "AutoConnConfirmInterval:" << numberOf<int64_t>(t);
              settings.setAutoConfirmationInterval(std::chrono::milliseconds(numberOf<int64_t>(t))); } },
        { "AutoUpdateEnabled", [&](const QString& t) {
              LOG(INFO) << "AutoUpdateEnabled:" << flagOf(t);
              settings.setAutoUpdateEnabled(flagOf(t)); } },
        { "ConnConfirm", [&](const QString& t) {
              LOG(INFO) << "ConnConfirm:" << flagOf(t);
              settings.setConnectConfirmationEnabled(flagOf(t)); } },
        { "ConnConfirmNoUserAction", [&](const QString& t) {
              LOG(INFO) << "ConnConfirmNoUserAction:" << numberOf<int32_t>(t);
              settings.setConnectConfirmationNoUserAction(numberOf<int32_t>(t)); } },
        { "OneTimePassword", [&](const QString& t) {
              LOG(INFO) << "OneTimePassword:" << flagOf(t);
              settings.setOneTimePasswordEnabled(flagOf(t)); } },
        { "OneTimePasswordCharacters", [&](const QString& t) {
              LOG(INFO) << "OneTimePasswordCharacters:" << numberOf<uint32_t>(t);
              settings.setOneTimePasswordCharacters(numberOf<uint32_t>(t)); } },
        { "OneTimePasswordExpire", [&](const QString& t) {
              LOG(INFO) << "OneTimePasswordExpire:" << numberOf<int64_t>(t);
              settings.setOneTimePasswordExpire(std::chrono::milliseconds(numberOf<int64_t>(t))); } },
        { "OneTimePasswordLength", [&](const QString& t) {
              LOG(INFO) << "OneTimePasswordLength:" << numberOf<int32_t>(t);
              settings.setOneTimePasswordLength(numberOf<int32_t>(t)); } },
        { "RouterAddress", [&](const QString& t) {
              LOG(INFO) << "RouterAddress:" << t;
              settings.setRouterAddress(t); } },
        { "RouterEnabled", [&](const QString& t) {
              LOG(INFO) << "RouterEnabled:" << flagOf(t);
              settings.setRouterEnabled(flagOf(t)); } },
        { "RouterPort", [&](const QString& t) {
              LOG(INFO) << "RouterPort:" << numberOf<uint16_t>(t);
              settings.setRouterPort(numberOf<uint16_t>(t)); } },
        { "RouterPublicKey", [&](const QString& t) {
              LOG(INFO) << "RouterPublicKey:" << bytesOf(t).size();
              settings.setRouterPublicKey(bytesOf(t)); } },
        { "TcpPort", [&](const QString& t) {
              LOG(INFO) << "TcpPort:" << numberOf<uint16_t>(t);
              settings.setTcpPort(numberOf<uint16_t>(t)); } },
        { "UpdateCheckFrequency", [&](const QString& t) {
              LOG(INFO) << "UpdateCheckFrequency:" << numberOf<int32_t>(t);
              settings.setUpdateCheckFrequency(numberOf<int32_t>(t)); } },
        { "UpdateServer", [&](const QString& t) {
              LOG(INFO) << "UpdateServer:" << t;
              settings.setUpdateServer(t); } },
    };
    for (const Entry& entry : entries)
    {
        const QString key = QLatin1String(entry.name);
        if (root.contains(key))
            entry.apply(textOf(root, key));
    }

    LOG(INFO) << "====== Migrate user list ======";
    std::unique_ptr<base::UserList> user_list = base::UserList::createEmpty();
    if (root.contains(QStringLiteral("SeedKey")))
    {
        const QByteArray seed_key = bytesOf(textOf(root, QStringLiteral("SeedKey")));
        LOG(INFO) << "SeedKey:" << seed_key.size();
        user_list->setSeedKey(seed_key);
    }

    const QJsonObject users = root.value(QStringLiteral("Users")).toObject();
    if (!users.isEmpty())
    {
        const int32_t count = numberOf<int32_t>(textOf(users, QStringLiteral("size")));
        LOG(INFO) << "User count:" << count;

        // The stated count comes from the file: walk the entries that are actually there
        // (numbered 1..count, in order) instead of trusting it for the loop bound.
        std::vector<int32_t> numbers;
        for (auto it = users.constBegin(); it != users.constEnd(); ++it)
        {
            bool ok = false;
            const int32_t number = it.key().toInt(&ok);
            if (ok && number >= 1 && number <= count && it.key() == QString::number(number))
                numbers.push_back(number);
        }
        std::sort(numbers.begin(), numbers.end());

        for (const int32_t i : numbers)
        {
            const QJsonObject object = users.value(QString::number(i)).toObject();
            LOG(INFO) << "=== USER#" << i << "===";

            base::User user;
            if (object.contains(QStringLiteral("Flags")))
            {
                user.flags = static_cast<uint32_t>(numberOf<int32_t>(textOf(object, QStringLiteral("Flags"))));
                LOG(INFO) << "Flags:" << user.flags;
            }
            if (object.contains(QStringLiteral("Group")))
            {
                user.group = textOf(object, QStringLiteral("Group"));
                LOG(INFO) << "Group:" << user.group;
            }
            if (object.contains(QStringLiteral("Name")))
            {
                user.name = textOf(object, QStringLiteral("Name"));
                LOG(INFO) << "Name:" << user.name;
            }
            if (object.contains(QStringLiteral("Salt")))
            {
                user.salt = bytesOf(textOf(object, QStringLiteral("Salt")));
                LOG(INFO) << "Salt:" << user.salt.size();
            }
            if (object.contains(QStringLiteral("Sessions")))
            {
                user.sessions =
                    static_cast<uint32_t>(numberOf<int32_t>(textOf(object, QStringLiteral("Sessions"))));
                LOG(INFO) << "Sessions:" << user.sessions;
            }
            if (object.contains(QStringLiteral("Verifier")))
            {
                user.verifier = bytesOf(textOf(object, QStringLiteral("Verifier")));
                LOG(INFO) << "Verifier:" << user.verifier.size();
            }

            if (user.name.isEmpty() || user.salt.isEmpty() || user.group.isEmpty() ||
                user.verifier.isEmpty())
            {
                LOG(ERROR) << "Invalid user" << i;
                continue;
            }

            // Old installations let desktop manage imply the shell; the right is written out
            // once here, and from now on it can be withdrawn on its own.
            if (user.sessions & proto::peer::SESSION_TYPE_DESKTOP_MANAGE)
                user.sessions |= proto::peer::SESSION_TYPE_SHELL;

            LOG(INFO) << "Add user" << i << ":" << user.name;
            user_list->add(user);
        }
    }

    settings.setUserList(*user_list);
    return settings.save();
}

void migrateHostKey(const QJsonDocument& document)
{
    LOG(INFO) << "====== Migrate host key ======";
    const QJsonObject root = document.object();
    if (root.isEmpty())
    {
        LOG(INFO) << "Root object is empty";
        return;
    }

    if (!root.contains(QStringLiteral("console")))
        return;

    const QByteArray key = bytesOf(textOf(root, QStringLiteral("console")));
    LOG(INFO) << "console:" << key.size();
    HostStorage storage;
    storage.setHostKey(key);
    storage.sync();
}

} // namespace host
