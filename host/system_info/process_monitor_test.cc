#include "host/system_info/process_monitor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace host {
namespace {

// An emulated proc tree whose processes and processor times the test sets between snapshots.
class FakeProc
{
public:
    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }

    void setProcess(int pid, const char* name, int ticks, int start = 1, unsigned flags = 0, int ppid = 1)
    {
        write(QStringLiteral("%1/stat").arg(pid),
              QStringLiteral("%1 (%2) S %3 1 1 0 -1 %4 0 0 0 0 %5 0 0 0 20 0 1 0 %6 1000 100\n")
                  .arg(pid).arg(QString::fromLatin1(name)).arg(ppid).arg(flags).arg(ticks).arg(start).toUtf8());
        write(QStringLiteral("%1/status").arg(pid), "VmRSS:\t 100 kB\n");
    }
    void removeProcess(int pid) { QDir(dir_.filePath(QString::number(pid))).removeRecursively(); }
    void setIdle(int ticks) { write(QStringLiteral("stat"), QStringLiteral("cpu0 0 0 0 %1 0 0 0 0\n").arg(ticks).toUtf8()); }

private:
    void write(const QString& name, const QByteArray& data)
    {
        QDir().mkpath(QFileInfo(dir_.filePath(name)).path());
        QFile file(dir_.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }

    QTemporaryDir dir_;
};

TEST(ProcessMonitorTest, CpuShareOfTheMachineBetweenSnapshots)
{
    // Processes' and idle time growth (ticks) in the second snapshot, and the expected share.
    struct Case
    {
        int busy;
        int idle;
        uint32_t usage;
    } cases[] = { { 300, 700, 30 }, { 1000, 0, 99 }, { 0, 1000, 0 }, { 5, 995, 1 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.busy << "/" << c.idle);
        FakeProc proc;
        ASSERT_TRUE(proc.isValid());
        proc.setProcess(10, "busy", 0);
        proc.setProcess(11, "calm", 0);
        proc.setIdle(0);
        ProcessMonitor monitor(proc.path());
        monitor.processes(false);
        proc.setProcess(10, "busy", c.busy);
        proc.setIdle(c.idle);
        const ProcessMonitor::ProcessTable table = monitor.processes(false);
        ASSERT_TRUE(table.contains(10));
        EXPECT_EQ(table[10].cpu_usage, c.usage);
        EXPECT_EQ(table[11].cpu_usage, 0u);
    }
}

TEST(ProcessMonitorTest, NamesAreFlaggedOnlyWhenNewAndReusedIdsCountAsNew)
{
    FakeProc proc;
    proc.setProcess(10, "first", 50, 100);
    proc.setProcess(20, "stays", 10);
    proc.setIdle(100);
    ProcessMonitor monitor(proc.path());

    ProcessMonitor::ProcessTable table = monitor.processes(false);
    ASSERT_TRUE(table.contains(0));
    EXPECT_FALSE(table[0].name_changed);  // The idle entry has no name.
    EXPECT_TRUE(table[10].name_changed);
    EXPECT_EQ(table[10].name, QStringLiteral("first"));
    EXPECT_TRUE(table[20].user_changed);

    // A reader keeps its view while the monitor merges.
    const ProcessMonitor::ProcessTable held = table;
    proc.setProcess(10, "second", 60, 500);  // The id now belongs to another process.
    proc.removeProcess(20);
    table = monitor.processes(false);
    EXPECT_TRUE(table[10].name_changed);
    EXPECT_EQ(table[10].name, QStringLiteral("second"));
    EXPECT_FALSE(table.contains(20));
    EXPECT_TRUE(held.contains(20));

    table = monitor.processes(false);
    EXPECT_FALSE(table[10].name_changed);
    table = monitor.processes(true);
    EXPECT_TRUE(table[10].name_changed);
}

TEST(ProcessMonitorTest, RefusesToEndWhatTheMachineCannotLose)
{
    FakeProc proc;
    proc.setProcess(1, "init", 10);
    proc.setProcess(2, "kthreadd", 1, 1, 0x00208040, 0);
    proc.setProcess(77, "kworker/0:1", 1, 1, 0x04208060, 2);
    proc.setProcess(::getpid(), "self", 1, 1);
    ProcessMonitor monitor(proc.path());
    monitor.processes(false);
    for (uint32_t pid : { 0u, 1u, 2u, 77u, static_cast<uint32_t>(::getpid()), 12345u })
        EXPECT_FALSE(monitor.endProcess(pid, ::getuid())) << pid;
}

TEST(ProcessMonitorTest, EndsARealProcess)
{
    QProcess sleeper;
    sleeper.start(QStringLiteral("sleep"), { QStringLiteral("30") });
    ASSERT_TRUE(sleeper.waitForStarted(5000));
    const uint32_t pid = static_cast<uint32_t>(sleeper.processId());

    ProcessMonitor monitor;
    const ProcessMonitor::ProcessTable table = monitor.processes(false);
    ASSERT_TRUE(table.contains(pid));
    EXPECT_EQ(table[pid].name, QStringLiteral("sleep"));
    EXPECT_TRUE(table[pid].path.endsWith(QLatin1String("/sleep")));
    EXPECT_FALSE(table[pid].user.isEmpty());
    EXPECT_GT(table[pid].working_set, 0u);

    EXPECT_TRUE(monitor.endProcess(pid, ::getuid()));
    EXPECT_TRUE(sleeper.waitForFinished(5000));
    EXPECT_EQ(sleeper.exitStatus(), QProcess::CrashExit);
    // The id has left the machine: a second attempt is refused by the start-time check.
    EXPECT_FALSE(monitor.endProcess(pid, ::getuid()));
}

} // namespace
} // namespace host
