#include "all_in_one/service/router_provisioning.h"

#include "all_in_one/service/service_settings.h"
#include "all_in_one/service/testing/verifier.h"
#include "base/sys/scoped_sys_root.h"
#include "base/sys/state_file.h"
#include "base/sys/sys_root.h"
#include "base/testing/test_support.h"
#include "host/system_settings.h"
#include "relay/settings.h"
#include "router/database_sqlite.h"
#include "router/settings.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace all_in_one {
namespace {

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The first start on a scratch machine: what the router's file, the service's password setting
// and the relay's file end up as, for each state the router's file may be found in.
TEST(RouterProvisioningTest, FirstStartOnEachStateOfTheFiles)
{
    const QByteArray kept_private = QByteArray(32, 'p');
    const QByteArray kept_public = QByteArray(32, 'q');
    const QByteArray keys_file = QJsonDocument(QJsonObject{
        { "port", 4 },
        { "private_key", QString::fromLatin1(kept_private.toBase64()) },
        { "public_key", QString::fromLatin1(kept_public.toBase64()) },
    }).toJson();

    struct Case
    {
        const char* name;
        QByteArray router_file;  // Null: no file.
        QByteArray service_file; // Null: no file.
        bool router_file_kept;   // Byte for byte.
        QByteArray relay_router_key;  // Null: a new key, the router's.
        const char* admin_password;
    } const cases[] = {
        { "clean machine", QByteArray(), QByteArray(), false, QByteArray(), ServiceSettings::kDefaultAdminPassword },
        { "damaged router file", "{\"port\": 4,", QByteArray(), true, "", ServiceSettings::kDefaultAdminPassword },
        { "router file an array", "[]", QByteArray(), true, "", ServiceSettings::kDefaultAdminPassword },
        { "keys present", keys_file, QByteArray(), true, kept_public, ServiceSettings::kDefaultAdminPassword },
        { "configured password", QByteArray(), "{\"default_admin_password\": \"Set-Before-1\"}", false, QByteArray(),
          "Set-Before-1" },
        { "damaged password setting", QByteArray(), "{\"default_admin_password\": ", false, QByteArray(),
          ServiceSettings::kDefaultAdminPassword },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        base::sys::ScopedSysRoot root;
        QTemporaryDir settings_dir;
        QTemporaryDir database_dir;
        ASSERT_TRUE(root.isValid() && settings_dir.isValid() && database_dir.isValid());
        host::SystemSettings::setDefaultFolderForTesting(settings_dir.path());
        router::DatabaseSqlite::setDirectoryForTesting(database_dir.path());
        ASSERT_TRUE(QDir().mkpath(base::sys::machineDataPath()));

        const QString router_path = router::Settings().filePath();
        if (!c.router_file.isNull())
            ASSERT_TRUE(writeFile(router_path, c.router_file));
        if (!c.service_file.isNull())
            ASSERT_TRUE(writeFile(ServiceSettings::filePath(), c.service_file));

        RouterProvisioning::prepareRouter();
        RouterProvisioning::prepareRelay();

        const router::Settings router_settings;
        if (c.router_file_kept)
        {
            EXPECT_EQ(bytesOf(router_path), c.router_file);
        }
        else
        {
            EXPECT_EQ(router_settings.privateKey().size(), 32);
            EXPECT_EQ(router_settings.publicKey().size(), 32);
            EXPECT_EQ(router_settings.seedKey().size(), RouterProvisioning::kSeedKeySize);
        }

        const relay::Settings relay_settings;
        EXPECT_EQ(relay_settings.routerAddress(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(relay_settings.peerAddress(), QStringLiteral("127.0.0.1"));
        if (c.relay_router_key.isNull())
            EXPECT_EQ(relay_settings.routerPublicKey(), router_settings.publicKey());
        else
            EXPECT_EQ(relay_settings.routerPublicKey(), c.relay_router_key);

        // The database and its administrator come whatever the router's file holds.
        std::unique_ptr<router::DatabaseSqlite> database = router::DatabaseSqlite::open();
        ASSERT_TRUE(database);
        const base::User admin = database->findUser(QStringLiteral("admin"));
        EXPECT_EQ(admin.sessions, RouterProvisioning::kAdminSessions);
        EXPECT_EQ(admin.flags, static_cast<uint32_t>(base::User::FLAG_ENABLED));
        EXPECT_TRUE(testing::verifierMatches(admin, QString::fromUtf8(c.admin_password)));
        database.reset();

        host::SystemSettings::setDefaultFolderForTesting(QString());
        router::DatabaseSqlite::setDirectoryForTesting(QString());
    }
}

} // namespace
} // namespace all_in_one
