#include "base/json_settings_format.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace base {
namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// QSettings caches what it last wrote per file name; a copy under a new name makes the next
// store really parse the file.
QString freshCopy(const QString& path)
{
    const QString copy = path + QStringLiteral(".copy.json");
    QFile::remove(copy);
    if (!QFile::copy(path, copy))
        return {};
    return copy;
}

QSettings::SettingsMap readWithFormat(const QString& path)
{
    QFile file(path);
    QSettings::SettingsMap map;
    if (!file.open(QIODevice::ReadOnly) || !JsonSettingsFormat::read(file, map))
        ADD_FAILURE() << "unreadable " << path.toStdString();
    return map;
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
}

class JsonSettingsFormatTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("store.json"));
    }

    QTemporaryDir dir_;
    QString path_;
};

TEST_F(JsonSettingsFormatTest, StoreRoundTripsValues)
{
    struct Case
    {
        const char* key;
        QVariant written;
        QVariant read;  // What a fresh store gives back.
    } const cases[] = {
        { "text", QStringLiteral("hello \"world\" ü"), QStringLiteral("hello \"world\" ü") },
        { "empty_text", QString(""), QString("") },
        { "int", 42, 42 },
        { "negative", -7, -7 },
        { "int64", qint64(1) << 40, qint64(1) << 40 },
        { "double", 2.5, 2.5 },
        { "bool", true, true },
        { "list", QStringList{ "a", "b" }, QVariantList{ "a", "b" } },
        { "variant_list", QVariantList{ 1, "x", false }, QVariantList{ 1, "x", false } },
        { "bytes", QByteArray("\x00\x01\xfe\xff", 4), QByteArray("\x00\x01\xfe\xff", 4) },
        { "bytes_empty", QByteArray(), QByteArray() },
        { "bytes_padded", QByteArray("ab"), QByteArray("ab") },
        { "group/key", QStringLiteral("inner"), QStringLiteral("inner") },
        { "group/sub/deep", 3, 3 },
        { "group/sub/bytes", QByteArray("xyz"), QByteArray("xyz") },
        { "Key", QStringLiteral("upper"), QStringLiteral("upper") },
        { "key", QStringLiteral("lower"), QStringLiteral("lower") },
    };

    {
        QSettings settings(path_, JsonSettingsFormat::format());
        for (const Case& c : cases)
            settings.setValue(QString::fromLatin1(c.key), c.written);
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }

    QSettings settings(freshCopy(path_), JsonSettingsFormat::format());
    ASSERT_EQ(settings.status(), QSettings::NoError);
    EXPECT_EQ(settings.allKeys().size(), std::size(cases));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        const QVariant value = settings.value(QString::fromLatin1(c.key));
        EXPECT_EQ(value.typeId() == QMetaType::QByteArray,
                  c.read.typeId() == QMetaType::QByteArray);
        EXPECT_EQ(value, c.read) << value.toString().toStdString();
    }

    settings.beginGroup(QStringLiteral("group"));
    EXPECT_EQ(settings.childGroups(), QStringList{ "sub" });
    EXPECT_EQ(settings.childKeys(), QStringList{ "key" });
}

TEST_F(JsonSettingsFormatTest, FileIsIndentedJsonWithGroupsAsObjects)
{
    {
        QSettings settings(path_, JsonSettingsFormat::format());
        settings.setValue(QStringLiteral("top"), 1);
        settings.setValue(QStringLiteral("group/bytes"), QByteArray("ab"));
        settings.setValue(QStringLiteral("group/empty"), QByteArray());
        settings.setValue(QStringLiteral("group/sub/text"), QStringLiteral("t"));
    }

    const QByteArray content = readFile(path_);
    EXPECT_TRUE(content.contains("\n    \"group\": {")) << content.toStdString();

    const QJsonObject root = QJsonDocument::fromJson(content).object();
    EXPECT_EQ(root.value("top").toInt(), 1);
    const QJsonObject group = root.value("group").toObject();
    EXPECT_EQ(group.value("bytes").toString(), QStringLiteral("_bytes:YWI="));
    EXPECT_EQ(group.value("empty").toString(), QStringLiteral("_bytes:"));
    EXPECT_EQ(group.value("sub").toObject().value("text").toString(), QStringLiteral("t"));
}

