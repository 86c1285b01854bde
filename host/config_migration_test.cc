#include "host/config_migration.h"

#include "base/peer/user_list.h"
#include "base/sys/scoped_sys_root.h"
#include "host/host_storage.h"
#include "host/system_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace host {
namespace {

class ConfigMigrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        ASSERT_TRUE(settings_dir_.isValid());
        SystemSettings::setDefaultFolderForTesting(settings_dir_.path());
        ASSERT_TRUE(QDir().mkpath(HostStorage::folderPath()));
    }
    void TearDown() override { SystemSettings::setDefaultFolderForTesting(QString()); }

    void writeOld(const QString& path, const QByteArray& data)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }

    base::sys::ScopedSysRoot root_;
    QTemporaryDir settings_dir_;
};

const char kOldHostJson[] = R"({
  "ApplicationShutdownDisabled": "true",
  "AutoConnConfirmInterval": "15000",
  "AutoUpdateEnabled": "false",
  "ConnConfirm": "True",
  "ConnConfirmNoUserAction": "1",
  "OneTimePassword": "true",
  "OneTimePasswordCharacters": "4",
  "OneTimePasswordExpire": "600000",
  "OneTimePasswordLength": "10",
  "RouterAddress": "router.example",
  "RouterEnabled": "TRUE",
  "RouterPort": "9060",
  "RouterPublicKey": "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
  "TcpPort": "70000",
  "UpdateCheckFrequency": "14",
  "UpdateServer": "https://updates.example",
  "SeedKey": "a0a1a2a3",
  "Users": {
    "size": "3",
    "1": { "Name": "anna", "Group": "4096", "Salt": "0102", "Verifier": "0304", "Sessions": "1", "Flags": "1" },
    "3": { "Name": "ben", "Group": "4096", "Salt": "0506", "Verifier": "0708", "Sessions": "18", "Flags": "0" }
  }
})";

TEST_F(ConfigMigrationTest, OldFilesMoveIntoTheStoresOnce)
{
    EXPECT_FALSE(isMigrationNeeded());

    // Values already in the settings that the old file does not mention stay.
    {
        SystemSettings settings;
        settings.setHostEnabled(false);
        ASSERT_TRUE(settings.save());
    }
    writeOld(oldConfigFilePath(), kOldHostJson);
    writeOld(oldKeyFilePath(), R"({"console": "deadbeef"})");
    writeOld(oldIpcFilePath(), "{}");
    ASSERT_TRUE(isMigrationNeeded());
    migrateOldConfiguration();

    const SystemSettings settings;
    EXPECT_TRUE(settings.isShutdownDisabled());
    EXPECT_EQ(settings.autoConfirmationInterval().count(), 15000);
    EXPECT_FALSE(settings.isAutoUpdateEnabled());
    EXPECT_FALSE(settings.isConnectConfirmationEnabled());  // "True" is not "true".
    EXPECT_EQ(settings.connectConfirmationNoUserAction(), 1);
    EXPECT_TRUE(settings.isOneTimePasswordEnabled());
    EXPECT_EQ(settings.oneTimePasswordCharacters(), 4u);
    EXPECT_EQ(settings.oneTimePasswordExpire().count(), 600000);
    EXPECT_EQ(settings.oneTimePasswordLength(), 10);
    EXPECT_EQ(settings.routerAddress(), "router.example");
    EXPECT_FALSE(settings.isRouterEnabled());
    EXPECT_EQ(settings.routerPort(), 9060);
    EXPECT_EQ(settings.routerPublicKey().toHex(),
              "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    EXPECT_EQ(settings.tcpPort(), 0);  // 70000 does not fit 16 bits.
    EXPECT_EQ(settings.updateCheckFrequency(), 14);
    EXPECT_EQ(settings.updateServer(), "https://updates.example");
    EXPECT_FALSE(settings.isHostEnabled());

    const std::unique_ptr<base::UserList> users = settings.userList();
    EXPECT_EQ(users->seedKey(), QByteArray::fromHex("a0a1a2a3"));
    ASSERT_EQ(users->list().size(), 2);
    EXPECT_EQ(users->list()[0].name, "anna");
    EXPECT_EQ(users->list()[0].salt, QByteArray::fromHex("0102"));
    // Desktop manage brought the shell in the old format; it is written out once.
    EXPECT_EQ(users->list()[0].sessions, 65u);
    EXPECT_EQ(users->list()[1].name, "ben");
    EXPECT_EQ(users->list()[1].sessions, 18u);
    EXPECT_EQ(users->list()[1].flags, 0u);

    EXPECT_EQ(HostStorage().hostKey(), QByteArray::fromHex("deadbeef"));

    for (const QString& path : { oldConfigFilePath(), oldKeyFilePath(), oldIpcFilePath() })
    {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_TRUE(QFileInfo::exists(path + ".bak"));
    }

    // The next start finds nothing; a shell right withdrawn since stays withdrawn.
    {
        SystemSettings changed;
        std::unique_ptr<base::UserList> list = changed.userList();
        base::User anna = list->list()[0];
        anna.sessions = 1;
        list->add(anna);
        changed.setUserList(*list);
        ASSERT_TRUE(changed.save());
    }
    EXPECT_FALSE(isMigrationNeeded());
    EXPECT_EQ(SystemSettings().userList()->list()[0].sessions, 1u);
}

TEST_F(ConfigMigrationTest, FilesThatCannotBeMigrated)
{
    struct Case
    {
        const char* name;
        QByteArray host_json;
        bool renamed;
        bool settings_written;
    } const cases[] = {
        { "empty object", "{}", true, false },
        { "not JSON", "{\"TcpPort\": ", false, false },
        { "no users", R"({"TcpPort": "9000"})", true, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QFile::remove(SystemSettings::defaultFilePath());
        QFile::remove(oldConfigFilePath() + ".bak");
        writeOld(oldConfigFilePath(), c.host_json);
        migrateOldConfiguration();
        EXPECT_EQ(QFileInfo::exists(oldConfigFilePath()), !c.renamed);
        EXPECT_EQ(QFileInfo::exists(SystemSettings::defaultFilePath()), c.settings_written);
        QFile::remove(oldConfigFilePath());
    }

    // Without users the accounts are emptied and a seed key is still written.
    writeOld(oldConfigFilePath(), R"({"TcpPort": "9000"})");
    migrateOldConfiguration();
    const SystemSettings settings;
    EXPECT_EQ(settings.tcpPort(), 9000);
    EXPECT_TRUE(settings.userList()->list().isEmpty());
    EXPECT_FALSE(settings.root().value("host").toObject().value("seed_key").toString().isEmpty());
}

TEST_F(ConfigMigrationTest, TakenBackupNameNeverLeavesTheOldFileBehind)
{
    writeOld(oldConfigFilePath() + ".bak", "an earlier backup");
    writeOld(oldConfigFilePath(), R"({"TcpPort": "9001"})");
    migrateOldConfiguration();

    EXPECT_FALSE(QFileInfo::exists(oldConfigFilePath()));
    EXPECT_TRUE(QFileInfo::exists(oldConfigFilePath() + ".bak.1"));
    QFile earlier(oldConfigFilePath() + ".bak");
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), "an earlier backup");
    EXPECT_FALSE(isMigrationNeeded());

    // Values changed after the migration survive the next start.
    {
        SystemSettings settings;
        settings.setTcpPort(9500);
        ASSERT_TRUE(settings.save());
    }
    migrateOldConfiguration();
    EXPECT_EQ(SystemSettings().tcpPort(), 9500);
}

