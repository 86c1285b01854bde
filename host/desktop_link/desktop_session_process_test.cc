#include "host/desktop_link/desktop_session_process.h"

#include "base/logging.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/identity.h"
#include "base/sys/scoped_sys_root.h"
#include "host/testing/host_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace host {
namespace {

using testing::procList;
using testing::procUid;

bool waitUntilGone(int64_t pid)
{
    for (int i = 0; i < 500; ++i)
    {
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            return true;
        usleep(20000);
    }
    return false;
}

class DesktopSessionProcessTest : public ::testing::Test
{
protected:
    void TearDown() override { DesktopSessionProcess::setExecutableForTesting(QString()); }

    base::sys::ScopedSysRoot root_;
    base::sys::EmulatedSessions sessions_;
};

TEST_F(DesktopSessionProcessTest, NeverStartsInTheServicesOrAnInvalidSession)
{
    DesktopSessionProcess::setExecutableForTesting(QStringLiteral(KELTO_TEST_SESSION_PROCESS));
    for (base::SessionId id : { base::SessionId(0), base::SessionId(0xFFFFFFFF) })
    {
        SCOPED_TRACE(id);
        EXPECT_FALSE(DesktopSessionProcess::create(id, QStringLiteral("channel")));
    }
}

TEST_F(DesktopSessionProcessTest, AgentRunsInTheSessionUntilDestroyed)
{
    ASSERT_TRUE(root_.isValid());
    // The agent is the session user's: root starts it as that user (here "nobody"); anybody
    // else only for itself.
    const QString user = base::sys::isElevated() ? QStringLiteral("nobody")
                                                 : base::sys::userNameOf(base::sys::effectiveUserId());
    uint32_t user_uid = 0;
    uint32_t user_gid = 0;
    ASSERT_TRUE(base::sys::userIdsOf(user, &user_uid, &user_gid));
    const base::SessionId id = sessions_.add(user, QStringLiteral(":93"), false);
    ASSERT_NE(id, 0xFFFFFFFFu);

    // A folder with a space in its name still starts the right program.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("app dir")));
    // The session's user must reach the program.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                      QFileDevice::ExeOther));
    const QString program = dir.filePath(QStringLiteral("app dir/agent"));
    ASSERT_TRUE(QFile::link(QStringLiteral(KELTO_TEST_SESSION_PROCESS), program));
    DesktopSessionProcess::setExecutableForTesting(program);

    std::unique_ptr<DesktopSessionProcess> process =
        DesktopSessionProcess::create(id, QStringLiteral("1.2.3"));
    ASSERT_TRUE(process);
    const int64_t pid = process->pid();
    ASSERT_GT(pid, 0);

    const QList<QByteArray> expected_args = { program.toLocal8Bit(), "--channel_id", "1.2.3", "--log-level",
                                              QByteArray::number(base::minLogLevel()) };
    EXPECT_EQ(procList(pid, "cmdline"), expected_args);
    const QList<QByteArray> environment = procList(pid, "environ");
    EXPECT_TRUE(environment.contains("DISPLAY=:93"));
    EXPECT_TRUE(environment.contains("KELTO_SESSION_ID=" + QByteArray::number(id)));
    EXPECT_EQ(procUid(pid), static_cast<int64_t>(user_uid));

    process.reset();
    EXPECT_TRUE(waitUntilGone(pid)) << "the agent must end and be reaped when its object goes";
}

TEST_F(DesktopSessionProcessTest, LoginScreenWithoutUserGetsTheServicesIdentity)
{
    if (!base::sys::isElevated())
        GTEST_SKIP() << "only root can start an agent that keeps the service's identity";
    DesktopSessionProcess::setExecutableForTesting(QStringLiteral(KELTO_TEST_SESSION_PROCESS));
    const base::SessionId id = sessions_.add(QString(), QStringLiteral(":94"), false);
    ASSERT_NE(id, 0xFFFFFFFFu);
    std::unique_ptr<DesktopSessionProcess> process = DesktopSessionProcess::create(id, QStringLiteral("y"));
    ASSERT_TRUE(process);
    EXPECT_EQ(procUid(process->pid()), 0);
    EXPECT_TRUE(procList(process->pid(), "environ").contains("DISPLAY=:94"));
}

TEST_F(DesktopSessionProcessTest, UnknownSessionFallsBackToAPlainChild)
{
    DesktopSessionProcess::setExecutableForTesting(QStringLiteral(KELTO_TEST_SESSION_PROCESS));
    std::unique_ptr<DesktopSessionProcess> process = DesktopSessionProcess::create(77, QStringLiteral("x"));
    ASSERT_TRUE(process);
    const int64_t pid = process->pid();
    EXPECT_FALSE(procList(pid, "environ").contains("KELTO_SESSION_ID=77"));
    EXPECT_EQ(procUid(pid), base::sys::effectiveUserId());
    process.reset();
    EXPECT_TRUE(waitUntilGone(pid));

    DesktopSessionProcess::setExecutableForTesting(QStringLiteral("/nonexistent/kelto_all_in_one"));
    EXPECT_FALSE(DesktopSessionProcess::create(77, QStringLiteral("x")));
}

} // namespace
} // namespace host
