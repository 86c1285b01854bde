#include "base/sys/process_launcher.h"

#include "base/sys/emulated_sessions.h"
#include "base/sys/identity.h"
#include "base/sys/process_info.h"
#include "base/sys/scoped_sys_root.h"
#include "base/sys/sys_root.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace base::sys {
namespace {

using namespace std::chrono_literals;

constexpr char kShell[] = "/bin/sh";

std::unique_ptr<ChildProcess> startShell(const QString& script, const SessionToken& token = currentProcessToken(),
                                         bool high_priority = false)
{
    QString error;
    std::unique_ptr<ChildProcess> process =
        startProcess(token, QString::fromLatin1(kShell), { QStringLiteral("-c"), script }, high_priority, &error);
    EXPECT_TRUE(process) << error.toStdString();
    return process;
}

// True once |pid| no longer exists at all: ended and reaped (a zombie still exists).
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

bool hasEntry(const QStringList& environment, const QString& entry)
{
    return environment.contains(entry);
}

TEST(ProcessLauncherTest, ReportsExitCodeAndReapsChild)
{
    struct Case
    {
        const char* script;
        int exit_code;
    } cases[] = { { "exit 0", 0 }, { "exit 3", 3 }, { "kill -KILL $$", -1 } };

    for (const Case& test_case : cases)
    {
        SCOPED_TRACE(test_case.script);
        std::unique_ptr<ChildProcess> process = startShell(QString::fromLatin1(test_case.script));
        ASSERT_TRUE(process);
        ASSERT_TRUE(process->waitForFinished(10s));
        EXPECT_FALSE(process->isRunning());
        EXPECT_EQ(process->exitCode(), test_case.exit_code);
        errno = 0;
        EXPECT_NE(::kill(static_cast<pid_t>(process->pid()), 0), 0);
        EXPECT_EQ(errno, ESRCH) << "the child was left as a zombie";
    }
}

// The owner hears of the end once, as soon as it happened, whether the handler was set before
// the end or after it; a handler cleared before the end is never run.
TEST(ProcessLauncherTest, FinishedHandlerRunsOnceWhenTheProcessEnds)
{
    struct Case
    {
        const char* name;
        bool set_after_the_end;
        bool cleared;
    } const cases[] = {
        { "set while it runs", false, false },
        { "set after the end", true, false },
        { "cleared before the end", false, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ChildProcess> process = startShell(QStringLiteral("exec sleep 60"));
        ASSERT_TRUE(process);
        std::atomic<int> runs = 0;
        std::atomic<bool> reaped_when_run = false;
        ChildProcess* raw = process.get();
        auto handler = [&runs, &reaped_when_run, raw]() {
            reaped_when_run = !raw->isRunning() && raw->exitCode() == -1;
            ++runs;
        };
        if (!c.set_after_the_end)
            process->setFinishedHandler(handler);
        if (c.cleared)
            process->setFinishedHandler(nullptr);
        ASSERT_EQ(::kill(static_cast<pid_t>(process->pid()), SIGKILL), 0);
        ASSERT_TRUE(process->waitForFinished(10s));
        if (c.set_after_the_end)
        {
            process->setFinishedHandler(handler);
            EXPECT_EQ(runs.load(), 1) << "not run at once on the calling thread";
        }
        // The waiter runs the handler after it has reaped the process; clearing waits for it.
        const bool expected = !c.cleared;
        for (int i = 0; i < 500 && runs.load() != int(expected); ++i)
            usleep(20000);
        process->setFinishedHandler(nullptr);
        EXPECT_EQ(runs.load(), int(expected));
        if (expected)
        {
            EXPECT_TRUE(reaped_when_run.load());
        }
    }
}

TEST(ProcessLauncherTest, MissingProgramIsAnError)
{
    QString error;
    std::unique_ptr<ChildProcess> process = startProcess(
        currentProcessToken(), QStringLiteral("/nonexistent/kelto_program"), {}, false, &error);
    EXPECT_FALSE(process);
    EXPECT_FALSE(error.isEmpty());
}

TEST(ProcessLauncherTest, TerminateEndsAProcessThatIgnoresTheRequest)
{
    struct Case
    {
        const char* script;
        std::chrono::milliseconds grace;
    } cases[] = {
        // Ends on SIGTERM long before the grace period is over.
        { "exec sleep 60", 60s },
        // An ignored signal stays ignored across exec; only SIGKILL ends it.
        { "trap '' TERM; exec sleep 60", 200ms },
    };
    for (const Case& test_case : cases)
    {
        SCOPED_TRACE(test_case.script);
        std::unique_ptr<ChildProcess> process = startShell(QString::fromLatin1(test_case.script));
        ASSERT_TRUE(process);
        process->terminate(test_case.grace);
        ASSERT_TRUE(process->waitForFinished(20s));
        EXPECT_EQ(process->exitCode(), -1);
    }
}

TEST(ProcessLauncherTest, ProcessesAreReapedWithoutAnybodyWaiting)
{
    // Destroyed while running: asked to end, then reaped in the background.
    std::unique_ptr<ChildProcess> running = startShell(QStringLiteral("exec sleep 60"));
    ASSERT_TRUE(running);
    const int64_t running_pid = running->pid();
    running.reset();
    EXPECT_TRUE(waitUntilGone(running_pid));

    // Detached: keeps running after the object went, and is reaped when it ends by itself.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString release = dir.filePath(QStringLiteral("release"));
    std::unique_ptr<ChildProcess> detached =
        startShell(QStringLiteral("while [ ! -e '%1' ]; do sleep 0.05; done").arg(release));
    ASSERT_TRUE(detached);
    const int64_t detached_pid = detached->pid();
    detached->detach();
    detached.reset();
    EXPECT_EQ(::kill(static_cast<pid_t>(detached_pid), 0), 0) << "a detached process must keep running";
    QFile file(release);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(waitUntilGone(detached_pid));
}

TEST(ProcessLauncherTest, ChildInheritsNoDescriptors)
{
    const int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 3);
    std::unique_ptr<ChildProcess> process =
        startShell(QStringLiteral("test -e /proc/self/fd/%1 && exit 1; exit 0").arg(fd));
    ::close(fd);
    ASSERT_TRUE(process);
    ASSERT_TRUE(process->waitForFinished(10s));
    EXPECT_EQ(process->exitCode(), 0);
}

class SessionTokenTest : public ::testing::Test
{
protected:
    ScopedSysRoot root_;
    EmulatedSessions sessions_;
};

TEST_F(SessionTokenTest, TokensFollowTheSessionRegistry)
{
    ASSERT_TRUE(root_.isValid());
    const uint32_t empty_id = sessions_.add(QString(), QStringLiteral(":77"), false);
    const uint32_t user_id = sessions_.add(QStringLiteral("nobody"), QStringLiteral(":78"), true);
    ASSERT_NE(empty_id, kInvalidSessionId);
    ASSERT_NE(user_id, kInvalidSessionId);

    SessionToken token;
    uint32_t error_code = 0;
    EXPECT_FALSE(createLoggedOnUserToken(4242, &token, &error_code));
    EXPECT_EQ(error_code, ERROR_CODE_FILE_NOT_FOUND);
    EXPECT_FALSE(createLoggedOnUserToken(kInvalidSessionId, &token, &error_code));

    // Nobody logged on: a success without a user.
    ASSERT_TRUE(createLoggedOnUserToken(empty_id, &token, &error_code));
    EXPECT_FALSE(token.hasUser());

    if (!isElevated())
    {
        EXPECT_FALSE(createLoggedOnUserToken(user_id, &token, &error_code));
        EXPECT_EQ(error_code, ERROR_CODE_ACCESS_DENIED);
        EXPECT_FALSE(createSystemTokenForSession(user_id, &token, &error_code));
        GTEST_SKIP() << "Tokens of another user and of the service need root; this test runs as uid "
                     << effectiveUserId();
    }

    ASSERT_TRUE(createLoggedOnUserToken(user_id, &token, &error_code));
    EXPECT_TRUE(token.hasUser());
    EXPECT_FALSE(token.system);
    EXPECT_EQ(token.user, QStringLiteral("nobody"));
    EXPECT_TRUE(hasEntry(token.environment, QStringLiteral("DISPLAY=:78")));
    EXPECT_TRUE(hasEntry(token.environment, QStringLiteral("KELTO_SESSION_ID=%1").arg(user_id)));
    EXPECT_TRUE(hasEntry(token.environment, QStringLiteral("USER=nobody")));
    EXPECT_TRUE(hasEntry(token.environment, QStringLiteral("KELTO_SYS_ROOT=") + root_.path()));

    SessionToken system_token;
    ASSERT_TRUE(createSystemTokenForSession(user_id, &system_token, &error_code));
    EXPECT_TRUE(system_token.system);
    EXPECT_EQ(system_token.uid, 0);
    EXPECT_TRUE(hasEntry(system_token.environment, QStringLiteral("DISPLAY=:78")));
    EXPECT_TRUE(hasEntry(system_token.environment, QStringLiteral("KELTO_SESSION_ID=%1").arg(user_id)));
    EXPECT_FALSE(createSystemTokenForSession(4242, &system_token, &error_code));
}

TEST_F(SessionTokenTest, ProcessRunsWithTheTokensIdentity)
{
    if (!isElevated())
        GTEST_SKIP() << "Starting a process as another user needs root; this test runs as uid " << effectiveUserId();
    uint32_t nobody_uid = 0;
    uint32_t nobody_gid = 0;
    if (!userIdsOf(QStringLiteral("nobody"), &nobody_uid, &nobody_gid))
        GTEST_SKIP() << "This system has no user \"nobody\"";

    const uint32_t id = sessions_.add(QStringLiteral("nobody"), QStringLiteral(":79"), false);
    ASSERT_NE(id, kInvalidSessionId);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The user writes its answer here.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777)));

    // A process started without high priority keeps the niceness of its starter, this test (run
    // under "nice", it is not 0); high priority is an absolute -5.
    errno = 0;
    const int own_niceness = ::getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);

    struct Case
    {
        bool system;
        bool high_priority;
        QString expected;
    } cases[] = {
        { false, true, QStringLiteral("%1 %2 %2 -5 :79 %3").arg(nobody_uid).arg(nobody_gid).arg(id) },
        { false, false, QStringLiteral("%1 %2 %2 %4 :79 %3").arg(nobody_uid).arg(nobody_gid).arg(id).arg(own_niceness) },
        { true, false, QStringLiteral("0 0 0 %2 :79 %1").arg(id).arg(own_niceness) },
    };
    for (const Case& test_case : cases)
    {
        SCOPED_TRACE(test_case.expected.toStdString());
        SessionToken token;
        uint32_t error_code = 0;
        ASSERT_TRUE(test_case.system ? createSystemTokenForSession(id, &token, &error_code)
                                     : createLoggedOnUserToken(id, &token, &error_code));
        const QString output = dir.filePath(QStringLiteral("out"));
        QFile::remove(output);
        std::unique_ptr<ChildProcess> process = startShell(
            QStringLiteral("echo \"$(id -u) $(id -g) $(id -G) $(nice) $DISPLAY $KELTO_SESSION_ID\" > '%1'")
                .arg(output),
            token, test_case.high_priority);
        ASSERT_TRUE(process);
        ASSERT_TRUE(process->waitForFinished(10s));
        EXPECT_EQ(process->exitCode(), 0);
        QFile file(output);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(file.readAll()).trimmed(), test_case.expected);
    }
}

TEST(LogindSessionTokenTest, TokensOfTheRunningSessions)
{
    if (isEmulated() || !Sessions::isLogindRunning() ||
        !QFileInfo::exists(QStringLiteral("/run/dbus/system_bus_socket")))
    {
        GTEST_SKIP() << "No system bus with logind on this machine; the logind session backend is not exercised";
    }

    std::unique_ptr<Sessions> sessions = Sessions::create();
    const QList<SessionRecord> records = sessions->enumerate();
    if (records.isEmpty())
        GTEST_SKIP() << "logind reports no login session to take a token of";
    for (const SessionRecord& record : records)
    {
        SCOPED_TRACE(record.id);
        SessionToken token;
        uint32_t error_code = 0;
        const bool may_take_user = isElevated() || record.uid == static_cast<int64_t>(effectiveUserId());
        if (!may_take_user || record.uid < 0)
            continue;
        ASSERT_TRUE(createLoggedOnUserToken(record.id, &token, &error_code));
        EXPECT_EQ(token.display, record.display);
        EXPECT_TRUE(hasEntry(token.environment, QStringLiteral("KELTO_SESSION_ID=%1").arg(record.id)));
    }
}

} // namespace
} // namespace base::sys
