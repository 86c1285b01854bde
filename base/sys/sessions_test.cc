#include "base/sys/sessions.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace base::sys {
namespace {

class LogindProbeTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    void TearDown() override { Sessions::setLoginctlForTesting(QString()); }

    QString script(const char* name, const QByteArray& body)
    {
        const QString path = dir_.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    QTemporaryDir dir_;
};

// Whether logind runs is its answer, not a folder left in the image.
TEST_F(LogindProbeTest, LogindRunsOnlyWhenItAnswers)
{
    struct Case
    {
        const char* what;
        QString program;
        bool running;
    };
    const Case cases[] = {
        { "systemd is not init",
          script("not_booted", "echo 'System has not been booted with systemd as init system (PID 1). Can'\"'\"'t operate.' >&2; exit 1"),
          false },
        { "no answer in time", script("hangs", "exec sleep 30"), false },
        { "no such program", dir_.filePath(QStringLiteral("missing")), false },
        { "sessions listed", script("answers", "echo '1 1000 alice seat0 tty2'; exit 0"), true },
    };
    for (const Case& test_case : cases)
    {
        SCOPED_TRACE(test_case.what);
        Sessions::setLoginctlForTesting(test_case.program);
        EXPECT_EQ(Sessions::isLogindRunning(), test_case.running);
    }
}

// This machine as the issue found it: the folder exists and loginctl says systemd is not init.
TEST_F(LogindProbeTest, LeftoverSeatsFolderIsNotALogind)
{
    QProcess loginctl;
    loginctl.start(QStringLiteral("loginctl"), { QStringLiteral("list-sessions") });
    const bool answers = loginctl.waitForFinished(10000) && loginctl.exitStatus() == QProcess::NormalExit &&
                         loginctl.exitCode() == 0;
    if (!QFileInfo(QStringLiteral("/run/systemd/seats")).isDir() || answers)
        GTEST_SKIP() << "this machine has no leftover seats folder without a logind";
    EXPECT_FALSE(Sessions::isLogindRunning());
}

} // namespace
} // namespace base::sys
