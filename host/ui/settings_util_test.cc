#include "host/ui/settings_util.h"

#include "host/system_settings.h"
#include "host/testing/message_box_answerer.h"
#include "host/user_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace host {
namespace {

using testing::MessageBoxAnswerer;

const char kDamaged[] = "Unable to read the source file: the file is damaged or has an unknown format.";

class SettingsUtilTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        SystemSettings::setDefaultFolderForTesting(dir_.path());
    }
    void TearDown() override { SystemSettings::setDefaultFolderForTesting(QString()); }

    QString pathOf(const QString& name) const { return dir_.filePath(name); }

    static void write(const QString& path, const QByteArray& data)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(data), data.size());
    }

    static QByteArray read(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        return file.readAll();
    }

    QTemporaryDir dir_;
};

TEST_F(SettingsUtilTest, ExportThenImportElsewhereRoundTrips)
{
    const QByteArray settings = R"({
        "host": {"tcp_port": 8050, "enabled": true, "seed_key": "_bytes:AAECAw==",
                 "users": [{"name": "alice", "salt": "_bytes:keep", "flags": 1}],
                 "security": {"one_time_password": {"length": 8, "characters": 7}}},
        "router": {"enabled": false, "address": "r.example", "port": 8060},
        "update": {"server": "https://u.example", "frequency": 7}
    })";
    write(SystemSettings::defaultFilePath(), settings);
    const QString exported = pathOf("exported.json");

    {
        MessageBoxAnswerer answerer;
        EXPECT_TRUE(SettingsUtil::exportSettings(exported, nullptr));
        ASSERT_EQ(answerer.boxes().size(), 1);
        EXPECT_EQ(answerer.boxes()[0].title, "Information");
        EXPECT_EQ(answerer.boxes()[0].text, "The configuration was successfully exported.");
    }

    const QByteArray exported_bytes = read(exported);
    EXPECT_EQ(QJsonDocument::fromJson(exported_bytes).object(),
              QJsonDocument::fromJson(settings).object());
    // Indented, keys in sorted order.
    EXPECT_TRUE(exported_bytes.contains("\n    \"host\""));
    EXPECT_LT(exported_bytes.indexOf("\"host\""), exported_bytes.indexOf("\"router\""));
    EXPECT_LT(exported_bytes.indexOf("\"router\""), exported_bytes.indexOf("\"update\""));

    // Another computer, with settings of its own.
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    SystemSettings::setDefaultFolderForTesting(other.path());
    write(SystemSettings::defaultFilePath(), R"({"host":{"tcp_port":1234},"extra":1})");
    {
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        EXPECT_TRUE(SettingsUtil::importSettings(exported, nullptr));
        ASSERT_EQ(answerer.boxes().size(), 2);
        EXPECT_EQ(answerer.boxes()[0].icon, QMessageBox::Warning);
        EXPECT_EQ(answerer.boxes()[0].text, "The existing settings will be overwritten. Continue?");
        EXPECT_EQ(answerer.boxes()[1].text, "The configuration was successfully imported.");
    }
    EXPECT_EQ(QJsonDocument::fromJson(read(SystemSettings::defaultFilePath())).object(),
              QJsonDocument::fromJson(settings).object());
    SystemSettings imported;
    EXPECT_EQ(imported.tcpPort(), 8050);
    EXPECT_EQ(imported.oneTimePasswordLength(), 8);
    // The accounts' file stays private to owner and group.
    EXPECT_FALSE(QFileInfo(SystemSettings::defaultFilePath()).permissions().testFlag(
        QFileDevice::ReadOther));
}

