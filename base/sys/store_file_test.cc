#include "base/sys/state_file.h"
#include "base/sys/store_file.h"

#include "base/crypto/scoped_log_capture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>

namespace base::sys {
namespace {

uint32_t stateFileMode(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0xFFFFFFFF;
    return st.st_mode & 07777;
}

void putFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
}

TEST(StateFileTest, EmulatedStateIsWrittenForAllToReadAndFailsQuietlyWithErrno)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QJsonObject state;
    state[QStringLiteral("rules")] = QJsonArray{ 1, 2 };

    ScopedLogCapture log;
    const QString path = dir.filePath(QStringLiteral("a/b/firewall.json"));
    ASSERT_TRUE(writeJsonObjectFile(path, state, kEmulatedStateWrite));
    EXPECT_EQ(stateFileMode(path), 0644u);
    EXPECT_EQ(readEmulatedState(path), state);

    // A file where the folder should be.
    putFile(dir.filePath(QStringLiteral("plain")), "x");
    errno = 0;
    EXPECT_FALSE(writeJsonObjectFile(dir.filePath(QStringLiteral("plain/state.json")), state,
                                     kEmulatedStateWrite));
    EXPECT_EQ(errno, ENOTDIR);
    // A folder that refuses the file (as root every folder lets files in: a folder at the path).
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("taken.json/inside")));
    errno = 0;
    EXPECT_FALSE(writeJsonObjectFile(dir.filePath(QStringLiteral("taken.json")), state,
                                     kEmulatedStateWrite));
    EXPECT_NE(errno, 0);
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

TEST(StateFileTest, UnusableStateReadsEmptyWithoutALogLineWhileAStoreLogsIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case
    {
        const char* name;
        QByteArray content;  // Null: no file.
        qint64 max_size;
        bool store_logs;     // readJsonObjectFile() in its default form logs an ERROR.
    } const cases[] = {
        { "missing", QByteArray(), 1024, false },
        { "empty", QByteArray(""), 1024, true },
        { "malformed", QByteArray("{\"a\":"), 1024, true },
        { "an array", QByteArray("[1, 2]"), 1024, true },
        { "oversized", QByteArray("{\"a\": \"0123456789\"}"), 10, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".json"));
        if (!c.content.isNull())
            putFile(path, c.content);

        {
            ScopedLogCapture log;
            EXPECT_TRUE(readEmulatedState(path, c.max_size).isEmpty());
            EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
        }
        {
            ScopedLogCapture log;
            QJsonObject object;
            QString error;
            const StoreRead read = readJsonObjectFile(path, &object, &error, c.max_size);
            EXPECT_EQ(read, c.content.isNull() ? StoreRead::ABSENT : StoreRead::FAILED);
            EXPECT_TRUE(object.isEmpty());
            EXPECT_EQ(log.contains(QStringLiteral("Unable to read")), c.store_logs);
            EXPECT_EQ(error.isEmpty(), !c.store_logs);
        }
    }
}

TEST(StateFileTest, AStoreKeepsItsPrivateModeAndReportsFailures)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("keys.json"));
    ASSERT_TRUE(writeJsonObjectFile(path, QJsonObject{ { QStringLiteral("k"), 1 } }));
    EXPECT_EQ(stateFileMode(path), 0600u);

    ASSERT_TRUE(QFile::link(path, dir.filePath(QStringLiteral("link.json"))));
    ScopedLogCapture log;
    QString error;
    EXPECT_FALSE(writeJsonObjectFile(dir.filePath(QStringLiteral("link.json")), QJsonObject(), {}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("symbolic link")));
    EXPECT_TRUE(log.contains(QStringLiteral("Unable to save")));
}

} // namespace
} // namespace base::sys
