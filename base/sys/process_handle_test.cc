#include "base/sys/process_handle.h"

#include "base/sys/identity.h"
#include "base/sys/scratch_user.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <thread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace base::sys {
namespace {

using namespace std::chrono_literals;

TEST(ProcessHandleTest, IdsAreReadFromStatAndStatus)
{
    const QByteArray stat =
        "4242 (a (b) c) S 1 4240 4239 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 3 0 987654 1000 200 0";
    const QByteArray status = "Name:\tx\nUid:\t1000\t0\t1001\t0\nGid:\t5\t5\t5\t5\n";
    ProcessIds ids;
    ASSERT_TRUE(parseProcessIds(stat, status, &ids));
    EXPECT_EQ(ids.process_group, 4240);
    EXPECT_EQ(ids.session, 4239);
    EXPECT_EQ(ids.start_time, 987654u);
    EXPECT_EQ(ids.real_uid, 1000u);
    EXPECT_EQ(ids.effective_uid, 0u);
    EXPECT_EQ(ids.saved_uid, 1001u);
    EXPECT_FALSE(ids.kernel_thread);

    const QByteArray kthread = "2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0 0 0 0 20 0 1 0 5 0 0 0";
    ASSERT_TRUE(parseProcessIds(kthread, "Uid:\t0\t0\t0\t0\n", &ids));
    EXPECT_TRUE(ids.kernel_thread);

    EXPECT_FALSE(parseProcessIds("garbage", status, &ids));
    EXPECT_FALSE(parseProcessIds(stat, "Name:\tx\n", &ids));
}

TEST(ProcessHandleTest, SignalRuleIsTheKernels)
{
    struct Case
    {
        uint32_t uid;
        uint32_t real;
        uint32_t effective;
        uint32_t saved;
        bool allowed;
    } const cases[] = {
        { 0, 5, 5, 5, true },            // root may signal anything
        { 1000, 1000, 1000, 1000, true },
        { 1000, 0, 0, 0, false },        // a root process
        { 1000, 1000, 0, 0, true },      // a set-uid program the user started
        { 1000, 0, 1000, 1000, true },   // saved uid is the user's
        { 1000, 0, 1000, 0, false },     // effective alone does not count
        { 1000, 1001, 1001, 1001, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.uid << " " << c.real << "/" << c.effective << "/" << c.saved);
        ProcessIds ids;
        ids.real_uid = c.real;
        ids.effective_uid = c.effective;
        ids.saved_uid = c.saved;
        EXPECT_EQ(userMaySignal(c.uid, ids), c.allowed);
    }
}

TEST(ProcessHandleTest, OnlyTheProcessThatStartedThenIsHeld)
{
    QProcess child;
    child.start(QStringLiteral("/bin/sleep"), { QStringLiteral("30") });
    ASSERT_TRUE(child.waitForStarted());
    const int64_t pid = child.processId();

    std::unique_ptr<ProcessHandle> handle = ProcessHandle::open(pid);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->ids().real_uid, ::getuid());
    const uint64_t start_time = handle->ids().start_time;

    // Another start time is another process that had the pid before: never taken.
    EXPECT_FALSE(ProcessHandle::open(pid, start_time + 1));
    std::unique_ptr<ProcessHandle> same = ProcessHandle::open(pid, start_time);
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->sendSignal(SIGKILL));
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_FALSE(handle->isRunning());
    EXPECT_FALSE(handle->sendSignal(SIGKILL));
    EXPECT_FALSE(ProcessHandle::open(pid, start_time));
    EXPECT_FALSE(ProcessHandle::open(0));
}

TEST(ProcessHandleTest, EndingAUnixSessionEndsItsBackgroundPrograms)
{
    // A leader in a session of its own whose children ignore SIGTERM and run in the background.
    const pid_t leader = ::fork();
    ASSERT_GE(leader, 0);
    if (leader == 0)
    {
        ::setsid();
        ::execl("/bin/sh", "sh", "-c", "trap '' TERM; sleep 60 & sleep 60 & wait", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Wait until the two background programs exist.
    std::vector<int64_t> members;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline)
    {
        members.clear();
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs))
        {
            bool ok = false;
            const int64_t pid = entry.toLongLong(&ok);
            std::unique_ptr<ProcessHandle> handle = ok ? ProcessHandle::open(pid) : nullptr;
            if (handle && handle->ids().session == leader && pid != leader)
                members.push_back(pid);
        }
        if (members.size() >= 2)
            break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(members.size(), 2u);

    EXPECT_GE(endProcessSession(leader, 200ms), 3);
    int status = 0;
    ASSERT_EQ(::waitpid(leader, &status, 0), leader);
    for (int64_t pid : members)
    {
        // Reparented to init, which reaps them; a zombie left behind counts as ended.
        std::unique_ptr<ProcessHandle> handle = ProcessHandle::open(pid);
        EXPECT_TRUE(!handle || handle->ids().session != leader) << pid;
    }
}

TEST(ProcessHandleTest, AdministratorsAreRootAndTheAdminGroups)
{
    EXPECT_TRUE(isAdministrator(0));
    ScratchUser user;
    if (!user.isValid())
        GTEST_SKIP() << user.skipReason();
    EXPECT_FALSE(isAdministrator(user.uid()));
    ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/sbin/usermod"),
                                { QStringLiteral("-aG"), QStringLiteral("sudo"), user.name() }), 0);
    EXPECT_TRUE(isAdministrator(user.uid()));
}

} // namespace
} // namespace base::sys
