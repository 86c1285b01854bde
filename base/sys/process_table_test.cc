#include "base/sys/process_table.h"

#include "base/sys/fake_sysfs_root.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

namespace base::sys {
namespace {

// "pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime
// stime cutime cstime priority nice num_threads itrealvalue starttime ..."
QByteArray statLine(int pid, const char* comm, int ppid, unsigned flags, int utime, int stime,
                    int threads, int start)
{
    return QStringLiteral("%1 (%2) S %3 1 1 0 -1 %4 0 0 0 0 %5 %6 0 0 20 0 %7 0 %8 1000 100\n")
        .arg(pid).arg(QString::fromUtf8(comm)).arg(ppid).arg(flags).arg(utime).arg(stime).arg(threads).arg(start)
        .toUtf8();
}

TEST(ProcessTableTest, StatLines)
{
    const uint64_t tick = 10000000ULL / static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
    struct Case
    {
        QByteArray text;
        bool ok;
        const char* name;
        int64_t ppid;
        uint64_t cpu_ticks;
        uint32_t threads;
        bool kernel_thread;
    } cases[] = {
        { statLine(42, "sleep", 1, 0x400000, 3, 4, 1, 900), true, "sleep", 1, 7, 1, false },
        { statLine(43, "a b) (c", 1, 0, 0, 0, 2, 1), true, "a b) (c", 1, 0, 2, false },
        { statLine(2, "kthreadd", 0, 0x208040, 0, 0, 1, 1), true, "kthreadd", 0, 0, 1, true },
        { statLine(99, "kworker/0:1", 2, 0x4208060, 5, 0, 1, 5), true, "kworker/0:1", 2, 5, 1, true },
        { statLine(44, "averyveryverylongname", 1, 0, 1, 1, 1, 1), true, "averyveryverylongname", 1, 2, 1, false },
        { "12 (cut) S 1 1", false, "", 0, 0, 0, false },
        { "no parentheses at all", false, "", 0, 0, 0, false },
        { "", false, "", 0, 0, 0, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text.constData());
        ProcessRecord record;
        ASSERT_EQ(ProcessTableReader::parseStat(c.text.constData(), static_cast<size_t>(c.text.size()), &record), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(std::string(record.name), std::string(c.name).substr(0, 15));
        EXPECT_EQ(record.ppid, c.ppid);
        EXPECT_EQ(record.cpu_time, c.cpu_ticks * tick);
        EXPECT_EQ(record.thread_count, c.threads);
        EXPECT_EQ(record.kernel_thread, c.kernel_thread);
    }
}

TEST(ProcessTableTest, SnapshotOfAFakeTreeAndMachineFigures)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto write = [&](const QString& name, const QByteArray& data) {
        QDir().mkpath(QFileInfo(dir.filePath(name)).path());
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    };
    write("1/stat", statLine(1, "init", 0, 0x400100, 10, 5, 1, 1));
    write("1/status", "Name:\tinit\nVmHWM:\t 2000 kB\nVmRSS:\t 1500 kB\nRssAnon:\t 300 kB\n");
    write("77/stat", statLine(77, "worker", 1, 0, 1, 1, 4, 50));
    write("88/stat", "garbage");
    write("self/stat", statLine(5, "self", 1, 0, 0, 0, 1, 1));
    write("stat", "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 50 0 50 400 0 0 0 0 0 0\n"
                  "cpu1 50 0 50 300 100 0 0 0 0 0\nintr 1\n");
    write("meminfo", "MemTotal:  1000 kB\nMemFree: 100 kB\nMemAvailable:  250 kB\n");

    ProcessTableReader reader(dir.path());
    std::vector<ProcessRecord> records;
    ASSERT_TRUE(reader.snapshot(&records));
    ASSERT_EQ(records.size(), 2u);
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    EXPECT_EQ(records[0].working_set, 1500u * 1024);
    EXPECT_EQ(records[0].peak_working_set, 2000u * 1024);
    EXPECT_EQ(records[0].private_working_set, 300u * 1024);
    EXPECT_EQ(records[1].thread_count, 4u);
    EXPECT_EQ(records[1].working_set, 0u);

    const uint64_t tick = 10000000ULL / static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
    const std::vector<ProcessorTimes> times = reader.processorTimes();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[0].idle, 400 * tick);
    EXPECT_EQ(times[0].total, 500 * tick);
    EXPECT_EQ(times[1].idle, 400 * tick);
    EXPECT_EQ(reader.memoryLoad(), 75u);

    EXPECT_FALSE(ProcessTableReader(dir.filePath("missing")).snapshot(&records));
}

} // namespace
} // namespace base::sys
