#include "base/sys/power_event_monitor.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>

namespace base::sys {
namespace {

const QByteArray kSuspend =
    "signal time=1765870000.101 sender=:1.4 -> destination=(null destination) serial=812 "
    "path=/org/freedesktop/login1; interface=org.freedesktop.login1.Manager; member=PrepareForSleep\n"
    "   boolean true\n";
const QByteArray kResume =
    "signal time=1765870042.877 sender=:1.4 -> destination=(null destination) serial=815 "
    "path=/org/freedesktop/login1; interface=org.freedesktop.login1.Manager; member=PrepareForSleep\n"
    "   boolean false\n";

TEST(PrepareForSleepParserTest, MonitorOutputToPowerEvents)
{
    const QByteArray other_interface =
        "signal time=1.0 sender=:1.9 -> destination=(null destination) serial=2 path=/x; "
        "interface=org.example.Fake; member=PrepareForSleep\n   boolean true\n";
    const QByteArray other_member =
        "signal time=1.0 sender=:1.4 -> destination=(null destination) serial=3 "
        "path=/org/freedesktop/login1; interface=org.freedesktop.login1.Manager; member=SessionNew\n"
        "   string \"3\"\n   boolean true\n";
    const QByteArray unindented_argument =
        "signal time=1.0 sender=:1.4 -> destination=(null destination) serial=4 "
        "path=/org/freedesktop/login1; interface=org.freedesktop.login1.Manager; member=PrepareForSleep\n"
        "boolean true\n";

    struct Case
    {
        const char* name;
        QByteArray output;
        std::vector<uint32_t> events;
    } const cases[] = {
        { "suspend then resume", kSuspend + kResume,
          { POWER_EVENT_SUSPEND, POWER_EVENT_RESUME_AUTOMATIC } },
        { "monitor's own greeting first",
          "signal time=1.0 sender=org.freedesktop.DBus -> destination=:1.7 serial=2 "
          "path=/org/freedesktop/DBus; interface=org.freedesktop.DBus; member=NameAcquired\n"
          "   string \":1.7\"\n" + kSuspend,
          { POWER_EVENT_SUSPEND } },
        { "another interface's signal of that name", other_interface, {} },
        { "another signal of logind", other_member, {} },
        { "argument not indented", unindented_argument, {} },
        { "only the first argument counts", kSuspend + "   boolean false\n", { POWER_EVENT_SUSPEND } },
        { "line too long", "signal " + QByteArray(100 * 1024, 'x') + "\n   boolean true\n", {} },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PrepareForSleepParser whole;
        EXPECT_EQ(whole.feed(c.output), c.events);

        // Pipe reads cut the output anywhere.
        PrepareForSleepParser bytewise;
        std::vector<uint32_t> events;
        for (char byte : c.output)
        {
            std::vector<uint32_t> more = bytewise.feed(QByteArray(1, byte));
            events.insert(events.end(), more.begin(), more.end());
        }
        EXPECT_EQ(events, c.events);
    }
}

TEST(PowerEventMonitorTest, ReadsEventsFromTheMonitorProgramUntilItEnds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString output = dir.filePath(QStringLiteral("output"));
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kSuspend + kResume);
    file.close();

    PowerEventMonitor::setCommandForTesting({ QStringLiteral("/bin/cat"), output });
    std::unique_ptr<PowerEventMonitor> monitor = PowerEventMonitor::start();
    PowerEventMonitor::setCommandForTesting({});
    ASSERT_TRUE(monitor);

    std::vector<uint32_t> events;
    QDeadlineTimer deadline(10000);
    while (!monitor->hasEnded() && !deadline.hasExpired())
    {
        pollfd fd = { monitor->fd(), POLLIN, 0 };
        poll(&fd, 1, 100);
        std::vector<uint32_t> more = monitor->readEvents();
        events.insert(events.end(), more.begin(), more.end());
    }
    EXPECT_TRUE(monitor->hasEnded());
    EXPECT_EQ(events, (std::vector<uint32_t>{ POWER_EVENT_SUSPEND, POWER_EVENT_RESUME_AUTOMATIC }));

    PowerEventMonitor::setCommandForTesting({ QStringLiteral("/nonexistent/monitor") });
    EXPECT_FALSE(PowerEventMonitor::start());
    PowerEventMonitor::setCommandForTesting({});
}

} // namespace
} // namespace base::sys
