#include "base/xml_settings_format.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace base {
namespace {

std::string toText(const QSettings::SettingsMap& map)
{
    QString text;
    QDebug(&text) << map;
    return text.toStdString();
}

bool readXml(QByteArray content, QSettings::SettingsMap* map)
{
    QBuffer buffer(&content);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    return XmlSettingsFormat::read(buffer, *map);
}

TEST(XmlSettingsFormatTest, ValueToText)
{
    struct Case
    {
        const char* name;
        QVariant value;
        const char* type;
        const char* text;
    } const cases[] = {
        { "invalid", QVariant(), "invalid", "" },
        { "bool", true, "", "true" },
        { "int", -42, "", "-42" },
        { "uint", 7u, "", "7" },
        { "int64", qint64(1) << 40, "", "1099511627776" },
        { "double", 1.5, "", "1.5" },
        { "string", QStringLiteral("text"), "", "text" },
        { "bytes", QByteArray("\x01\xab\x00", 3), "bytes", "01ab00" },
        { "rect", QRect(10, 20, 300, 400), "rect", "10 20 300 400" },
        { "size", QSize(640, 480), "size", "640 480" },
        { "point", QPoint(-5, 7), "point", "-5 7" },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QString type = QStringLiteral("stale");
        EXPECT_EQ(XmlSettingsFormat::variantToString(c.value, &type), QString::fromLatin1(c.text));
        EXPECT_EQ(type, QString::fromLatin1(c.type));
    }
}

TEST(XmlSettingsFormatTest, TextToValue)
{
    struct Case
    {
        const char* text;
        const char* type;
        QVariant expected;
    } const cases[] = {
        { "10 20 300 400", "rect", QRect(10, 20, 300, 400) },
        { "  10   20 300 400 ", "rect", QRect(10, 20, 300, 400) },
        { "10 20 300", "rect", QStringLiteral("10 20 300") },
        { "640 480", "size", QSize(640, 480) },
        { "640", "size", QStringLiteral("640") },
        { "-5 7", "point", QPoint(-5, 7) },
        { "x 7", "point", QPoint(0, 7) },
        { "4294967296 7", "point", QPoint(0, 7) },
        { "0aff", "bytes", QByteArray("\x0a\xff") },
        { "anything", "invalid", QVariant() },
        { "42", "", QStringLiteral("42") },
        { "text", "unknown", QStringLiteral("text") },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.text) + " / " + c.type);
        const QVariant value = XmlSettingsFormat::stringToVariant(QString::fromLatin1(c.text),
                                                                  QString::fromLatin1(c.type));
        EXPECT_EQ(value.typeId(), c.expected.typeId());
        EXPECT_EQ(value, c.expected);
    }
}

TEST(XmlSettingsFormatTest, VariantTypeRoundTrips)
{
    const QVariant values[] = {
        QStringList{ "a", "b" },
        QVariantList{ 1, QStringLiteral("x"), QByteArray("y") },
        QVariantMap{ { "k", 2 } },
    };

    for (const QVariant& value : values)
    {
        SCOPED_TRACE(value.typeName());
        QString type;
        const QString text = XmlSettingsFormat::variantToString(value, &type);
        EXPECT_EQ(type, QStringLiteral("variant"));
        EXPECT_EQ(XmlSettingsFormat::stringToVariant(text, type), value);
    }
}

// A store as earlier releases left it on disk.
TEST(XmlSettingsFormatTest, ReadsLegacyFile)
{
    const QByteArray content = R"(<?xml version="1.0" encoding="UTF-8"?>
<settings>
    <value name="HostId">12345</value>
    <group name="Window">
        <value name="Geometry" type="rect">10 20 300 400</value>
        <value name="Size" type="size">640 480</value>
        <group name="Deep">
            <value name="Origin" type="point">3 4</value>
        </group>
    </group>
    <value name="HostKey" type="bytes">00ff10</value>
    <value name="Blank">   </value>
    <value name="Gone" type="invalid"/>
    <value name="Flag">true<value name="Inner">x &amp; &lt;y&gt;</value>
    </value>
</settings>
)";

    QSettings::SettingsMap map;
    ASSERT_TRUE(readXml(content, &map));
    const QSettings::SettingsMap expected = {
        { "HostId", QStringLiteral("12345") },
        { "Window/Geometry", QRect(10, 20, 300, 400) },
        { "Window/Size", QSize(640, 480) },
        { "Window/Deep/Origin", QPoint(3, 4) },
        { "HostKey", QByteArray("\x00\xff\x10", 3) },
        { "Flag", QStringLiteral("true") },
        { "Flag/Inner", QStringLiteral("x & <y>") },
    };
    EXPECT_EQ(map, expected) << toText(map);
}