TEST_F(ConfigMigrationTest, UnsavableSettingsKeepTheOldFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    writeOld(oldConfigFilePath(), R"({"TcpPort": "9002"})");
    ASSERT_TRUE(QFile::setPermissions(settings_dir_.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    migrateOldConfiguration();
    QFile::setPermissions(settings_dir_.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(QFileInfo::exists(oldConfigFilePath()));

    migrateOldConfiguration();
    EXPECT_FALSE(QFileInfo::exists(oldConfigFilePath()));
    EXPECT_EQ(SystemSettings().tcpPort(), 9002);
}

TEST_F(ConfigMigrationTest, StatedUserCountOnlyBoundsTheEntriesPresent)
{
    // A count of two billion with two entries must neither loop over the count nor take
    // entries numbered above it.
    const QJsonDocument document = QJsonDocument::fromJson(R"({
      "Users": {
        "size": "2110277971",
        "2": { "Name": "anna", "Group": "4096", "Salt": "0102", "Verifier": "0304", "Sessions": "1" },
        "02": { "Name": "ghost", "Group": "4096", "Salt": "0102", "Verifier": "0304", "Sessions": "1" },
        "9": { "Name": "ben", "Group": "4096", "Salt": "0506", "Verifier": "0708", "Sessions": "2" }
      }
    })");
    ASSERT_TRUE(migrateSettings(document));
    std::unique_ptr<base::UserList> users = SystemSettings().userList();
    ASSERT_EQ(users->list().size(), 2);
    EXPECT_EQ(users->list()[0].name, "anna");
    EXPECT_EQ(users->list()[1].name, "ben");

    const QJsonDocument small = QJsonDocument::fromJson(R"({
      "Users": {
        "size": "1",
        "1": { "Name": "anna", "Group": "4096", "Salt": "0102", "Verifier": "0304", "Sessions": "1" },
        "2": { "Name": "ben", "Group": "4096", "Salt": "0506", "Verifier": "0708", "Sessions": "2" }
      }
    })");
    ASSERT_TRUE(migrateSettings(small));
    users = SystemSettings().userList();
    ASSERT_EQ(users->list().size(), 1);
    EXPECT_EQ(users->list()[0].name, "anna");
}

} // namespace
} // namespace host
