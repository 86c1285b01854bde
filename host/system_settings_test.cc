#include "host/system_settings.h"

#include "base/crypto/password_hash.h"
#include "base/peer/user_list.h"
#include "base/sys/scratch_user.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace host {
namespace {

class SystemSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        SystemSettings::setDefaultFolderForTesting(dir_.path());
    }
    void TearDown() override { SystemSettings::setDefaultFolderForTesting(QString()); }

    QString path() const { return SystemSettings::defaultFilePath(); }

    void writeFile(const QByteArray& data)
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }

    QJsonObject fileObject() const
    {
        QFile file(path());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    QTemporaryDir dir_;
};

TEST_F(SystemSettingsTest, DefaultsWithoutAFile)
{
    SystemSettings settings;
    EXPECT_EQ(settings.filePath(), dir_.path() + "/kelto_all_in_one_settings.json");
    EXPECT_EQ(settings.tcpPort(), 8050);
    EXPECT_TRUE(settings.isHostEnabled());
    EXPECT_EQ(settings.passwordMode(), 0);
    EXPECT_TRUE(settings.userList()->list().isEmpty());
    EXPECT_EQ(settings.preferredVideoCapturer(), base::ScreenCapturer::Type::DEFAULT);
    EXPECT_FALSE(settings.isPasswordProtectionEnabled());
    EXPECT_TRUE(settings.passwordHash().isEmpty());
    EXPECT_TRUE(settings.isOneTimePasswordEnabled());
    EXPECT_EQ(settings.oneTimePasswordExpire().count(), 300000);
    EXPECT_EQ(settings.oneTimePasswordLength(), 8);
    EXPECT_EQ(settings.oneTimePasswordCharacters(), 7u);
    EXPECT_FALSE(settings.isConnectConfirmationEnabled());
    EXPECT_EQ(settings.connectConfirmationNoUserAction(), 0);
    EXPECT_EQ(settings.autoConfirmationInterval().count(), 0);
    EXPECT_FALSE(settings.isShutdownDisabled());
    EXPECT_FALSE(settings.isRouterEnabled());
    EXPECT_TRUE(settings.routerAddress().isEmpty());
    EXPECT_EQ(settings.routerPort(), 8060);
    EXPECT_TRUE(settings.routerPublicKey().isEmpty());
    EXPECT_TRUE(settings.updateServer().startsWith("https://"));
    EXPECT_TRUE(settings.isAutoUpdateEnabled());
    EXPECT_EQ(settings.updateCheckFrequency(), 7);
    EXPECT_FALSE(QFileInfo::exists(path()));
}

// One stored value and what the getters make of it.
struct ReadCase
{
    const char* json;
    std::function<int64_t(const SystemSettings&)> get;
    int64_t expected;
};

