#include "host/user_settings.h"

#include "host/system_settings.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace host {
namespace {

class UserSettingsTest : public ::testing::Test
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
        ASSERT_EQ(file.write(data), data.size());
    }

    QByteArray fileBytes() const
    {
        QFile file(path());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    QJsonObject fileObject() const { return QJsonDocument::fromJson(fileBytes()).object(); }

    QTemporaryDir dir_;
};

TEST_F(UserSettingsTest, DefaultsAndNoWriteWithoutAChange)
{
    const QByteArray original = R"({"host":{"tcp_port":9000},"router":{"enabled":true}})";
    writeFile(original);
    {
        UserSettings settings;
        EXPECT_EQ(settings.filePath(), path());
        EXPECT_EQ(settings.locale(), QLocale::system().bcp47Name());
        EXPECT_EQ(settings.oneTimeSessions(), 127);
        EXPECT_TRUE(settings.sync());
    }
    // Nothing was set, so the shared file is left byte for byte as it was.
    EXPECT_EQ(fileBytes(), original);
}

// A stored value and what the getters make of it.
struct ReadCase
{
    const char* json;
    QString locale;
    int sessions;
};

TEST_F(UserSettingsTest, ReadsTopLevelKeysWithSlash)
{
    const QString system = QLocale::system().bcp47Name();
    const ReadCase cases[] = {
        {R"({"user/Locale":"de-DE","user/OneTimeSessions":12})", "de-DE", 12},
        {R"({"user/Locale":5,"user/OneTimeSessions":"12"})", system, 127},
        {R"({"user/OneTimeSessions":3.5})", system, 127},
        {R"({"user/OneTimeSessions":1e12})", system, 127},
        {R"({"user/OneTimeSessions":0})", system, 0},
        // Nested objects are other keys: the names contain the slash.
        {R"({"user":{"Locale":"fr","OneTimeSessions":3}})", system, 127},
        {R"([1,2,3])", system, 127},
        {"not json", system, 127},
    };
    for (const ReadCase& c : cases)
    {
        SCOPED_TRACE(c.json);
        writeFile(c.json);
        UserSettings settings;
        EXPECT_EQ(settings.locale(), c.locale);
        EXPECT_EQ(settings.oneTimeSessions(), c.sessions);
    }
}

TEST_F(UserSettingsTest, SyncReplacesOnlyItsOwnKeysInTheCurrentFile)
{
    writeFile(R"({"host":{"tcp_port":9000},"user/Locale":"ru"})");
    {
        UserSettings settings;
        settings.setLocale("en-GB");
        settings.setOneTimeSessions(5);
        EXPECT_EQ(settings.locale(), "en-GB");
        EXPECT_EQ(settings.oneTimeSessions(), 5);

        // Another writer saves between construction and destruction; its change survives.
        QJsonObject other = fileObject();
        other.insert("router", QJsonObject{{"enabled", true}});
        ASSERT_TRUE(SystemSettings::writeFile(path(), other));
    }

    const QJsonObject object = fileObject();
    EXPECT_EQ(object.value("user/Locale").toString(), "en-GB");
    EXPECT_EQ(object.value("user/OneTimeSessions").toInt(), 5);
    EXPECT_EQ(object.value("host").toObject().value("tcp_port").toInt(), 9000);
    EXPECT_TRUE(object.value("router").toObject().value("enabled").toBool());
    EXPECT_FALSE(object.contains("user"));
    EXPECT_TRUE(fileBytes().contains("\n    \""));

    UserSettings reread;
    EXPECT_EQ(reread.locale(), "en-GB");
    EXPECT_EQ(reread.oneTimeSessions(), 5);
}

TEST_F(UserSettingsTest, MissingFileIsCreatedWithTheKeysSet)
{
    ASSERT_FALSE(QFileInfo::exists(path()));
    {
        UserSettings settings;
        settings.setOneTimeSessions(3);
    }
    EXPECT_EQ(fileObject(), (QJsonObject{{"user/OneTimeSessions", 3}}));
}

TEST_F(UserSettingsTest, DamagedFileIsNeverOverwritten)
{
    const QByteArray cases[] = {
        R"({"host":{"users":[{"name":"a"}]})",
        R"([{"host":1}])",
        "",
    };
    for (const QByteArray& data : cases)
    {
        SCOPED_TRACE(data.toStdString());
        writeFile(data);
        {
            UserSettings settings;
            settings.setLocale("it");
            EXPECT_FALSE(settings.sync());
        }
        EXPECT_EQ(fileBytes(), data);
    }
}

TEST_F(UserSettingsTest, FileDamagedAfterConstructionIsKept)
{
    writeFile(R"({"host":{}})");
    UserSettings settings;
    settings.setLocale("it");
    const QByteArray damaged = R"({"host":)";
    writeFile(damaged);
    EXPECT_FALSE(settings.sync());
    EXPECT_EQ(fileBytes(), damaged);

    // Once the file is sound again, the pending key is written.
    writeFile(R"({"host":{"tcp_port":1}})");
    EXPECT_TRUE(settings.sync());
    EXPECT_EQ(fileObject().value("user/Locale").toString(), "it");
    EXPECT_EQ(fileObject().value("host").toObject().value("tcp_port").toInt(), 1);
}

} // namespace
} // namespace host