TEST(JsonSettingsFormatReadTest, Contents)
{
    struct Case
    {
        const char* name;
        QByteArray content;
        bool ok;
        QSettings::SettingsMap expected;
    } const cases[] = {
        { "zero-length file", "", true, {} },
        { "top-level array", "[1, 2, {\"a\": 1}]", true, {} },
        { "empty group", "{\"a\": {}, \"b\": {\"c\": {}}}", true, {} },
        { "not json", "{\"a\": ", false, {} },
        { "white space only", "  \n", false, {} },
        { "top-level number", "5", false, {} },
        { "nested groups", "{\"a\": {\"b\": {\"c\": \"x\"}}, \"d\": 2}", true,
          { { "a/b/c", QStringLiteral("x") }, { "d", 2 } } },
        { "case-sensitive names", "{\"Key\": 1, \"key\": 2}", true, { { "Key", 1 }, { "key", 2 } } },
        { "bytes", "{\"b\": \"_bytes:AAH/\"}", true, { { "b", QByteArray("\x00\x01\xff", 3) } } },
        { "empty bytes", "{\"b\": \"_bytes:\"}", true, { { "b", QByteArray() } } },
        { "marker is case-sensitive", "{\"b\": \"_BYTES:AAH/\"}", true,
          { { "b", QStringLiteral("_BYTES:AAH/") } } },
        { "array value", "{\"l\": [1, \"s\"]}", true, { { "l", QVariantList{ 1, "s" } } } },
        { "slash in member name", "{\"a/b\": 1, \"a\": {\"c\": 2}}", true,
          { { "a/b", 1 }, { "a/c", 2 } } },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QByteArray content = c.content;
        QBuffer buffer(&content);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        QSettings::SettingsMap map;
        EXPECT_EQ(JsonSettingsFormat::read(buffer, map), c.ok);
        EXPECT_EQ(map, c.expected);
    }
}

TEST(JsonSettingsFormatWriteTest, PlainValueGivesWayToGroup)
{
    const QSettings::SettingsMap map = { { "a", 1 }, { "a/b", 2 } };
    QByteArray content;
    QBuffer buffer(&content);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(JsonSettingsFormat::write(buffer, map));

    buffer.close();
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QSettings::SettingsMap read;
    ASSERT_TRUE(JsonSettingsFormat::read(buffer, read));
    EXPECT_EQ(read, (QSettings::SettingsMap{ { "a/b", 2 } }));
}

TEST(JsonSettingsFormatWriteTest, BytesInsideListsAreNotMarked)
{
    const QSettings::SettingsMap map = {
        { "list", QVariantList{ QByteArray("xy") } },
        { "map", QVariantMap{ { "k", QByteArray("xy") } } },
    };
    QByteArray content;
    QBuffer buffer(&content);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(JsonSettingsFormat::write(buffer, map));
    EXPECT_FALSE(content.contains("_bytes:")) << content.toStdString();
}

TEST(JsonSettingsFormatWriteTest, DeviceThatRefusesBytesFails)
{
    QByteArray content;
    QBuffer buffer(&content);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    EXPECT_FALSE(JsonSettingsFormat::write(buffer, { { "a", 1 } }));
}

TEST_F(JsonSettingsFormatTest, CorruptedFileIsReportedAndKept)
{
    const QByteArray corrupted = "{\"host_id\": 12, \"key\": \"_bytes:AAAA";
    writeFile(path_, corrupted);

    {
        QSettings settings(path_, JsonSettingsFormat::format());
        EXPECT_FALSE(settings.contains(QStringLiteral("host_id")));
        EXPECT_EQ(settings.value(QStringLiteral("host_id"), 5).toInt(), 5);
        EXPECT_TRUE(settings.allKeys().isEmpty());
        EXPECT_EQ(settings.status(), QSettings::FormatError);
        settings.sync();
    }

    EXPECT_EQ(readFile(path_), corrupted);
}

// A sync that cannot write the whole file (a full disk, here a file-size limit) must leave the
// previous store complete and readable.
TEST_F(JsonSettingsFormatTest, FailedSyncKeepsPreviousStore)
{
    {
        QSettings settings(path_, JsonSettingsFormat::format());
        settings.setValue(QStringLiteral("kept"), QStringLiteral("old"));
    }
    const QByteArray before = readFile(path_);
    ASSERT_FALSE(before.isEmpty());

    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*saved_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);

    QSettings::Status status;
    {
        rlimit limited = saved;
        limited.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

        QSettings settings(path_, JsonSettingsFormat::format());
        settings.setValue(QStringLiteral("kept"), QStringLiteral("new"));
        settings.setValue(QStringLiteral("large"), QByteArray(64 * 1024, 'x'));
        settings.sync();
        status = settings.status();

        setrlimit(RLIMIT_FSIZE, &saved);
    }
    std::signal(SIGXFSZ, saved_handler);

    EXPECT_EQ(status, QSettings::AccessError);
    EXPECT_EQ(readFile(path_), before);
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{ "store.json" });
    EXPECT_EQ(readWithFormat(path_),
              (QSettings::SettingsMap{ { "kept", QStringLiteral("old") } }));
}

TEST_F(JsonSettingsFormatTest, NamedStoreUsesJsonExtension)
{
    const QSettings::Format format = JsonSettingsFormat::format();
    EXPECT_EQ(JsonSettingsFormat::format(), format);

    QSettings::setPath(format, QSettings::UserScope, dir_.path());
    QSettings settings(format, QSettings::UserScope, QStringLiteral("kelto"),
                       QStringLiteral("client"));
    EXPECT_EQ(settings.fileName(), dir_.filePath(QStringLiteral("kelto/client.json")));
}

} // namespace
} // namespace base