TEST_F(SystemSettingsTest, StoredValuesAreClampedOrDefaulted)
{
    using S = SystemSettings;
    const ReadCase cases[] = {
        { R"({"host":{"tcp_port":9000}})", [](const S& s) { return s.tcpPort(); }, 9000 },
        { R"({"host":{"tcp_port":70000}})", [](const S& s) { return s.tcpPort(); }, 4464 },
        { R"({"host":{"tcp_port":-1}})", [](const S& s) { return s.tcpPort(); }, 65535 },
        { R"({"host":{"tcp_port":9000.5}})", [](const S& s) { return s.tcpPort(); }, 8050 },
        { R"({"host":{"tcp_port":"9000"}})", [](const S& s) { return s.tcpPort(); }, 8050 },
        { R"({"host":{"tcp_port":5000000000}})", [](const S& s) { return s.tcpPort(); }, 8050 },
        { R"({"host":"text"})", [](const S& s) { return s.tcpPort(); }, 8050 },
        { R"({"host":{"enabled":false}})", [](const S& s) { return s.isHostEnabled(); }, 0 },
        { R"({"host":{"enabled":"false"}})", [](const S& s) { return s.isHostEnabled(); }, 1 },
        { R"({"host":{"enabled":0}})", [](const S& s) { return s.isHostEnabled(); }, 1 },
        { R"({"host":{"password_mode":1}})", [](const S& s) { return s.passwordMode(); }, 1 },
        { R"({"host":{"security":{"one_time_password":{"length":3}}}})",
          [](const S& s) { return s.oneTimePasswordLength(); }, 6 },
        { R"({"host":{"security":{"one_time_password":{"length":99}}}})",
          [](const S& s) { return s.oneTimePasswordLength(); }, 16 },
        { R"({"host":{"security":{"one_time_password":{"expire_ms":-5}}}})",
          [](const S& s) { return s.oneTimePasswordExpire().count(); }, 0 },
        { R"({"host":{"security":{"one_time_password":{"expire_ms":100000000}}}})",
          [](const S& s) { return s.oneTimePasswordExpire().count(); }, 86400000 },
        { R"({"host":{"security":{"one_time_password":{"characters":8}}}})",
          [](const S& s) { return s.oneTimePasswordCharacters(); }, 7 },
        { R"({"host":{"security":{"one_time_password":{"characters":12}}}})",
          [](const S& s) { return s.oneTimePasswordCharacters(); }, 12 },
        { R"({"host":{"security":{"one_time_password":{"characters":0}}}})",
          [](const S& s) { return s.oneTimePasswordCharacters(); }, 7 },
        { R"({"host":{"security":{"one_time_password":{"enabled":false}}}})",
          [](const S& s) { return s.isOneTimePasswordEnabled(); }, 0 },
        { R"({"host":{"security":{"connect_confirmation":{"auto_confirmation_interval_ms":90000}}}})",
          [](const S& s) { return s.autoConfirmationInterval().count(); }, 60000 },
        { R"({"host":{"security":{"preferred_video_capturer":4}}})",
          [](const S& s) { return static_cast<int64_t>(s.preferredVideoCapturer()); }, 4 },
        { R"({"general":{"router":{"port":70000}}})", [](const S& s) { return s.routerPort(); }, 4464 },
        { R"({"general":{"update":{"check_frequency_days":30}}})",
          [](const S& s) { return s.updateCheckFrequency(); }, 30 },
        { R"({"general":{"update":{"auto_update":false}}})",
          [](const S& s) { return s.isAutoUpdateEnabled(); }, 0 },
    };
    for (const ReadCase& c : cases)
    {
        SCOPED_TRACE(c.json);
        writeFile(c.json);
        const SystemSettings settings;
        EXPECT_EQ(c.get(settings), c.expected);
    }
}

TEST_F(SystemSettingsTest, RouterKeyTextIsHexOrBase64)
{
    const QByteArray key = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF");
    struct Case
    {
        QString text;
        QByteArray expected;
    } const cases[] = {
        { "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF", key },
        { QString::fromLatin1(key.toBase64()), key },
        // 63 hex digits are not a hex key: read as base64.
        { "0011223344556677889900112233445566778899001122334455667788990aa",
          QByteArray::fromBase64("0011223344556677889900112233445566778899001122334455667788990aa") },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text.toStdString());
        writeFile(QJsonDocument(QJsonObject{ { "general", QJsonObject{ { "router", QJsonObject{
            { "host_console_auth", QJsonObject{ { "public_key", c.text } } } } } } } }).toJson());
        EXPECT_EQ(SystemSettings().routerPublicKey(), c.expected);
    }
}

TEST_F(SystemSettingsTest, SettersKeepUnknownKeysAndReplaceNonObjects)
{
    writeFile(R"({"general":"text","client":{"theme":"dark"},"host":{"tcp_port":1234,"extra":[1,2]}})");
    SystemSettings settings;
    settings.setRouterAddress("router.example");
    settings.setTcpPort(9001);
    settings.setOneTimePasswordExpire(std::chrono::milliseconds(int64_t(1) << 32 | 5));
    ASSERT_TRUE(settings.save());

    const QJsonObject root = fileObject();
    EXPECT_EQ(root.value("general").toObject(),
              (QJsonObject{ { "router", QJsonObject{ { "address", "router.example" } } } }));
    EXPECT_EQ(root.value("client").toObject().value("theme").toString(), "dark");
    EXPECT_EQ(root.value("host").toObject().value("extra").toArray().size(), 2);
    EXPECT_EQ(root.value("host").toObject().value("tcp_port").toInt(), 9001);
    // The low 32 bits of the lifetime are stored.
    EXPECT_EQ(SystemSettings().oneTimePasswordExpire().count(), 5);
}

