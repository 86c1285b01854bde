#include "router/settings.h"

#include "base/crypto/scoped_log_capture.h"
#include "base/sys/scoped_sys_root.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace router {
namespace {

constexpr int kGroupOrOther = 0x0077;
constexpr int kOwner = 0x7000;

int permissionBits(const QString& path)
{
    return QFileInfo(path).permissions().toInt();
}

class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(sys_root_.isValid()); }

    QString path() const { return Settings::directory() + QStringLiteral("/router.json"); }

    void writeFile(const QByteArray& data)
    {
        QDir().mkpath(Settings::directory());
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }

    QJsonObject readFile() const
    {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly))
            return QJsonObject();
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    base::sys::ScopedSysRoot sys_root_;
};

TEST_F(SettingsTest, MissingFileGivesDefaultsSilently)
{
    base::ScopedLogCapture log;
    Settings settings;
    EXPECT_EQ(settings.filePath(), path());
    EXPECT_EQ(settings.port(), 8060);
    EXPECT_TRUE(settings.listenInterface().isEmpty());
    EXPECT_TRUE(settings.privateKey().isEmpty());
    EXPECT_TRUE(settings.publicKey().isEmpty());
    EXPECT_TRUE(settings.seedKey().isEmpty());
    for (const char* key : { "client_white_list", "host_white_list", "admin_white_list",
                             "relay_white_list" })
    {
        EXPECT_FALSE(settings.whiteList(key).has_value()) << key;
    }
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();

    // The folder holds the private key: only its owner may enter it.
    EXPECT_EQ(permissionBits(Settings::directory()) & kGroupOrOther, 0);
}

// The file holds the router's identity: one that does not read is never written over, so the
// key stays recoverable by hand.
TEST_F(SettingsTest, NonObjectDocumentIsLoggedAndNeverReplaced)
{
    for (const char* content : { "[1, 2, 3]", "{\"private_key\": \"a2V5\",}", "" })
    {
        SCOPED_TRACE(content);
        writeFile(content);
        base::ScopedLogCapture log;
        Settings settings;
        EXPECT_TRUE(log.contains("Failed to parse router settings:"));
        EXPECT_FALSE(settings.loadError().isEmpty());
        EXPECT_EQ(settings.port(), 8060);

        settings.reset();
        settings.setSeedKey(QByteArray(64, 'x'));
        EXPECT_FALSE(settings.save());
        EXPECT_FALSE(log.contains("Router settings saved to:"));
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray(content));
    }
}

TEST_F(SettingsTest, PortReadsOnlyIntegralNumbers)
{
    struct Case
    {
        const char* json;
        int port;
    } const cases[] = {
        { R"({"port": 8061})", 8061 },
        { R"({"port": "8061"})", 8060 },
        { R"({"port": 8061.5})", 8060 },
        { R"({"port": 65536})", 65536 },
        { R"({})", 8060 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.json);
        writeFile(c.json);
        EXPECT_EQ(Settings().port(), c.port);
    }
}

TEST_F(SettingsTest, WhiteLists)
{
    struct Case
    {
        const char* json;
        std::optional<QStringList> expected;
        int invalid_lines;
        bool admits_nobody_logged;
    } const cases[] = {
        // Absent or empty: everyone.
        { R"({})", std::nullopt, 0, false },
        { R"({"client_white_list": ""})", std::nullopt, 0, false },
        { R"({"client_white_list": ";;"})", std::nullopt, 0, false },
        // Entries kept in order, bad ones dropped with a line each.
        { R"({"client_white_list": "10.0.0.1;;fe80::1;10.0.0.0/8;router-1"})",
          QStringList{ "10.0.0.1", "fe80::1" }, 2, false },
        // Present but without one valid entry: nobody, never everybody.
        { R"({"client_white_list": "router-1;10.0.0.0/8"})", QStringList(), 2, true },
        { R"({"client_white_list": ["10.0.0.1"]})", QStringList(), 0, true },
        { R"({"client_white_list": 5})", QStringList(), 0, true },
        { R"({"client_white_list": null})", QStringList(), 0, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.json);
        writeFile(c.json);
        Settings settings;
        base::ScopedLogCapture log;
        EXPECT_EQ(settings.whiteList("client_white_list"), c.expected);

        int invalid_lines = 0;
        for (const QString& line : log.lines())
            invalid_lines += line.contains("Invalid IP address") ? 1 : 0;
        EXPECT_EQ(invalid_lines, c.invalid_lines);
        EXPECT_EQ(log.contains("no peer of this kind is admitted"), c.admits_nobody_logged);
    }
}

TEST_F(SettingsTest, KeysRoundTripAndUnknownKeysSurviveSave)
{
    writeFile(R"({"port": 9000, "custom": "kept", "host_white_list": "127.0.0.1"})");
    const QByteArray public_key(32, '\x7f');
    {
        Settings settings;
        settings.setPublicKey(public_key);
        EXPECT_EQ(settings.publicKey(), public_key);
        ASSERT_TRUE(settings.save());
    }

    const QJsonObject object = readFile();
    EXPECT_EQ(object.value("public_key").toString().size(), 44);
    EXPECT_EQ(object.value("custom").toString(), "kept");
    EXPECT_EQ(object.value("port").toInt(), 9000);
    EXPECT_EQ(Settings().publicKey(), public_key);

    // The file holds the private key: owner read and write only.
    EXPECT_EQ(permissionBits(path()) & kGroupOrOther, 0);
    EXPECT_EQ(permissionBits(path()) & kOwner,
              (QFileDevice::ReadOwner | QFileDevice::WriteOwner).toInt());
}

TEST_F(SettingsTest, ResetLeavesOnlyThePort)
{
    writeFile(R"({"port": 9000, "private_key": "AAAA", "custom": 1})");
    Settings settings;
    settings.reset();
    ASSERT_TRUE(settings.save());
    EXPECT_EQ(readFile(), QJsonObject({ { "port", 8060 } }));
}

TEST_F(SettingsTest, FailedSaveIsReportedAndLeavesNoTemporaryFile)
{
    writeFile(R"({"port": 9000})");
    Settings settings;
    settings.setPrivateKey(QByteArray(32, 'k'));

    // A folder where the temporary file would go: the write cannot complete.
    QFile::remove(path());
    ASSERT_TRUE(QDir().mkpath(path()));
    base::ScopedLogCapture log;
    EXPECT_FALSE(settings.save());
    EXPECT_TRUE(log.contains("Failed to save router settings:"));
    EXPECT_FALSE(log.contains("Router settings saved to:"));
    EXPECT_TRUE(QFileInfo(path()).isDir());
    EXPECT_EQ(QDir(Settings::directory()).entryList(QDir::Files), QStringList());
}

} // namespace
} // namespace router
