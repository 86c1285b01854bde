#include "all_in_one/window/all_in_one_settings.h"

#include "base/crypto/scoped_log_capture.h"
#include "base/logging.h"
#include "base/sys/machine_data_protection.h"
#include "base/sys/scoped_sys_root.h"
#include "base/sys/scratch_user.h"
#include "client/config.h"
#include "host/system_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class AllInOneSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path() const { return dir_.filePath(QStringLiteral("kelto_all_in_one_settings.json")); }

    void writeFile(const QByteArray& data)
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }

    QByteArray fileBytes() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QJsonObject fileObject() const { return QJsonDocument::fromJson(fileBytes()).object(); }

    QTemporaryDir dir_;
};

TEST_F(AllInOneSettingsTest, MissingFileIsCreatedWithTheDefaultTreeAtOnce)
{
    AllInOneSettings settings(path());

    ASSERT_TRUE(QFileInfo::exists(path()));
    const QJsonObject disk = fileObject();
    EXPECT_EQ(disk, AllInOneSettings::defaultTree());
    EXPECT_FALSE(disk.value(QStringLiteral("general")).toObject().contains(QStringLiteral("first_launch")));
    EXPECT_TRUE(settings.isFirstLaunch());
    EXPECT_TRUE(fileBytes().contains("\n    \"client\": {"));
    EXPECT_FALSE(settings.oneTimePasswordChecked());
    EXPECT_EQ(settings.tree().value(QStringLiteral("version")).toString(), QStringLiteral("1.0"));

    // The file holds host accounts: never readable by others.
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(AllInOneSettingsTest, ExistingFileIsTakenAsItIsWithFallbacks)
{
    writeFile(R"({"general": {"theme": 1}})");
    const QByteArray before = fileBytes();

    AllInOneSettings settings(path());

    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(settings.theme(), 1);
    EXPECT_TRUE(settings.checkUpdates());
    EXPECT_TRUE(settings.oneTimePasswordChecked());
    EXPECT_EQ(settings.sessionType(), 1);
    EXPECT_EQ(settings.scale(), -1);
    EXPECT_EQ(settings.oneTimeSessions(), 127);
    EXPECT_EQ(settings.oneTimePasswordLength(), 8);
    EXPECT_EQ(settings.oneTimePasswordExpire(), 300000);
    EXPECT_EQ(settings.routerAddress(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(settings.routerUserName(), QStringLiteral("admin"));
    EXPECT_EQ(settings.updateServer(), QString::fromLatin1(AllInOneSettings::kDefaultUpdateServer));
    EXPECT_EQ(settings.lastUpdateCheck(), 0);
    EXPECT_TRUE(settings.favorites().isEmpty());
    EXPECT_FALSE(settings.locale().isEmpty());
    EXPECT_FALSE(settings.locale().contains(QLatin1Char('-')));
}

TEST_F(AllInOneSettingsTest, ValuesOfAnotherTypeReadAsTheFallback)
{
    struct Case
    {
        const char* json;
        int theme;
        bool check_updates;
        int scale;
        qint64 last_check;
    };
    const Case cases[] = {
        { R"({"general": {"theme": "1", "update": {"check_updates": "false"}}})", 0, true, -1, 0 },
        { R"({"general": {"theme": 1.5}, "client": {"desktop": {"scale": 4294967296}}})", 0, true, -1, 0 },
        { R"({"general": [], "client": 7})", 0, true, -1, 0 },
        { R"({"general": {"theme": 2, "update": {"check_updates": false, "last_check": "1700000000000"}},
              "client": {"desktop": {"scale": 80}}})", 2, false, 80, 1700000000000 },
        { R"({"general": {"update": {"last_check": 1700000000001}}})", 0, true, -1, 1700000000001 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.json);
        writeFile(c.json);
        AllInOneSettings settings(path());
        EXPECT_EQ(settings.theme(), c.theme);
        EXPECT_EQ(settings.checkUpdates(), c.check_updates);
        EXPECT_EQ(settings.scale(), c.scale);
        EXPECT_EQ(settings.lastUpdateCheck(), c.last_check);
    }
}

TEST_F(AllInOneSettingsTest, UnusableFileGivesFallbacksAndIsLeftAlone)
{
    for (const char* text : { "[]", "{ not json", "" })
    {
        SCOPED_TRACE(text);
        writeFile(text);
        AllInOneSettings settings(path());
        EXPECT_EQ(settings.theme(), 0);
        EXPECT_TRUE(settings.oneTimePasswordChecked());
        EXPECT_EQ(fileBytes(), QByteArray(text));
    }
}

TEST_F(AllInOneSettingsTest, SaveAfterFailedLoadOverlaysOnlyNewKeysOnTheDiskCopy)
{
    writeFile("{ half written");
    AllInOneSettings settings(path());
    settings.setTheme(1);

    // The other writer finished its file in the meantime.
    writeFile(R"({"general": {"theme": 0, "locale": "de_DE"}, "host": {"tcp_port": 9000}})");
    ASSERT_TRUE(settings.save());

    const QJsonObject disk = fileObject();
    EXPECT_EQ(disk.value(QStringLiteral("general")).toObject().value(QStringLiteral("theme")).toInt(), 1);
    EXPECT_EQ(disk.value(QStringLiteral("general")).toObject().value(QStringLiteral("locale")).toString(),
              QStringLiteral("de_DE"));
    EXPECT_EQ(disk.value(QStringLiteral("host")).toObject().value(QStringLiteral("tcp_port")).toInt(), 9000);
    // And the copy in memory is the file again.
    EXPECT_EQ(settings.locale(), QStringLiteral("de_DE"));
}

TEST_F(AllInOneSettingsTest, SaveAfterFailedLoadWithDiskStillBrokenKeepsTheFile)
{
    // A hand edit that left a trailing comma still holds the host's accounts and seed key; an
    // array is no settings object either. Neither is replaced by the few keys set since.
    const QByteArray contents[] = {
        R"({"host": {"users": [{"name": "alice"}], "seed_key": "c2VlZA=="},})",
        "[]",
    };
    for (const QByteArray& content : contents)
    {
        SCOPED_TRACE(content.constData());
        writeFile(content);
        AllInOneSettings settings(path());
        settings.setTheme(1);
        EXPECT_FALSE(settings.save());
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), content);
        // The change is still held: once the file is repaired, it is written.
        EXPECT_EQ(settings.theme(), 1);
    }
}

