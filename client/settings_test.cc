#include "client/client_settings.h"
#include "client/router_settings.h"
#include "client/system_info/task_manager_settings.h"
#include "client/user_data_protection.h"

#include "base/crypto/scoped_log_capture.h"
#include "base/json_settings_format.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

namespace client {
namespace {

// The stores of this process live in a private folder (testing/test_environment.cc); each test
// starts from empty stores.
class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clear(base::JsonSettingsFormat::format(), "client");
        clear(base::JsonSettingsFormat::format(), "router_config");
        clear(QSettings::IniFormat, "client");
    }

    static void clear(QSettings::Format format, const char* application)
    {
        QSettings settings(format, QSettings::UserScope, "kelto", application);
        settings.clear();
        settings.sync();
    }

    static void writeRaw(const char* application, const QString& key, const QVariant& value)
    {
        QSettings settings(base::JsonSettingsFormat::format(), QSettings::UserScope, "kelto",
                           application);
        settings.setValue(key, value);
        settings.sync();
    }

    static QVariant readRaw(const char* application, const QString& key)
    {
        QSettings settings(base::JsonSettingsFormat::format(), QSettings::UserScope, "kelto",
                           application);
        return settings.value(key);
    }
};

TEST_F(SettingsTest, ClientStoreDefaults)
{
    ClientSettings settings;
    EXPECT_EQ(settings.scale(), -1);
    EXPECT_TRUE(settings.autoScrolling());
    EXPECT_TRUE(settings.sendKeyCombinations());
    EXPECT_TRUE(settings.recordingPath().endsWith("/Kelto"));
    EXPECT_FALSE(settings.recordSessions());
    EXPECT_FALSE(settings.toolBarPinned());
    EXPECT_TRUE(settings.pauseVideo());
    EXPECT_TRUE(settings.pauseAudio());
    EXPECT_TRUE(settings.waitForHost());
    EXPECT_FALSE(settings.locale().isEmpty());
    EXPECT_TRUE(settings.addressList().isEmpty());
    EXPECT_EQ(settings.sessionType(), 1u);
    EXPECT_EQ(settings.desktopManageConfig().flags(), 271u);
    EXPECT_EQ(settings.desktopViewConfig().flags(), 12u);
    EXPECT_TRUE(settings.checkUpdates());
    EXPECT_EQ(settings.updateServer(), ClientSettings::defaultUpdateServer());
    EXPECT_TRUE(settings.updateServer().startsWith("https://"));
    EXPECT_FALSE(settings.isOneTimePasswordChecked());
    EXPECT_TRUE(settings.routerManagerState().isEmpty());
    EXPECT_TRUE(settings.displayName().isEmpty());
    EXPECT_TRUE(settings.fileManagerWindowGeometry().isEmpty());
    EXPECT_TRUE(settings.fileManagerWindowState().isEmpty());
}