TEST_F(SystemSettingsTest, UserListRoundTripKeepsSessionsAsStored)
{
    base::UserList list;
    base::User manage = base::User::create("anna", "Password1");
    manage.sessions = 1;
    manage.flags = 1;
    base::User view = base::User::create("ben", "Password2");
    view.sessions = 2;
    view.flags = 0;
    list.add(manage);
    list.add(view);
    list.setSeedKey(QByteArray(64, 'k'));

    SystemSettings settings;
    settings.setUserList(list);
    ASSERT_TRUE(settings.save());

    const std::unique_ptr<base::UserList> read = SystemSettings().userList();
    ASSERT_EQ(read->list().size(), 2);
    EXPECT_EQ(read->list()[0].name, "anna");
    EXPECT_EQ(read->list()[0].sessions, 1u);
    EXPECT_EQ(read->list()[0].salt, manage.salt);
    EXPECT_EQ(read->list()[0].verifier, manage.verifier);
    EXPECT_EQ(read->list()[1].sessions, 2u);
    EXPECT_EQ(read->list()[1].flags, 0u);
    EXPECT_EQ(read->seedKey(), QByteArray(64, 'k'));
}

TEST_F(SystemSettingsTest, UserEntriesWithoutVerifierAreDroppedAndNamesMergeIgnoringCase)
{
    const QString salt = QString::fromLatin1(QByteArray("salt").toBase64());
    const QString verifier = QString::fromLatin1(QByteArray("verifier").toBase64());
    auto entry = [&](const char* name, bool with_verifier, int sessions) {
        QJsonObject object{ { "name", name }, { "group", "4096" }, { "salt", salt },
                            { "sessions", sessions }, { "flags", 1 } };
        if (with_verifier)
            object["verifier"] = verifier;
        return object;
    };
    writeFile(QJsonDocument(QJsonObject{ { "host", QJsonObject{ { "users", QJsonArray{
        entry("Carl", true, 2), entry("dora", false, 2), "not an object", entry("CARL", true, 4) } } } } })
                  .toJson());

    const std::unique_ptr<base::UserList> list = SystemSettings().userList();
    ASSERT_EQ(list->list().size(), 1);
    EXPECT_EQ(list->list()[0].name, "CARL");
    EXPECT_EQ(list->list()[0].sessions, 4u);
}

TEST_F(SystemSettingsTest, SeedKeyIsStableOnceStored)
{
    writeFile("{}");
    SystemSettings settings;
    // Without a stored key each list gets a random one; ensureSeedKey stores one.
    EXPECT_NE(settings.userList()->seedKey(), settings.userList()->seedKey());
    EXPECT_TRUE(settings.ensureSeedKey());
    EXPECT_FALSE(settings.ensureSeedKey());
    ASSERT_TRUE(settings.save());

    const QByteArray key = SystemSettings().userList()->seedKey();
    EXPECT_EQ(key.size(), 64);
    EXPECT_EQ(SystemSettings().userList()->seedKey(), key);
}

TEST_F(SystemSettingsTest, FailedLoadKeepsTheDocumentAndLeavesTheFile)
{
    writeFile(R"({"host":{"tcp_port":9100}})");
    SystemSettings settings;
    ASSERT_EQ(settings.tcpPort(), 9100);

    const QByteArray broken[] = { "[]", R"({"host":{"tcp_port":1)", "" , "\xff\xfe"};
    for (const QByteArray& data : broken)
    {
        SCOPED_TRACE(data.toStdString());
        writeFile(data);
        EXPECT_FALSE(settings.load());
        EXPECT_EQ(settings.tcpPort(), 9100);
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), data);
        // A fresh object sees the defaults.
        EXPECT_EQ(SystemSettings().tcpPort(), 8050);
    }

    ASSERT_TRUE(QFile::remove(path()));
    EXPECT_TRUE(settings.load());
    EXPECT_EQ(settings.tcpPort(), 8050);
}

TEST_F(SystemSettingsTest, SaveIsAtomicAndNeverWorldReadable)
{
    writeFile(R"({"host":{"tcp_port":9200}})");
    ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadOther | QFileDevice::ReadGroup));
    struct stat before;
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &before), 0);

    SystemSettings settings;
    settings.setHostEnabled(false);
    ASSERT_TRUE(settings.save());

    struct stat after;
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &after), 0);
    EXPECT_EQ(after.st_mode & 0777, 0660u);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // Replaced by a rename, not rewritten in place.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_FALSE(SystemSettings().isHostEnabled());

    // A folder that cannot take the temporary file: the save fails and the file stays.
    ASSERT_TRUE(QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    settings.setTcpPort(1);
    const bool saved = settings.save();
    QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (::geteuid() != 0)
    {
        EXPECT_FALSE(saved);
        EXPECT_EQ(SystemSettings().tcpPort(), 9200);
    }
}