TEST_F(AllInOneSettingsTest, SaveWritesOnlyItsOwnChangesOverWhatOthersStored)
{
    AllInOneSettings settings(path());

    // The host settings writer (the configuration dialog, an import, the host server) stores an
    // account, a seed key, a port, a settings password and the confirmation policy.
    host::SystemSettings host_settings(path());
    host_settings.writeValue(QStringLiteral("host.users"),
                             QJsonArray{ QJsonObject{ { QStringLiteral("name"), QStringLiteral("alice") } } });
    host_settings.writeValue(QStringLiteral("host.seed_key"), QStringLiteral("c2VlZA=="));
    host_settings.writeValue(QStringLiteral("host.tcp_port"), 9001);
    host_settings.setPasswordProtectionEnabled(true);
    host_settings.setPasswordHash(QByteArray(32, 'h'));
    host_settings.setConnectConfirmationEnabled(true);
    host_settings.setConnectConfirmationNoUserAction(1);
    ASSERT_TRUE(host_settings.save());

    settings.setTheme(1);
    // Setting what is already held is no change.
    settings.setValue(QStringLiteral("host.tcp_port"), 8050);
    ASSERT_TRUE(settings.save());

    const QJsonObject host = fileObject().value(QStringLiteral("host")).toObject();
    ASSERT_EQ(host.value(QStringLiteral("users")).toArray().size(), 1);
    EXPECT_EQ(host.value(QStringLiteral("seed_key")).toString(), QStringLiteral("c2VlZA=="));
    EXPECT_EQ(host.value(QStringLiteral("tcp_port")).toInt(), 9001);
    host::SystemSettings reread(path());
    EXPECT_TRUE(reread.isPasswordProtectionEnabled());
    EXPECT_EQ(reread.passwordHash(), QByteArray(32, 'h'));
    EXPECT_TRUE(reread.isConnectConfirmationEnabled());
    EXPECT_EQ(reread.connectConfirmationNoUserAction(), 1);
    EXPECT_EQ(AllInOneSettings(path()).theme(), 1);
    // The copy in memory is the file again, and a save with nothing set leaves the file as it is.
    EXPECT_EQ(settings.tree().value(QStringLiteral("host")).toObject().value(QStringLiteral("tcp_port")).toInt(), 9001);
    host_settings.writeValue(QStringLiteral("host.tcp_port"), 9002);
    ASSERT_TRUE(host_settings.save());
    const QByteArray before = fileBytes();
    ASSERT_TRUE(settings.save());
    EXPECT_EQ(fileBytes(), before);

    // A key this copy set again after the other writer's change is the one that counts.
    settings.setValue(QStringLiteral("host.tcp_port"), 9100);
    ASSERT_TRUE(settings.save());
    EXPECT_EQ(host::SystemSettings(path()).tcpPort(), 9100);
}

