// The process's resident memory, as the benchmarks that measure memory read it.

#ifndef BENCH_BENCH_MEMORY_H
#define BENCH_BENCH_MEMORY_H

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// Resident set size of this process in KiB (VmRSS of /proc/self/status), 0 when unreadable.
inline long residentKiB()
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n'))
    {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

#endif // BENCH_BENCH_MEMORY_H