TEST_F(SystemSettingsTest, PackagedRouterDefaults)
{
    struct Case
    {
        const char* name;
        QByteArray settings;  // Empty: no settings file.
        QByteArray defaults;  // Empty: no defaults file.
        QString address;
        uint16_t port;
    } const cases[] = {
        { "applied", "", R"({"general":{"router":{"address":"r.example","enabled":true}}})", "r.example", 8060 },
        { "with port", "{}", R"({"general":{"router":{"address":"r.example","port":9060}}})", "r.example", 9060 },
        { "empty router object wins", R"({"general":{"router":{}}})",
          R"({"general":{"router":{"address":"r.example"}}})", "", 8060 },
        { "no address", "", R"({"general":{"router":{"port":9060}}})", "", 8060 },
        { "invalid", "", "[1]", "", 8060 },
        { "none", R"({"general":{"router":{"address":"own"}}})", "", "own", 8060 },
    };
    const QString defaults_path = dir_.filePath("kelto_router_defaults.json");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QFile::remove(path());
        QFile::remove(defaults_path);
        if (!c.settings.isEmpty())
            writeFile(c.settings);
        if (!c.defaults.isEmpty())
        {
            QFile file(defaults_path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.defaults);
        }
        const SystemSettings settings;
        EXPECT_EQ(settings.routerAddress(), c.address);
        EXPECT_EQ(settings.routerPort(), c.port);
    }
}

TEST_F(SystemSettingsTest, CheckPasswordUsesTheSavedHash)
{
    EXPECT_FALSE(SystemSettings::checkPassword("secret"));

    const QByteArray salt("0123456789abcdef");
    SystemSettings settings;
    settings.setPasswordSalt(salt);
    settings.setPasswordHash(base::PasswordHash::hash(base::PasswordHash::SCRYPT, "secret", salt));
    EXPECT_FALSE(SystemSettings::checkPassword("secret"));  // Not saved yet.
    ASSERT_TRUE(settings.save());

    EXPECT_TRUE(SystemSettings::checkPassword("secret"));
    EXPECT_FALSE(SystemSettings::checkPassword("Secret"));
    EXPECT_FALSE(SystemSettings::checkPassword(""));
}

// A document that never held the file's keys must not take the file's place: the host's accounts
// and seed key would go. So a save after a read that failed (damaged, or not readable by this
// user) leaves the file, and a user who may not write the file leaves it too.
TEST_F(SystemSettingsTest, FileThatWasNeverReadOrMayNotBeWrittenIsLeftAsItIs)
{
    const QByteArray damaged = R"({"host": {"tcp_port": 9300, "users": [)";
    {
        writeFile(damaged);
        SystemSettings settings;
        settings.setHostEnabled(false);
        EXPECT_FALSE(settings.save());
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), damaged);
    }

    base::sys::ScratchUser user;
    if (!user.isValid())
        GTEST_SKIP() << user.skipReason();
    const QByteArray machine = R"({"host": {"tcp_port": 9300, "seed_key": "c2VlZA=="}})";
    const QByteArray folder = QFile::encodeName(dir_.path());
    const QByteArray native = QFile::encodeName(path());
    struct Case
    {
        const char* name;
        mode_t file_mode;
        bool folder_is_the_users;
    } const cases[] = {
        { "unreadable, in a folder the user may write", 0600, true },
        { "readable, in root's folder", 0644, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        writeFile(machine);
        ASSERT_EQ(::chmod(native.constData(), c.file_mode), 0);
        ASSERT_EQ(::chmod(folder.constData(), 0755), 0);
        ASSERT_EQ(::chown(folder.constData(), c.folder_is_the_users ? user.uid() : 0,
                          c.folder_is_the_users ? user.gid() : 0), 0);
        bool saved = true;
        {
            base::sys::ScopedEffectiveUser as_user(user);
            ASSERT_TRUE(as_user.isValid());
            SystemSettings settings;
            settings.setTcpPort(1);
            saved = settings.save();
            EXPECT_FALSE(SystemSettings::mayWrite(path()));
        }
        ASSERT_EQ(::chown(folder.constData(), 0, 0), 0);
        EXPECT_FALSE(saved);
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), machine);
    }
    EXPECT_TRUE(SystemSettings::mayWrite(path()));
}

} // namespace
} // namespace host