TEST_F(AllInOneSettingsTest, PackagedRouterDefaultsAreTheRouterOfAFileThatNamesNone)
{
    const QString key = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    QFile defaults(dir_.filePath(QLatin1String(host::SystemSettings::kRouterDefaultsFileName)));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    defaults.write(QJsonDocument(QJsonObject{ { QStringLiteral("general"), QJsonObject{ { QStringLiteral("router"),
        QJsonObject{ { QStringLiteral("enabled"), true }, { QStringLiteral("address"), QStringLiteral("127.0.0.1") },
                     { QStringLiteral("port"), 8061 },
                     { QStringLiteral("host_console_auth"),
                       QJsonObject{ { QStringLiteral("public_key"), key } } } } } } } }).toJson());
    defaults.close();

    struct Case
    {
        const char* file;  // null: no file yet
        bool packaged;
    } const cases[] = {
        { nullptr, true },
        { R"({"host": {"tcp_port": 8050}})", true },
        { R"({"general": {"theme": 1}})", true },
        { R"({"general": {"router": {"enabled": false}}})", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file ? c.file : "no file");
        QFile::remove(path());
        if (c.file)
            writeFile(c.file);
        AllInOneSettings settings(path());
        host::SystemSettings host_reader(path());
        EXPECT_EQ(settings.isRouterEnabled(), c.packaged);
        EXPECT_EQ(settings.isRouterEnabled(), host_reader.isRouterEnabled());
        if (!c.packaged)
            continue;
        EXPECT_EQ(settings.routerAddress(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(settings.routerPort(), 8061);
        EXPECT_EQ(settings.routerPublicKey(), QByteArray::fromHex(key.toLatin1()));
        EXPECT_EQ(settings.routerPublicKey(), host_reader.routerPublicKey());

        // A router key the window changes is laid over the packaged router, not over nothing.
        settings.setValue(QStringLiteral("general.router.port"), 8062);
        ASSERT_TRUE(settings.save());
        AllInOneSettings reread(path());
        EXPECT_TRUE(reread.isRouterEnabled());
        EXPECT_EQ(reread.routerPort(), 8062);
        EXPECT_EQ(reread.routerPublicKey(), QByteArray::fromHex(key.toLatin1()));
        EXPECT_EQ(host::SystemSettings(path()).routerPort(), 8062);
    }
}

TEST_F(AllInOneSettingsTest, KeysWrittenForOtherWritersSurviveTheNextSave)
{
    AllInOneSettings settings(path());
    settings.setValue(QStringLiteral("host.enabled"), false);
    settings.setValue(QStringLiteral("host.security.connect_confirmation.enabled"), true);
    settings.setTheme(1);
    ASSERT_TRUE(settings.save());

    host::SystemSettings host_settings(path());
    EXPECT_FALSE(host_settings.isHostEnabled());
    EXPECT_TRUE(host_settings.isConnectConfirmationEnabled());
}

TEST_F(AllInOneSettingsTest, UnwritableFolderKeepsTheChangeInMemory)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes anywhere";
    AllInOneSettings settings(path());
    ASSERT_TRUE(QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    settings.setTheme(1);
    EXPECT_FALSE(settings.save());
    EXPECT_EQ(settings.theme(), 1);
    QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(AllInOneSettings(path()).theme(), 0);
}

TEST_F(AllInOneSettingsTest, Favorites)
{
    AllInOneSettings settings(path());
    settings.addFavorite(QStringLiteral("123"), QStringLiteral("one"));
    settings.addFavorite(QStringLiteral("123"), QStringLiteral("again"));
    settings.addFavorite(QStringLiteral("456"), QStringLiteral("two"));
    ASSERT_EQ(settings.favorites().size(), 2);
    EXPECT_EQ(settings.favorites()[0].toObject().value(QStringLiteral("display_name")).toString(),
              QStringLiteral("one"));
    EXPECT_TRUE(settings.favorites()[0].toObject().value(QStringLiteral("added_at")).isDouble());
    EXPECT_TRUE(settings.isFavorite(QStringLiteral("456")));
    EXPECT_FALSE(settings.isFavorite(QStringLiteral("45")));

    QJsonArray twice = settings.favorites();
    twice.append(twice[0]);
    settings.setFavorites(twice);
    settings.removeFavorite(QStringLiteral("123"));
    ASSERT_EQ(settings.favorites().size(), 1);
    EXPECT_FALSE(settings.isFavorite(QStringLiteral("123")));
}

TEST_F(AllInOneSettingsTest, ConnectionStatistics)
{
    struct Step
    {
        QDate day;
        const char* name;
        int today;
        int week;
        int total;
    };
    // 2026-12-28 (Mon) .. 2027-01-03 (Sun) is one ISO week that spans the new year.
    const Step steps[] = {
        { QDate(2026, 12, 28), "pc", 1, 1, 1 },
        { QDate(2026, 12, 28), "", 2, 2, 2 },
        { QDate(2026, 12, 29), "pc", 1, 3, 3 },
        { QDate(2027, 1, 1), "pc", 1, 1, 4 },
        { QDate(2027, 1, 4), "other", 1, 1, 5 },
    };
    {
        AllInOneSettings settings(path());
        for (const Step& step : steps)
        {
            SCOPED_TRACE(step.day.toString(Qt::ISODate).toStdString());
            settings.recordConnectionOn(QString::fromLatin1(step.name), step.day);
            const AllInOneSettings::ConnectionStats stats = settings.connectionStats();
            EXPECT_EQ(stats.todayCount, step.today);
            EXPECT_EQ(stats.weekCount, step.week);
            EXPECT_EQ(stats.totalCount, step.total);
        }
    }
    AllInOneSettings again(path());
    const AllInOneSettings::ConnectionStats stats = again.connectionStats();
    EXPECT_EQ(stats.totalCount, 5);
    EXPECT_EQ(stats.lastResetDate, QDate(2027, 1, 4));
    EXPECT_EQ(stats.computerUsage, (std::map<QString, int>{ { QStringLiteral("pc"), 3 }, { QStringLiteral("other"), 1 } }));
}

TEST_F(AllInOneSettingsTest, DesktopConfigurationsAreKeptApart)
{
    writeFile(R"({"client": {"desktop_manage_config": "not base64 of a config!"}})");
    AllInOneSettings settings(path());
    EXPECT_EQ(settings.desktopManageConfig().SerializeAsString(),
              client::defaultDesktopManageConfig().SerializeAsString());
    EXPECT_EQ(settings.desktopViewConfig().SerializeAsString(),
              client::defaultDesktopViewConfig().SerializeAsString());

    proto::desktop::Config view = client::defaultDesktopViewConfig();
    view.set_compress_ratio(3);
    settings.setDesktopViewConfig(view);
    ASSERT_TRUE(settings.save());

    AllInOneSettings again(path());
    EXPECT_EQ(again.desktopViewConfig().compress_ratio(), 3u);
    EXPECT_EQ(again.desktopManageConfig().SerializeAsString(),
              client::defaultDesktopManageConfig().SerializeAsString());
}

TEST_F(AllInOneSettingsTest, RouterPublicKeyTextForms)
{
    const QByteArray key = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF");
    ASSERT_EQ(key.size(), 32);
    AllInOneSettings settings(path());
    const QByteArray forms[] = { key.toHex(), key.toHex().toUpper(), key.toBase64() };
    for (const QByteArray& text : forms)
    {
        SCOPED_TRACE(text.toStdString());
        settings.setRouterPublicKey(text);
        EXPECT_EQ(settings.routerPublicKey(), key);
    }
    settings.setRouterPublicKey(QByteArray());
    EXPECT_TRUE(settings.routerPublicKey().isEmpty());
}

TEST_F(AllInOneSettingsTest, RouterPasswordForms)
{
    base::sys::ScopedSysRoot root;
    ASSERT_TRUE(root.isValid());
    const QString path_key = QStringLiteral("general.router.client_auth.password");
    const QString sealed = base::sys::protectMachineScope(QStringLiteral("router-secret"));
    ASSERT_FALSE(sealed.isEmpty());
    struct Case
    {
        const char* name;
        QString stored;
        QString expected;
    } const cases[] = {
        { "protected", sealed, QStringLiteral("router-secret") },
        { "plain value of an older file", QStringLiteral("plain-one"), QStringLiteral("plain-one") },
        { "protected but damaged", QStringLiteral("kp1:AAAAAAAA"), QString() },
    };
    AllInOneSettings settings(path());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        settings.setValue(path_key, c.stored);
        EXPECT_EQ(settings.routerPassword(), c.expected);
    }
}

TEST_F(AllInOneSettingsTest, RouterPasswordIsWrittenOnlyProtected)
{
    base::sys::ScopedSysRoot root;
    ASSERT_TRUE(root.isValid());
    const QString path_key = QStringLiteral("general.router.client_auth.password");
    for (const QString& password : { QStringLiteral("n3w-secret"), QString() })
    {
        SCOPED_TRACE(password.toStdString());
        AllInOneSettings settings(path());
        settings.setValue(path_key, QStringLiteral("plain-one"));
        ASSERT_TRUE(settings.save());
        ASSERT_TRUE(settings.setRouterPassword(password));
        ASSERT_TRUE(settings.save());

        AllInOneSettings reread(path());
        EXPECT_EQ(reread.routerPassword(), password);
        const QString stored = reread.tree()[QStringLiteral("general")][QStringLiteral("router")]
                                   [QStringLiteral("client_auth")][QStringLiteral("password")].toString();
        EXPECT_FALSE(stored.contains(QStringLiteral("plain-one")));
        if (!password.isEmpty())
        {
            EXPECT_FALSE(stored.contains(password));
            EXPECT_TRUE(stored.startsWith(QStringLiteral("kp1:")));
        }
    }
}

// A user who may not read the machine's key (its folder is root's alone) types the router account
// in the settings page: the window uses that password until it ends and the file never holds it.
TEST_F(AllInOneSettingsTest, RouterPasswordThatCannotBeProtectedLastsForTheWindowOnly)
{
    base::sys::ScopedSysRoot root;
    ASSERT_TRUE(root.isValid());
    // A folder where the key file should be: the key can be neither read nor made.
    ASSERT_TRUE(QDir().mkpath(base::sys::machineKeyFilePath()));
    ASSERT_TRUE(base::sys::protectMachineScope(QStringLiteral("probe")).isEmpty());

    AllInOneSettings settings(path());
    settings.setValue(QStringLiteral("general.router.client_auth.password"), QStringLiteral("older-one"));
    ASSERT_TRUE(settings.save());
    EXPECT_TRUE(settings.setRouterPassword(QStringLiteral("typed-secret")));
    EXPECT_EQ(settings.routerPassword(), QStringLiteral("typed-secret"));
    ASSERT_TRUE(settings.save());
    EXPECT_EQ(settings.routerPassword(), QStringLiteral("typed-secret"));

    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    EXPECT_FALSE(written.contains("typed-secret"));
    EXPECT_TRUE(written.contains("older-one"));
    EXPECT_EQ(AllInOneSettings(path()).routerPassword(), QStringLiteral("older-one"));
}

TEST_F(AllInOneSettingsTest, PasswordModeWritesOnlyAChange)
{
    AllInOneSettings settings(path());
    const QJsonObject before = settings.tree();
    settings.setPasswordMode(0);
    EXPECT_EQ(settings.tree(), before);
    settings.setPasswordMode(1);
    EXPECT_EQ(settings.passwordMode(), 1);
}

// The machine's settings file belongs to root (and the administrators' group); the service starts
// a window in every user's session. A user who may not write the file gets no attempt at all, and
// keeps the changes in memory; a file the user cannot read is never replaced, not even where the
// folder would let a rename through.
TEST(AllInOneSettingsUserTest, UserWhoMayNotWriteTheFileTriesNothingAndLosesNothing)
{
    base::sys::ScratchUser user;
    if (!user.isValid())
        GTEST_SKIP() << user.skipReason();

    QTemporaryDir log_dir;
    ASSERT_TRUE(log_dir.isValid());
    base::LogConfig config;
    config.destinations = base::LogConfig::DESTINATION_FILE;
    config.min_log_level = base::LOG_INFO;
    config.log_dir = log_dir.path();
    config.max_file_age = 0;
    ASSERT_TRUE(base::startLogging(config));

    const QByteArray machine = R"({"general": {"theme": 0}, "host": {"tcp_port": 9000, "seed_key": "c2VlZA==",)"
                               R"( "users": [{"name": "alice"}]}})";
    struct Case
    {
        const char* name;
        bool folder_is_the_users;  // else root's, 0755
        mode_t file_mode;          // 0: no file
        bool file_in_users_group;
        bool saved;
    } const cases[] = {
        { "root's file, unreadable, in a folder the user may write", true, 0600, false, false },
        { "root's file, unreadable, root's folder", false, 0660, false, false },
        { "root's file, readable, root's folder", false, 0644, false, false },
        { "no file, root's folder", false, 0, false, false },
        { "the file of the user's group, group-writable folder", false, 0660, true, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QByteArray folder = QFile::encodeName(dir.path());
        ASSERT_EQ(::chmod(folder.constData(), c.file_in_users_group ? 0775 : 0755), 0);
        if (c.folder_is_the_users)
        {
            ASSERT_EQ(::chown(folder.constData(), user.uid(), user.gid()), 0);
        }
        if (c.file_in_users_group)
        {
            ASSERT_EQ(::chown(folder.constData(), 0, user.gid()), 0);
        }

        const QString path = dir.filePath(QStringLiteral("kelto_all_in_one_settings.json"));
        const QByteArray native = QFile::encodeName(path);
        if (c.file_mode != 0)
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(machine), machine.size());
            file.close();
            ASSERT_EQ(::chmod(native.constData(), c.file_mode), 0);
            if (c.file_in_users_group)
            {
                ASSERT_EQ(::chown(native.constData(), 0, user.gid()), 0);
            }
        }

        base::ScopedLogCapture log;
        bool saved = false;
        int theme = -1;
        {
            base::sys::ScopedEffectiveUser as_user(user);
            ASSERT_TRUE(as_user.isValid());
            AllInOneSettings settings(path);
            settings.setTheme(1);
            settings.setLastUpdateCheck(1234);
            saved = settings.save();
            settings.setTheme(1);
            saved = settings.save() && saved;
            theme = settings.theme();
        }
        EXPECT_EQ(saved, c.saved);
        // Kept for the rest of the run either way.
        EXPECT_EQ(theme, 1);
        EXPECT_FALSE(log.contains(QStringLiteral("failed to open for writing")));

        QFile file(path);
        if (c.file_mode == 0)
        {
            EXPECT_FALSE(file.exists());
            continue;
        }
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject disk = QJsonDocument::fromJson(file.readAll()).object();
        const QJsonObject host = disk.value(QStringLiteral("host")).toObject();
        EXPECT_EQ(host.value(QStringLiteral("tcp_port")).toInt(), 9000);
        EXPECT_EQ(host.value(QStringLiteral("seed_key")).toString(), QStringLiteral("c2VlZA=="));
        EXPECT_EQ(host.value(QStringLiteral("users")).toArray().size(), 1);
        EXPECT_EQ(disk.value(QStringLiteral("general")).toObject().value(QStringLiteral("theme")).toInt(),
                  c.saved ? 1 : 0);
    }
    base::stopLogging();
}

// The window of a user who cannot read the machine's file still connects by host ID through the
// packaged router beside it, which every user may read.
TEST(AllInOneSettingsUserTest, UserWhoCannotReadTheFileUsesThePackagedRouter)
{
    base::sys::ScratchUser user;
    if (!user.isValid())
        GTEST_SKIP() << user.skipReason();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString path = dir.filePath(QStringLiteral("kelto_all_in_one_settings.json"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"host": {"users": []}})");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    {
        QFile file(dir.filePath(QStringLiteral("kelto_router_defaults.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"general": {"router": {"enabled": true, "address": "192.0.2.5", "port": 8160,)"
                   R"( "host_console_auth": {"public_key": "AAAA"}}}})");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("kelto_router_defaults.json"))).constData(), 0644), 0);

    base::sys::ScopedEffectiveUser as_user(user);
    ASSERT_TRUE(as_user.isValid());
    const AllInOneSettings settings(path);
    EXPECT_TRUE(settings.isRouterEnabled());
    EXPECT_EQ(settings.routerAddress(), QStringLiteral("192.0.2.5"));
    EXPECT_EQ(settings.routerPort(), 8160);
}

} // namespace
