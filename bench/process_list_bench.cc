// A full refresh of the process list (the task manager's and the Processes category's work: one
// snapshot of the proc tree merged into the table) with 2,000 processes in an emulated proc
// tree, against a plain loop that opens and reads the same stat and status files. Both run in
// every iteration, taking turns at going first, and the benchmark reports both times and their
// ratio (monitor over plain reads; 1 means the refresh costs no more than reading the files).

#include "host/system_info/process_monitor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kProcesses = 2000;

class EmulatedProc
{
public:
    EmulatedProc()
    {
        for (int pid = 100; pid < 100 + kProcesses; ++pid)
        {
            const QString dir = dir_.filePath(QString::number(pid));
            QDir().mkpath(dir);
            write(dir + QStringLiteral("/stat"),
                  QStringLiteral("%1 (worker-%1) S 1 %1 %1 0 -1 4194560 120 0 0 0 %2 %3 0 0 20 0 4 0 %4 "
                                 "10485760 256 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n")
                      .arg(pid).arg(pid % 97).arg(pid % 13).arg(1000 + pid).toUtf8());
            QByteArray status = QStringLiteral("Name:\tworker-%1\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t%1\nPid:\t%1\n"
                                               "PPid:\t1\nVmPeak:\t  10240 kB\nVmSize:\t  10240 kB\nVmHWM:\t   2048 kB\n"
                                               "VmRSS:\t   1024 kB\nRssAnon:\t    512 kB\nRssFile:\t    512 kB\n"
                                               "Threads:\t4\n").arg(pid).toUtf8();
            status += QByteArray("SigQ:\t0/31503\nCapEff:\t0000000000000000\nvoluntary_ctxt_switches:\t10\n");
            write(dir + QStringLiteral("/status"), status);
        }
        write(dir_.filePath(QStringLiteral("stat")), "cpu0 100 0 100 800 0 0 0 0 0 0\ncpu1 100 0 100 800 0 0 0 0 0 0\n");
        write(dir_.filePath(QStringLiteral("meminfo")), "MemTotal: 1000 kB\nMemAvailable: 500 kB\n");
    }

    QString path() const { return dir_.path(); }

private:
    static void write(const QString& path, const QByteArray& data)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(data);
    }

    QTemporaryDir dir_;
};

// The baseline: open and read every process's stat and status file, nothing parsed.
size_t plainRead(const QByteArray& root)
{
    size_t total = 0;
    char buffer[4096];
    char path[512];
    for (int pid = 100; pid < 100 + kProcesses; ++pid)
    {
        for (const char* name : { "stat", "status" })
        {
            std::snprintf(path, sizeof(path), "%s/%d/%s", root.constData(), pid, name);
            const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            ssize_t n = 0;
            while ((n = ::read(fd, buffer, sizeof(buffer))) > 0)
                total += static_cast<size_t>(n);
            ::close(fd);
        }
    }
    return total;
}

void BM_ProcessListRefresh(benchmark::State& state)
{
    EmulatedProc proc;
    const QByteArray root = QFile::encodeName(proc.path());
    host::ProcessMonitor monitor(proc.path());
    monitor.processes(false);  // New processes look up their owner and path once; refreshes do not.

    double monitor_seconds = 0;
    double plain_seconds = 0;
    bool monitor_first = true;
    for (auto _ : state)
    {
        auto runMonitor = [&]() {
            const auto start = std::chrono::steady_clock::now();
            const host::ProcessMonitor::ProcessTable table = monitor.processes(false);
            benchmark::DoNotOptimize(table.size());
            monitor_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        auto runPlain = [&]() {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(plainRead(root));
            plain_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        if (monitor_first)
        {
            runMonitor();
            runPlain();
        }
        else
        {
            runPlain();
            runMonitor();
        }
        monitor_first = !monitor_first;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["monitor_ms"] = monitor_seconds * 1000 / iterations;
    state.counters["plain_ms"] = plain_seconds * 1000 / iterations;
    state.counters["monitor_over_plain"] = plain_seconds > 0 ? monitor_seconds / plain_seconds : 0;
    state.counters["processes"] = kProcesses;
}
BENCHMARK(BM_ProcessListRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