TEST(XmlSettingsFormatTest, MalformedFilesFail)
{
    struct Case
    {
        const char* name;
        const char* content;
    } const cases[] = {
        { "element before the root", "<other name=\"a\"><settings/></other>" },
        { "element without name", "<settings><value>1</value></settings>" },
        { "element with empty name", "<settings><value name=\"\">1</value></settings>" },
        { "text directly in root", "<settings>stray</settings>" },
        { "unclosed element", "<settings><value name=\"a\">1</settings>" },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QSettings::SettingsMap map;
        EXPECT_FALSE(readXml(c.content, &map));
    }
}

TEST(XmlSettingsFormatTest, StoreRoundTripsWithLegacyTypes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("host_storage.conf"));

    {
        QSettings settings(path, XmlSettingsFormat::format());
        settings.setValue(QStringLiteral("a"), 1);
        settings.setValue(QStringLiteral("a/b"), QStringLiteral("continued"));
        settings.setValue(QStringLiteral("bool"), false);
        settings.setValue(QStringLiteral("bytes"), QByteArray("\x00\x7f\x80", 3));
        settings.setValue(QStringLiteral("empty_bytes"), QByteArray());
        settings.setValue(QStringLiteral("group/rect"), QRect(-1, 2, 30, 40));
        settings.setValue(QStringLiteral("group/sub/point"), QPoint(5, 6));
        settings.setValue(QStringLiteral("group/sub/size"), QSize(7, 8));
        settings.setValue(QStringLiteral("group2/list"), QStringList{ "x", "y" });
        settings.setValue(QStringLiteral("invalid"), QVariant());
        settings.setValue(QStringLiteral("spaces"), QStringLiteral("   "));
        settings.setValue(QStringLiteral("text"), QStringLiteral("<&> \"quoted\""));
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    EXPECT_TRUE(content.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_TRUE(content.contains("<value name=\"invalid\" type=\"invalid\"/>"))
        << content.toStdString();

    // QSettings caches what it last wrote per file name; a copy makes the store parse the file.
    const QString copy = dir.filePath(QStringLiteral("copy.conf"));
    ASSERT_TRUE(QFile::copy(path, copy));
    QSettings settings(copy, XmlSettingsFormat::format());
    ASSERT_EQ(settings.status(), QSettings::NoError);
    const QSettings::SettingsMap expected = {
        { "a", QStringLiteral("1") },
        { "a/b", QStringLiteral("continued") },
        { "bool", QStringLiteral("false") },
        { "bytes", QByteArray("\x00\x7f\x80", 3) },
        { "group/rect", QRect(-1, 2, 30, 40) },
        { "group/sub/point", QPoint(5, 6) },
        { "group/sub/size", QSize(7, 8) },
        { "group2/list", QStringList{ "x", "y" } },
        { "text", QStringLiteral("<&> \"quoted\"") },
    };
    QSettings::SettingsMap read;
    for (const QString& key : settings.allKeys())
        read.insert(key, settings.value(key));
    EXPECT_EQ(read, expected) << toText(read);
    EXPECT_EQ(settings.value(QStringLiteral("bool")).toBool(), false);
}

TEST(XmlSettingsFormatTest, BrokenStoreIsFormatError)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("host_storage.conf"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<settings><value>1</value></settings>");
    }

    QSettings settings(path, XmlSettingsFormat::format());
    EXPECT_TRUE(settings.allKeys().isEmpty());
    EXPECT_EQ(settings.status(), QSettings::FormatError);
}

} // namespace
} // namespace base
