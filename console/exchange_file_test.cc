#include "console/exchange_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace console {
namespace {

using proto::address_book::Computer;

Computer computer(const char* name, const char* address, uint32_t port, const char* user,
                  const char* comment)
{
    Computer c;
    c.set_name(name);
    c.set_address(address);
    c.set_port(port);
    c.set_username(user);
    c.set_password("never exported");
    c.set_comment(comment);
    return c;
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(ExchangeFileTest, ExportThenImportKeepsQuotesCommasAndNonAsciiInEveryFormat)
{
    const QList<Computer> computers = {
        computer("Büro \"Nord\", 2. OG", "10.0.0.5", 8051, "admin", "says \"hi\", then, leaves"),
        computer("東京オフィス", "123456789", 0, "", ""),
        computer("", "host.example", 8050, "user.name", "ünïcödé"),
    };
    QTemporaryDir dir;
    for (const char* name : { "list.csv", "list.CSV", "list.json", "list.kab" })
    {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        const auto format = exchangeFormatOf(path);
        ASSERT_TRUE(format.has_value());
        QString error;
        ASSERT_TRUE(saveComputersToFile(computers, path, *format, &error)) << error.toStdString();

        QList<Computer> read;
        ASSERT_TRUE(loadComputersFromFile(path, *format, &read, &error)) << error.toStdString();
        ASSERT_EQ(read.size(), computers.size());
        for (int i = 0; i < read.size(); ++i)
        {
            EXPECT_EQ(read[i].name(), computers[i].name());
            EXPECT_EQ(read[i].address(), computers[i].address());
            EXPECT_EQ(read[i].port(), computers[i].port());
            EXPECT_EQ(read[i].username(), computers[i].username());
            EXPECT_EQ(read[i].comment(), computers[i].comment());
            EXPECT_EQ(read[i].password(), "");
            // Imported computers open a desktop-manage session like a new computer.
            EXPECT_EQ(read[i].session_type(), proto::peer::SESSION_TYPE_DESKTOP_MANAGE);
        }
    }
}

TEST(ExchangeFileTest, CsvFileStartsWithBomAndHeaderAndQuotesEveryTextField)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("one.csv");
    QString error;
    ASSERT_TRUE(saveComputersToFile({ computer("a\"b", "h", 1, "u", "c") }, path, ExchangeFormat::CSV, &error));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("\xEF\xBB\xBFName,Address,Port,Username,Password,Comment\n"
                                      "\"a\"\"b\",\"h\",1,\"u\",\"\",\"c\"\n"));
}

TEST(ExchangeFileTest, ForeignHeadersMapTheirColumns)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::string first_name;
        std::string first_address;
        uint32_t first_port;
    } cases[] = {
        { "device code", "DeviceID,Name\n123456789,Office PC\n", "Office PC", "123456789", 0 },
        { "alias", "Alias,ID,Extra\nKitchen,987,x\n", "Kitchen", "987", 0 },
        { "other export", "ID,Password\n555,secret\n", "555", "secret", 0 },
        { "own layout", "Name,Address,Port,Username,Password,Comment\nPC,10.1.1.1,notanumber\n",
          "PC", "10.1.1.1", 0 },
        { "own layout with port", "Name,Address,Port\r\n  PC , h ,9000\r\n\r\n", "PC", "h", 9000 },
        { "single field foreign", "DeviceID,Name\n42\n", "", "", 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QList<Computer> read;
        QString error;
        ASSERT_TRUE(parseCsvComputers(QByteArray(c.text), &read, &error));
        ASSERT_EQ(read.size(), 1);
        EXPECT_EQ(read[0].name(), c.first_name);
        EXPECT_EQ(read[0].address(), c.first_address);
        EXPECT_EQ(read[0].port(), c.first_port);
    }
}

TEST(ExchangeFileTest, CsvLinesSplitOnUnquotedCommasOnly)
{
    struct Case
    {
        const char* line;
        QStringList fields;
    } cases[] = {
        { "", { "" } },
        { "a,", { "a", "" } },
        { "\"a,b\",c", { "a,b", "c" } },
        { "x\"y,z\"w,v", { "xy,zw", "v" } },
        { "\"say \"\"hi\"\"\"", { "say \"hi\"" } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(splitCsvLine(QString::fromUtf8(c.line)), c.fields);
    }
}

TEST(ExchangeFileTest, JsonDocumentsAreCheckedBeforeAnythingIsTaken)
{
    struct Case
    {
        const char* name;
        ExchangeFormat format;
        const char* text;
        bool ok;
        int count;
        const char* error;
    } cases[] = {
        { "empty array", ExchangeFormat::JSON, "[]", true, 0, "" },
        { "computers not array", ExchangeFormat::JSON, "{\"computers\": 5}", true, 0, "" },
        { "not json", ExchangeFormat::JSON, "Name,Address", false, 0, "Invalid JSON format" },
        { "scalar", ExchangeFormat::JSON, "5", false, 0, "Invalid JSON format" },
        { "foreign marker kab", ExchangeFormat::ADDRESS_BOOK,
          "{\"format\": \"Other\", \"computers\": [{}]}", false, 0, "Unsupported address book format" },
        { "foreign marker json", ExchangeFormat::JSON, "{\"format\": \"Other\", \"computers\": [{}]}", true,
          1, "" },
        { "own marker", ExchangeFormat::ADDRESS_BOOK,
          "{\"format\": \"Kelto Address Book\", \"computers\": [{}, 3, {\"port\": \"8050\"}]}", true, 2, "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QList<Computer> read;
        QString error;
        EXPECT_EQ(parseJsonComputers(QByteArray(c.text), c.format, &read, &error), c.ok);
        EXPECT_EQ(read.size(), c.count);
        EXPECT_EQ(error, QString::fromUtf8(c.error));
    }

    QList<Computer> read;
    QString error;
    ASSERT_TRUE(parseJsonComputers("[{\"port\": \"8050\", \"name\": 7}, {\"port\": -3}]", ExchangeFormat::JSON,
                                   &read, &error));
    EXPECT_EQ(read[0].port(), 8050u);
    EXPECT_EQ(read[0].name(), "");
    EXPECT_EQ(read[1].port(), 0u);
}

TEST(ExchangeFileTest, FailuresAreReportedNotSwallowed)
{
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(saveComputersToFile({}, dir.filePath("missing/x.csv"), ExchangeFormat::CSV, &error));
    EXPECT_TRUE(error.startsWith("Cannot open file for writing: "));

    QList<Computer> read;
    EXPECT_FALSE(loadComputersFromFile(dir.filePath("absent.csv"), ExchangeFormat::CSV, &read, &error));
    EXPECT_TRUE(error.startsWith("Cannot open file for reading: "));

    writeAll(dir.filePath("blank.csv"), "\n\n");
    EXPECT_FALSE(loadComputersFromFile(dir.filePath("blank.csv"), ExchangeFormat::CSV, &read, &error));
    EXPECT_EQ(error, "CSV file is empty");

    // /dev/full accepts the open and refuses every byte.
    if (QFile::exists("/dev/full"))
    {
        error.clear();
        EXPECT_FALSE(saveComputersToFile({ computer("a", "b", 1, "", "") }, "/dev/full", ExchangeFormat::JSON,
                                         &error));
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_FALSE(exchangeFormatOf("list.txt").has_value());
}

} // namespace
} // namespace console
