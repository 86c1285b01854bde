#include "base/sys/detached_process.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace base {
namespace {

// Waits (bounded) until |path| holds a whole line and returns it without the line end.
QByteArray waitForLine(const QString& path)
{
    for (int i = 0; i < 200; ++i)
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
        {
            const QByteArray data = file.readAll();
            if (data.endsWith('\n'))
                return data.chopped(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return QByteArray();
}

TEST(DetachedProcessTest, RunsTheProgramWithQuotedWordsAndNoInheritedDescriptors)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A descriptor without close-on-exec, as asio leaves its sockets.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);

    const QString out = dir.filePath("out");
    const QString command = QStringLiteral("sh -c \"if [ -e /proc/self/fd/%1 ]; then echo inherited; "
                                           "else echo 'clean words'; fi > '%2.tmp'; mv '%2.tmp' '%2'\"")
                                .arg(leaked)
                                .arg(out);
    QString error;
    EXPECT_TRUE(spawnDetached(command, &error)) << error.toStdString();
    EXPECT_EQ(waitForLine(out), "clean words");
    close(leaked);
}

TEST(DetachedProcessTest, FailuresAreReported)
{
    struct Case
    {
        const char* command;
    } const cases[] = { { "" }, { "   " }, { "kelto-no-such-program-here --flag" } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.command);
        QString error;
        EXPECT_FALSE(spawnDetached(QString::fromLatin1(c.command), &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

} // namespace
} // namespace base
