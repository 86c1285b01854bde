#include "base/codec/codec_threads.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <sched.h>

namespace base {

int processorCount()
{
    int processors = QThread::idealThreadCount();

    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        processors = CPU_COUNT(&set);
    return std::max(processors, 1);
}

int idleProcessorCount()
{
    const int processors = processorCount();

    // The one-minute average follows a lasting load; the tasks runnable right now (less the
    // one reading) catch a load that has only just begun.
    int busy = 0;
    if (FILE* file = std::fopen("/proc/loadavg", "r"))
    {
        double average = 0;
        int runnable = 0;
        int total = 0;
        if (std::fscanf(file, "%lf %*f %*f %d/%d", &average, &runnable, &total) == 3)
            busy = std::max(int(std::lround(average)), runnable - 1);
        std::fclose(file);
    }

    return std::max(processors - busy, 1);
}

int boundedThreadCount(int wanted, int idle_processors)
{
    return std::max(1, std::min(wanted, idle_processors));
}

int sleepingThreadCount(int wanted)
{
    return boundedThreadCount(wanted, processorCount());
}

} // namespace base
