#include "client/router_settings.h"

#include "base/json_settings_format.h"
#include "base/logging.h"
#include "client/user_data_protection.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace client {

namespace {

QString& packagedDefaultsFolder()
{
    static QString folder;
    return folder;
}

// The packaged router of the installation over |config|; nothing when there is none, or when it
// names no address (the host's reader takes it under the same rule).
void applyPackagedDefaults(RouterConfig* config)
{
    const QString folder =
        packagedDefaultsFolder().isEmpty() ? QCoreApplication::applicationDirPath() : packagedDefaultsFolder();
    QFile file(folder + QStringLiteral("/kelto_router_defaults.json"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject router = QJsonDocument::fromJson(file.readAll())
                                   .object()
                                   .value(QStringLiteral("general"))
                                   .toObject()
                                   .value(QStringLiteral("router"))
                                   .toObject();
    const QString address = router.value(QStringLiteral("address")).toString();
    if (address.isEmpty())
        return;
    config->address = address;
    const int port = router.value(QStringLiteral("port")).toInt(0);
    if (port > 0 && port <= 0xFFFF)
        config->port = static_cast<uint16_t>(port);
    const QJsonObject auth = router.value(QStringLiteral("client_auth")).toObject();
    const QString username = auth.value(QStringLiteral("username")).toString();
    if (!username.isEmpty())
        config->username = username;
}

} // namespace

RouterSettings::RouterSettings()
    : settings_(base::JsonSettingsFormat::format(), QSettings::UserScope,
                QStringLiteral("kelto"), QStringLiteral("router_config"))
{
    // Nothing else.
}

RouterSettings::~RouterSettings() = default;

RouterConfig RouterSettings::routerConfig() const
{
    RouterConfig config;

    const QString address = settings_.value(QStringLiteral("address")).toString();
    if (!address.isEmpty())
        config.address = address;
    else
        applyPackagedDefaults(&config);

    const uint port = settings_.value(QStringLiteral("port")).toUInt();
    if (port != 0 && port <= 0xFFFF)
        config.port = static_cast<uint16_t>(port);

    const QString username = settings_.value(QStringLiteral("username")).toString();
    if (!username.isEmpty())
        config.username = username;

    const QByteArray stored = settings_.value(QStringLiteral("password")).toString().toUtf8();
    if (!stored.isEmpty())
    {
        const std::optional<QByteArray> unprotected = unprotectForCurrentUser(stored);
        // Not in the protected form: a plain password written earlier.
        const QString password =
            unprotected ? QString::fromUtf8(*unprotected) : QString::fromUtf8(stored);
        if (!password.isEmpty())
            config.password = password;
    }

    return config;
}

void RouterSettings::setRouterConfig(const RouterConfig& config)
{
    if (config.address.isEmpty() || config.port == 0 || config.username.isEmpty() ||
        config.password.isEmpty())
    {
        LOG(ERROR) << "Invalid router config";
        return;
    }

    const QByteArray protected_password = protectForCurrentUser(config.password.toUtf8());
    if (protected_password.isEmpty())
    {
        // Never fall back to storing the secret in clear.
        LOG(ERROR) << "Unable to protect the router password; the router config is not saved";
        return;
    }

    settings_.setValue(QStringLiteral("address"), config.address);
    settings_.setValue(QStringLiteral("port"), config.port);
    settings_.setValue(QStringLiteral("username"), config.username);
    settings_.setValue(QStringLiteral("password"), QString::fromLatin1(protected_password));
}

QString RouterSettings::fileName() const
{
    return settings_.fileName();
}

void RouterSettings::sync()
{
    settings_.sync();
}

// static
void RouterSettings::setPackagedDefaultsFolderForTesting(const QString& folder)
{
    packagedDefaultsFolder() = folder;
}

} // namespace client
