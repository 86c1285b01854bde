#include "base/sys/elevation.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace base::sys {
namespace {

class ElevationTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // A stand-in for the elevation helper with the given shell body.
    QString helper(const char* name, const QByteArray& body)
    {
        const QString path = dir_.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    static bool waitForFile(const QString& path)
    {
        QDeadlineTimer deadline(10000);
        while (!QFileInfo::exists(path) && !deadline.hasExpired())
            QThread::msleep(10);
        return QFileInfo::exists(path);
    }

    QTemporaryDir dir_;
};

TEST_F(ElevationTest, ReportsWhetherTheHelperHandedOver)
{
    const QString marker = dir_.filePath(QStringLiteral("program-ran"));
    // The program keeps running for a while, so the hand-over is seen while it runs; one that
    // has already ended by then counts as started too.
    const QStringList long_program = { QStringLiteral("-c"), QStringLiteral("touch \"$1\"; sleep 1"),
                                       QStringLiteral("sh"), marker };
    const QStringList failing_program = { QStringLiteral("-c"), QStringLiteral("exit 3") };

    struct Case
    {
        const char* name;
        QString helper;
        QStringList arguments;
        ElevatedStart expected;
        bool program_runs;
    } const cases[] = {
        { "granted", helper("granting", "exec \"$@\""), long_program, ElevatedStart::STARTED, true },
        { "granted, program fails at once", helper("granting2", "exec \"$@\""), failing_program,
          ElevatedStart::STARTED, false },
        { "declined", helper("declining", "exit 126"), long_program, ElevatedStart::DECLINED, false },
        { "helper fails", helper("failing", "exit 127"), long_program, ElevatedStart::FAILED, false },
        { "helper killed", helper("killed", "kill -9 $$"), long_program, ElevatedStart::FAILED, false },
        { "no helper", dir_.filePath(QStringLiteral("missing")), long_program, ElevatedStart::FAILED, false },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QFile::remove(marker);
        EXPECT_EQ(startThroughElevationHelper(c.helper, QStringLiteral("/bin/sh"), c.arguments,
                                              std::chrono::seconds(10)),
                  c.expected);
        if (c.program_runs)
        {
            EXPECT_TRUE(waitForFile(marker));
        }
        else if (c.arguments == long_program)
        {
            EXPECT_FALSE(QFileInfo::exists(marker));
        }
    }
}

TEST_F(ElevationTest, HelperThatNeverAnswersIsAFailureAfterTheTimeout)
{
    const QString silent = helper("silent", "sleep 2");
    EXPECT_EQ(startThroughElevationHelper(silent, QStringLiteral("/bin/true"), {},
                                          std::chrono::milliseconds(100)),
              ElevatedStart::FAILED);
}

} // namespace
} // namespace base::sys
