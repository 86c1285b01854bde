#include "relay/settings.h"

#include "base/crypto/scoped_log_capture.h"
#include "base/sys/scoped_sys_root.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace relay {
namespace {

class RelaySettingsTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(root_.isValid()); }

    QString path() const { return Settings::directoryPath() + QStringLiteral("/relay.json"); }

    void writeFile(const QByteArray& data)
    {
        ASSERT_TRUE(QDir().mkpath(Settings::directoryPath()));
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(data), data.size());
    }

    base::sys::ScopedSysRoot root_;
};

TEST_F(RelaySettingsTest, MissingFileGivesDefaults)
{
    Settings settings;
    EXPECT_TRUE(settings.isEmpty());
    EXPECT_TRUE(settings.filePath().startsWith(root_.path()));
    EXPECT_EQ(settings.peerPort(), 8070);
    EXPECT_EQ(settings.routerPort(), 8060);
    EXPECT_EQ(settings.peerIdleTimeout(), std::chrono::minutes(5));
    EXPECT_EQ(settings.statisticsInterval(), std::chrono::seconds(5));
    EXPECT_EQ(settings.maxPeerCount(), 100);
    EXPECT_FALSE(settings.isStatisticsEnabled());
    EXPECT_TRUE(settings.routerAddress().isEmpty());
    EXPECT_TRUE(settings.peerAddress().isEmpty());
    EXPECT_TRUE(settings.listenInterface().isEmpty());
    EXPECT_TRUE(settings.routerPublicKey().isEmpty());

    // The folder holds a key-bearing file: only its owner may enter it.
    EXPECT_EQ(QFileInfo(Settings::directoryPath()).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                  QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

TEST_F(RelaySettingsTest, UnusableFilesCountAsEmpty)
{
    struct Case
    {
        const char* name;
        QByteArray data;
        bool logged;
    } const cases[] = {
        { "array", "[1, 2]", true },
        { "broken", "{\"peer_port\": ", true },
        { "empty file", "", true },
        { "empty object", "{}", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        writeFile(c.data);
        base::ScopedLogCapture log;
        Settings settings;
        EXPECT_TRUE(settings.isEmpty());
        EXPECT_EQ(settings.peerPort(), 8070);
        EXPECT_EQ(log.contains(QStringLiteral("Failed to parse relay settings:")), c.logged);
    }
}

TEST_F(RelaySettingsTest, NumbersAreReadOnlyAsIntegralJsonNumbers)
{
    struct Case
    {
        const char* json;
        uint16_t port;
    } const cases[] = {
        { "\"9000\"", 8070 },      // A string is not a number.
        { "9000.5", 8070 },        // Nor is a fraction an integer.
        { "9000", 9000 },
        { "65536", 0 },            // The low 16 bits: fails the start check later.
        { "70000", 4464 },
        { "3000000000", 8070 },    // Outside the signed 32-bit range.
        { "true", 8070 },
        { "null", 8070 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.json);
        writeFile(QByteArray("{\"peer_port\": ") + c.json + "}");
        Settings settings;
        EXPECT_EQ(settings.peerPort(), c.port);
    }
}

TEST_F(RelaySettingsTest, ResetAndSaveWriteTheNineKeysPrivately)
{
    {
        Settings settings;
        settings.reset();
        ASSERT_TRUE(settings.save());
    }

    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject expected{
        { "router_address", "127.0.0.1" }, { "router_port", 8060 },
        { "router_public_key", "" },       { "peer_address", "" },
        { "peer_port", 8070 },             { "peer_idle_timeout", 5 },
        { "max_peer_count", 100 },         { "statistics_enabled", false },
        { "statistics_interval", 5 },
    };
    EXPECT_EQ(object, expected);
    EXPECT_EQ(file.permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);

    // Only the settings file is left: the save went through a temporary file and a rename.
    EXPECT_EQ(QDir(Settings::directoryPath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{ QStringLiteral("relay.json") });
}

TEST_F(RelaySettingsTest, FailedSaveIsReportedAndLeavesNothingBehind)
{
    Settings settings;
    settings.reset();
    // A folder where the file should be: the save cannot replace it.
    ASSERT_TRUE(QDir().mkpath(path()));

    base::ScopedLogCapture log;
    EXPECT_FALSE(settings.save());
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to save relay settings:")));
    EXPECT_FALSE(log.contains(QStringLiteral("Relay settings saved to:")));
    EXPECT_TRUE(QFileInfo(path()).isDir());
}

TEST_F(RelaySettingsTest, RouterPublicKeyIsKeptAsBase64)
{
    QByteArray key(32, 0);
    for (int i = 0; i < key.size(); ++i)
        key[i] = static_cast<char>(i * 7 + 1);

    Settings settings;
    settings.setRouterPublicKey(key);
    settings.setRouterAddress(QStringLiteral("router.example"));
    settings.setPeerAddress(QStringLiteral("relay.example"));
    ASSERT_TRUE(settings.save());

    Settings reread;
    EXPECT_EQ(reread.routerPublicKey(), key);
    EXPECT_EQ(reread.routerAddress(), QStringLiteral("router.example"));
    EXPECT_EQ(reread.peerAddress(), QStringLiteral("relay.example"));

    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QJsonDocument::fromJson(file.readAll())
                             .object()
                             .value(QStringLiteral("router_public_key"))
                             .toString();
    EXPECT_EQ(text.size(), 44);

    // Characters outside the alphabet are skipped.
    writeFile("{\"router_public_key\": \"QU*JD\"}");
    EXPECT_EQ(Settings().routerPublicKey(), QByteArray("ABC"));
}

} // namespace
} // namespace relay