// What the copy makes of particular values.
TEST_F(SettingsUtilTest, CopyNormalisesThroughTheSettingsFormat)
{
    struct Case
    {
        const char* source;
        const char* target;
    } const cases[] = {
        // A top-level name that holds a slash is kept whole; inside a group it is a path.
        {R"({"user/Locale":"de","g":{"a/b":1}})", R"({"user/Locale":"de","g":{"a":{"b":1}}})"},
        {R"({"user/Locale":"de","user":{"Locale":"fr"}})", R"({"user/Locale":"de","user":{"Locale":"fr"}})"},
        {R"({"k":"_bytes:AAECAw","u/b":"_bytes:AAECAw"})", R"({"k":"_bytes:AAECAw==","u/b":"_bytes:AAECAw=="})"},
        // An empty object disappears.
        {R"({"a":{},"b":1})", R"({"b":1})"},
        // Arrays are copied as they stand; strings inside are not converted.
        {R"({"host":{"users":["_bytes:AAE",{"k":"_bytes:x"}]}})",
         R"({"host":{"users":["_bytes:AAE",{"k":"_bytes:x"}]}})"},
        // Base64 that is not canonical is written canonically.
        {R"({"k":"_bytes:AAECAw"})", R"({"k":"_bytes:AAECAw=="})"},
        {R"({"n":null,"f":1.5,"t":true})", R"({"n":null,"f":1.5,"t":true})"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        const QString source = pathOf("source.json");
        const QString target = pathOf("target.json");
        QFile::remove(target);
        write(source, c.source);
        MessageBoxAnswerer answerer;
        EXPECT_TRUE(SettingsUtil::copySettings(source, target, nullptr));
        EXPECT_TRUE(answerer.boxes().isEmpty());
        EXPECT_EQ(QJsonDocument::fromJson(read(target)).object(),
                  QJsonDocument::fromJson(c.target).object());
    }
}

// The tray window's language and one-time session types are top-level keys of the same file.
TEST_F(SettingsUtilTest, ExportThenImportKeepsTheTrayWindowsSettings)
{
    write(SystemSettings::defaultFilePath(), R"({"host":{"tcp_port":8050}})");
    {
        UserSettings user_settings;
        user_settings.setLocale(QStringLiteral("de-DE"));
        user_settings.setOneTimeSessions(5);
        ASSERT_TRUE(user_settings.sync());
    }
    const QString exported = pathOf("exported.json");
    {
        MessageBoxAnswerer answerer;
        ASSERT_TRUE(SettingsUtil::exportSettings(exported, nullptr));
    }

    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    SystemSettings::setDefaultFolderForTesting(other.path());
    {
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        ASSERT_TRUE(SettingsUtil::importSettings(exported, nullptr));
    }
    UserSettings imported;
    EXPECT_EQ(imported.locale(), QStringLiteral("de-DE"));
    EXPECT_EQ(imported.oneTimeSessions(), 5);
    EXPECT_EQ(SystemSettings().tcpPort(), 8050);
}

TEST_F(SettingsUtilTest, ShorterDocumentLeavesNoTraceOfTheLongerTarget)
{
    const QString source = pathOf("source.json");
    const QString target = pathOf("target.json");
    write(source, R"({"a":1})");
    write(target, QByteArray(4096, ' ') + R"({"long":"tail"})");
    MessageBoxAnswerer answerer(QMessageBox::Yes);
    EXPECT_TRUE(SettingsUtil::copySettings(source, target, nullptr));
    EXPECT_EQ(read(target), QJsonDocument(QJsonObject{{"a", 1}}).toJson(QJsonDocument::Indented));
}

TEST_F(SettingsUtilTest, DecliningTheOverwriteLeavesTheTarget)
{
    const QString source = pathOf("source.json");
    const QString target = pathOf("target.json");
    write(source, R"({"a":1})");
    write(target, "old");
    MessageBoxAnswerer answerer(QMessageBox::No);
    EXPECT_FALSE(SettingsUtil::copySettings(source, target, nullptr));
    ASSERT_EQ(answerer.boxes().size(), 1);
    EXPECT_EQ(answerer.boxes()[0].text, "The existing settings will be overwritten. Continue?");
    EXPECT_EQ(read(target), "old");
}

TEST_F(SettingsUtilTest, FailuresWarnAndLeaveTheTarget)
{
    QDir(dir_.path()).mkdir("folder");
    struct Case
    {
        const char* name;
        const char* source;      // nullptr: no source file
        bool source_is_folder;
        const char* target_name;
        bool target_exists;
        const char* message;
    } const cases[] = {
        {"missing source", nullptr, false, "target.json", true, "Source settings file does not exist."},
        {"source is a folder", nullptr, true, "target.json", true, "Unable to open the source file."},
        {"not JSON", "{\"a\":", false, "target.json", true, kDamaged},
        {"empty source", "", false, "target.json", true, kDamaged},
        {"top level array", "[{\"a\":1}]", false, "target.json", true, kDamaged},
        {"top level number", "42", false, "new.json", false, kDamaged},
        {"target folder missing", "{\"a\":1}", false, "absent/target.json", false,
         "Unable to open the target file."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString source = c.source_is_folder ? pathOf("folder") : pathOf("source.json");
        QFile::remove(pathOf("source.json"));
        if (c.source)
            write(source, c.source);
        const QString target = pathOf(c.target_name);
        if (c.target_exists)
            write(target, "old");

        MessageBoxAnswerer answerer(QMessageBox::Yes);
        EXPECT_FALSE(SettingsUtil::copySettings(source, target, nullptr));
        ASSERT_FALSE(answerer.boxes().isEmpty());
        EXPECT_EQ(answerer.boxes().last().title, "Warning");
        EXPECT_EQ(answerer.boxes().last().icon, QMessageBox::Warning);
        EXPECT_EQ(answerer.boxes().last().text, c.message);
        if (c.target_exists)
            EXPECT_EQ(read(target), "old");
        else
            EXPECT_FALSE(QFileInfo::exists(target));
    }
}

TEST_F(SettingsUtilTest, ImportOfADamagedFileKeepsTheSettings)
{
    const QByteArray settings = R"({"host":{"users":[{"name":"alice"}]}})";
    write(SystemSettings::defaultFilePath(), settings);
    const QString source = pathOf("empty.json");
    write(source, "");
    MessageBoxAnswerer answerer;
    EXPECT_FALSE(SettingsUtil::importSettings(source, nullptr));
    EXPECT_EQ(answerer.texts(), QStringList{kDamaged});
    EXPECT_EQ(read(SystemSettings::defaultFilePath()), settings);
}

} // namespace
} // namespace host