TEST_F(SettingsTest, ScaleReadsOnlyKnownValues)
{
    struct Case
    {
        int stored;
        int read;
    } const cases[] = {
        { -1, -1 }, { 50, 50 }, { 60, 60 }, { 90, 90 }, { 100, 100 },
        { 75, 100 }, { 0, 100 }, { 40, 100 }, { 110, 100 }, { -2, 100 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        ClientSettings settings;
        settings.setScale(c.stored);  // Stored unchanged ...
        EXPECT_EQ(readRaw("client", "Desktop/Scale").toInt(), c.stored);
        EXPECT_EQ(ClientSettings().scale(), c.read);  // ... and checked when read.
    }
}

TEST_F(SettingsTest, UpdateServerReadsInLowerCase)
{
    writeRaw("client", "UpdateServer", "HTTPS://Update.Example.NET/Path");
    EXPECT_EQ(ClientSettings().updateServer(), "https://update.example.net/path");
}

TEST_F(SettingsTest, DesktopConfigs)
{
    proto::desktop::Config stored = defaultDesktopViewConfig();
    stored.set_flags(0x81);
    stored.set_compress_ratio(40);  // Returned as stored: reading does not normalise.

    struct Case
    {
        const char* key;
        QVariant raw;
        uint32_t flags;
        uint32_t compress_ratio;
    } const cases[] = {
        { "DesktopManageConfig", QByteArray("\xff\xff\xff\xff", 4), 271, 8 },
        { "DesktopManageConfig", QByteArray(), 271, 8 },
        { "DesktopViewConfig", QByteArray("\xff\xff\xff\xff", 4), 12, 8 },
        { "DesktopViewConfig", QByteArray::fromStdString(stored.SerializeAsString()), 0x81, 40 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        writeRaw("client", c.key, c.raw);
        ClientSettings settings;
        const proto::desktop::Config config = QString(c.key) == "DesktopManageConfig"
                                                  ? settings.desktopManageConfig()
                                                  : settings.desktopViewConfig();
        EXPECT_EQ(config.flags(), c.flags);
        EXPECT_EQ(config.compress_ratio(), c.compress_ratio);
    }

    // The setter and getter agree through the file.
    {
        ClientSettings settings;
        settings.setDesktopManageConfig(stored);
    }
    EXPECT_EQ(ClientSettings().desktopManageConfig().SerializeAsString(),
              stored.SerializeAsString());
}

TEST_F(SettingsTest, RouterConfigReadMixesStoredValuesAndDefaults)
{
    const RouterConfig defaults;

    struct Case
    {
        const char* name;
        QVariantMap raw;
        QString address;
        uint16_t port;
        QString username;
        QString password;
    } const cases[] = {
        { "empty store", {}, "localhost", 8060, "admin", defaults.password },
        { "address only", { { "address", "router.example" } }, "router.example", 8060, "admin",
          defaults.password },
        { "port 0 and empty strings",
          { { "address", "" }, { "port", 0 }, { "username", "" }, { "password", "" } },
          "localhost", 8060, "admin", defaults.password },
        { "legacy plain password",
          { { "address", "10.0.0.1" }, { "port", 9000 }, { "username", "bob" },
            { "password", "plain-secret" } },
          "10.0.0.1", 9000, "bob", "plain-secret" },
        { "protected value that does not open",
          { { "password", "kprot1:AAAA" } }, "localhost", 8060, "admin", defaults.password },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        clear(base::JsonSettingsFormat::format(), "router_config");
        for (auto it = c.raw.begin(); it != c.raw.end(); ++it)
            writeRaw("router_config", it.key(), it.value());

        const RouterConfig config = RouterSettings().routerConfig();
        EXPECT_EQ(config.address, c.address);
        EXPECT_EQ(config.port, c.port);
        EXPECT_EQ(config.username, c.username);
        EXPECT_EQ(config.password, c.password);
    }
}

TEST_F(SettingsTest, RouterPasswordIsStoredProtected)
{
    RouterConfig config;
    config.address = "router.example";
    config.port = 8123;
    config.username = "carol";
    config.password = QString::fromUtf8("päss wörd");
    {
        RouterSettings settings;
        settings.setRouterConfig(config);
    }

    const QString stored = readRaw("router_config", "password").toString();
    EXPECT_TRUE(stored.startsWith("kprot1:"));
    EXPECT_FALSE(stored.contains("pass"));

    // Nothing of the password in the file.
    QFile file(RouterSettings().fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(config.password.toUtf8()));

    EXPECT_EQ(RouterSettings().routerConfig(), config);

    // The key is private to the user.
    const QFileInfo key(userKeyFilePath());
    ASSERT_TRUE(key.exists());
    EXPECT_EQ(key.size(), 32);
    EXPECT_EQ(key.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                   QFile::WriteOther),
              QFile::Permissions());
}

TEST_F(SettingsTest, PackagedRouterDefaultsStandInWhileNoRouterIsStored)
{
    QTemporaryDir install;
    ASSERT_TRUE(install.isValid());
    {
        QFile file(install.filePath("kelto_router_defaults.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"general": {"router": {"enabled": true, "address": "127.0.0.1", "port": 8061,
                       "host_console_auth": {"public_key": "ab"}}}})");
    }
    RouterSettings::setPackagedDefaultsFolderForTesting(install.path());

    const RouterConfig defaults;
    RouterConfig packaged = RouterSettings().routerConfig();
    EXPECT_EQ(packaged.address, "127.0.0.1");
    EXPECT_EQ(packaged.port, 8061);
    EXPECT_EQ(packaged.username, defaults.username);
    EXPECT_EQ(packaged.password, defaults.password);

    // What the person stored wins.
    RouterConfig stored;
    stored.address = "router.example";
    stored.port = 8123;
    RouterSettings().setRouterConfig(stored);
    EXPECT_EQ(RouterSettings().routerConfig(), stored);

    // Defaults without an address are no router.
    clear(base::JsonSettingsFormat::format(), "router_config");
    {
        QFile file(install.filePath("kelto_router_defaults.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(R"({"general": {"router": {"port": 8061}}})");
    }
    EXPECT_EQ(RouterSettings().routerConfig(), defaults);
    RouterSettings::setPackagedDefaultsFolderForTesting(QString());
}

TEST_F(SettingsTest, IncompleteRouterConfigIsRefused)
{
    RouterConfig complete;
    complete.address = "kept.example";
    RouterSettings().setRouterConfig(complete);

    struct Case
    {
        const char* name;
        void (*spoil)(RouterConfig&);
    } const cases[] = {
        { "port 0", [](RouterConfig& c) { c.port = 0; } },
        { "no address", [](RouterConfig& c) { c.address.clear(); } },
        { "no user", [](RouterConfig& c) { c.username.clear(); } },
        { "no password", [](RouterConfig& c) { c.password.clear(); } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RouterConfig config;
        config.address = "other.example";
        c.spoil(config);
        RouterSettings().setRouterConfig(config);
        EXPECT_EQ(RouterSettings().routerConfig().address, "kept.example");
    }
}

TEST(UserDataProtectionTest, RoundTripAndForms)
{
    const QByteArray secret("correct horse battery staple");
    const QByteArray sealed = protectForCurrentUser(secret);
    ASSERT_TRUE(sealed.startsWith("kprot1:"));
    EXPECT_FALSE(sealed.contains(secret));
    // A fresh nonce every time.
    EXPECT_NE(protectForCurrentUser(secret), sealed);

    EXPECT_EQ(unprotectForCurrentUser(sealed), std::optional<QByteArray>(secret));
    EXPECT_EQ(unprotectForCurrentUser("plain text"), std::nullopt);

    QByteArray tampered = sealed;
    // A character inside the ciphertext (never one of the last, which may hold unused bits).
    tampered[20] = tampered[20] == 'A' ? 'B' : 'A';
    EXPECT_EQ(unprotectForCurrentUser(tampered), std::optional<QByteArray>(QByteArray()));
    EXPECT_EQ(unprotectForCurrentUser("kprot1:***"), std::optional<QByteArray>(QByteArray()));
}

// A store file that exists but cannot be read says which file and why.
TEST_F(SettingsTest, UnreadableClientStoreTellsWhy)
{
    const QString path = ClientSettings().fileName();
    struct Case
    {
        const char* name;
        bool needs_non_root;
        std::function<bool()> spoil;
        std::function<void()> mend;
        const char* reason;
    } cases[] = {
        { "a folder in its place", false,
          [&] { return QFile::remove(path) && QDir().mkpath(path + QStringLiteral("/inside")); },
          [&] { QDir(path).removeRecursively(); }, "it is not a regular file" },
        { "no right to read it", true,
          [&] { return QFile::setPermissions(path, QFileDevice::WriteOwner); },
          [&] { QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner); },
          "ermission denied" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.needs_non_root && geteuid() == 0)
            continue;  // Rights do not bind root; run the suite as an ordinary user for this one.
        {
            ClientSettings settings;
            settings.setScale(70);
            ASSERT_TRUE(settings.sync());
        }
        EXPECT_TRUE(ClientSettings().readProblem().isEmpty());
        ASSERT_TRUE(c.spoil());

        base::ScopedLogCapture log;
        ClientSettings settings;
        EXPECT_TRUE(settings.readProblem().contains(QLatin1String(c.reason)))
            << settings.readProblem().toStdString();
        EXPECT_TRUE(log.contains(path));
        c.mend();
        EXPECT_TRUE(ClientSettings().readProblem().isEmpty());
    }
}

TEST_F(SettingsTest, TaskManagerStoreIsAnIniFileBesideTheClientStore)
{
    TaskManagerSettings settings;
    EXPECT_EQ(settings.updateSpeed(), 1000);
    EXPECT_TRUE(settings.windowState().isEmpty());
    settings.setUpdateSpeed(0);
    settings.setProcessColumnState("columns");
    settings.sync();

    EXPECT_NE(settings.fileName(), ClientSettings().fileName());
    EXPECT_TRUE(settings.fileName().endsWith("/kelto/client.ini")) << settings.fileName().toStdString();
    EXPECT_TRUE(ClientSettings().fileName().endsWith("/kelto/client.json"));
    EXPECT_EQ(TaskManagerSettings().updateSpeed(), 0);
    EXPECT_EQ(TaskManagerSettings().processColumnState(), QByteArray("columns"));
}

} // namespace
} // namespace client
