#include "all_in_one/service/router_provisioning.h"

#include "all_in_one/service/service_settings.h"
#include "base/crypto/key_pair.h"
#include "base/crypto/random.h"
#include "base/logging.h"
#include "base/peer/user.h"
#include "host/system_settings.h"
#include "relay/settings.h"
#include "router/database_sqlite.h"
#include "router/settings.h"

#include <QFileInfo>

#include <memory>

namespace all_in_one {

// static
void RouterProvisioning::prepareRouter()
{
    LOG(INFO) << "Initializing router configuration...";
    router::Settings settings;
    LOG(INFO) << "Router settings file path:" << settings.filePath();

    if (!settings.loadError().isEmpty())
    {
        // A new key pair over it would lock out every host and relay that knows the old key.
        LOG(ERROR) << "The router settings file" << settings.filePath() << "cannot be used ("
                   << settings.loadError() << "); the router does not start until it is repaired or removed";
    }
    else if (!settings.privateKey().isEmpty() && !settings.publicKey().isEmpty())
    {
        LOG(INFO) << "Router keys already exist in settings";
    }
    else
    {
        LOG(INFO) << "Router keys missing, generating new X25519 key pair...";
        const base::KeyPair key_pair = base::KeyPair::create(base::KeyPair::Type::X25519);
        if (!key_pair.isValid())
        {
            LOG(ERROR) << "Failed to generate X25519 key pair";
            return;
        }
        const QByteArray private_key = key_pair.privateKey();
        const QByteArray public_key = key_pair.publicKey();
        if (private_key.isEmpty() || public_key.isEmpty())
        {
            LOG(ERROR) << "Empty keys generated";
            return;
        }
        LOG(INFO) << "X25519 key pair generated successfully";
        const QByteArray seed_key = base::Random::byteArray(kSeedKeySize);
        if (seed_key.isEmpty())
        {
            LOG(ERROR) << "Failed to generate seed key";
            return;
        }

        // A file that exists keeps what its administrator wrote (port, interface, white lists):
        // only the key fields are replaced.
        if (!QFileInfo::exists(settings.filePath()))
            settings.reset();
        settings.setPrivateKey(private_key);
        settings.setPublicKey(public_key);
        settings.setSeedKey(seed_key);
        if (settings.save())
            LOG(INFO) << "Router keys saved to settings";
    }

    {
        host::SystemSettings system_settings;
        const QString router_address = system_settings.routerAddress();
        if (router_address.isEmpty())
        {
            LOG(WARNING) << "Host router address is empty, host will not register with any router "
                            "until a router address is configured in Settings";
        }
        else
        {
            LOG(INFO) << "Preserving configured host router:" << router_address
                      << " port:" << system_settings.routerPort();
        }
    }

    router::DatabaseFactorySqlite factory;
    std::unique_ptr<router::Database> database = factory.createDatabase();
    if (!database)
    {
        // The accounts are the administrator's from now on: one deleted, renamed or disabled
        // stays so.
        if (!factory.openDatabase())
        {
            LOG(ERROR) << "Failed to create or open router database";
            return;
        }
        LOG(INFO) << "Router database already exists";
        return;
    }
    LOG(INFO) << "Router database created successfully";

    const ServiceSettings service_settings;
    base::User user = base::User::create(QStringLiteral("admin"), service_settings.defaultAdminPassword());
    if (!user.isValid())
    {
        LOG(ERROR) << "Failed to create default admin user";
    }
    else
    {
        user.sessions = kAdminSessions;
        user.flags = base::User::FLAG_ENABLED;
        if (database->addUser(user))
            LOG(INFO) << "Default admin user created successfully";
        else
            LOG(ERROR) << "Failed to add the default admin user";
    }
    database.reset();
}

// static
void RouterProvisioning::prepareRelay()
{
    LOG(INFO) << "Initializing relay configuration...";
    relay::Settings settings;
    LOG(INFO) << "Relay settings file path:" << settings.filePath();

    if (!settings.loadError().isEmpty())
    {
        LOG(ERROR) << "The relay settings file" << settings.filePath() << "cannot be used (" << settings.loadError()
                   << "); the relay does not start until it is repaired or removed";
        return;
    }

    if (settings.isEmpty())
    {
        LOG(INFO) << "Relay configuration missing, creating defaults...";
        settings.reset();
    }

    // The relay reaches the router inside this same process.
    settings.setRouterAddress(QStringLiteral("127.0.0.1"));

    const QByteArray router_public_key = router::Settings().publicKey();
    if (router_public_key.isEmpty())
    {
        LOG(WARNING) << "Router public key not available for relay configuration";
    }
    else
    {
        settings.setRouterPublicKey(router_public_key);
        LOG(INFO) << "Relay router public key set from router settings";
    }

    if (settings.peerAddress().isEmpty())
        settings.setPeerAddress(QStringLiteral("127.0.0.1"));

    if (settings.save())
        LOG(INFO) << "Relay configuration initialized and saved to:" << settings.filePath();
}

} // namespace all_in_one
