// The path from a change on the display to the frame in the service, at 1920×1080: a private
// Xvfb, the service's desktop session manager on this process's main thread and a real desktop
// agent process capturing into shared memory. Each round draws one rectangle through a second
// connection, notes the time once the X server has it, and waits for the service to receive a
// frame whose updated region holds the rectangle and whose pixels show its colour.
//
// Baseline, in the same run: one memcpy of a 1920×1080 32-bit frame. Reported per change size:
// the median latency and its ratio to the median memcpy time. The agent captures at the fastest
// pace (60 per second) and each change is drawn at another moment of the capture period, so a
// change waits from 0 to 16 ms for the next capture; the "pace-free" ratio subtracts half a
// period, the mean of that wait.
//
// Usage: kelto_agent_link_bench [rounds]   (the agent body is found beside this program or by
// KELTO_DESKTOP_AGENT).

#include "base/asio_event_dispatcher.h"
#include "base/desktop/frame.h"
#include "base/desktop/xvfb_test_support.h"
#include "base/logging.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/x11_display.h"
#include "base/testing/test_support.h"
#include "host/desktop_link/desktop_session_manager.h"
#include "host/desktop_link/desktop_session_process.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double memcpyMedianMs()
{
    const size_t bytes = 1920 * 1080 * 4;
    std::vector<uint8_t> source(bytes, 0x5a);
    std::vector<uint8_t> target(bytes);
    std::vector<double> times;
    for (int i = 0; i < 200; ++i)
    {
        source[static_cast<size_t>(i) % bytes] = static_cast<uint8_t>(i);
        const auto start = Clock::now();
        std::memcpy(target.data(), source.data(), bytes);
        const auto end = Clock::now();
        if (target[static_cast<size_t>(i) % bytes] != static_cast<uint8_t>(i))
            std::abort();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    return median(times);
}

uint32_t pixelAt(const base::Frame& frame, const QPoint& point)
{
    uint32_t pixel = 0;
    std::memcpy(&pixel, frame.frameData() + point.y() * frame.stride() + point.x() * 4, 4);
    return pixel & 0xFFFFFF;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication::setEventDispatcher(new base::AsioEventDispatcher());
    QCoreApplication application(argc, argv);
    base::LogConfig log_config;
    log_config.destinations = 0;
    base::startLogging(log_config);

    const int rounds = argc > 1 ? std::max(5, atoi(argv[1])) : 40;

    QByteArray agent_program = qgetenv("KELTO_DESKTOP_AGENT");
    if (agent_program.isEmpty())
        agent_program = KELTO_DESKTOP_AGENT_BODY;

    base::testing::XvfbDisplay xvfb(QStringLiteral("1920x1080"));
    if (!xvfb.isRunning())
    {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }

    QTemporaryDir sys_root;
    qputenv("KELTO_SYS_ROOT", sys_root.path().toLocal8Bit());
    const uint32_t session_id = base::sys::EmulatedSessions().add(
        QStringLiteral("bench"), qEnvironmentVariable("DISPLAY"), false);
    qputenv("KELTO_SESSION_ID", QByteArray::number(session_id));

    host::DesktopSessionProcess::setExecutableForTesting(QString::fromLocal8Bit(agent_program));

    host::DesktopSessionManager manager;
    std::shared_ptr<const base::Frame> last_frame;
    int started = 0;
    QObject::connect(&manager, &host::DesktopSessionManager::sig_desktopSessionStarted,
                     &manager, [&]() { ++started; });
    QObject::connect(&manager, &host::DesktopSessionManager::sig_screenCaptured, &manager,
                     [&](std::shared_ptr<const base::Frame> frame,
                         std::shared_ptr<const base::MouseCursor>)
    {
        if (frame)
            last_frame = std::move(frame);
    });

    manager.setScreenCaptureFps(60);
    manager.attachSession(FROM_HERE, session_id);
    if (!base::testing::waitUntil([&]() {
            return manager.state() == host::DesktopSessionManager::State::ATTACHED && started;
        }, 30s))
    {
        std::fprintf(stderr, "The agent did not attach\n");
        return 1;
    }
    manager.control(proto::internal::DesktopControl::ENABLE);
    if (!base::testing::waitUntil([&]() { return last_frame != nullptr; }, 30s))
    {
        std::fprintf(stderr, "No frame from the agent\n");
        return 1;
    }

    std::unique_ptr<base::sys::X11Display> display = base::sys::X11Display::open();
    const double memcpy_ms = memcpyMedianMs();
    std::printf("baseline: memcpy of one 1920x1080 frame, median %.3f ms\n", memcpy_ms);

    const QSize sizes[] = {QSize(64, 64), QSize(512, 512), QSize(1920, 1080)};
    uint32_t colour = 0x100000;
    for (const QSize& size : sizes)
    {
        std::vector<double> latencies;
        for (int round = 0; round < rounds; ++round)
        {
            colour = (colour + 0x010203) & 0xFFFFFF;
            const QPoint origin(size.width() == 1920 ? 0 : (round * 97) % (1920 - size.width()),
                                size.height() == 1080 ? 0 : (round * 53) % (1080 - size.height()));
            const QRect rect(origin, size);
            const QPoint probe = rect.center();

            // Changes come at any moment of the capture period, as a user's do.
            const auto phase = std::chrono::milliseconds((round * 7) % 17);
            base::testing::waitUntil([]() { return false; }, phase);

            display->fillRectForTesting(rect, colour);
            display->sync();
            const auto start = Clock::now();
            const bool seen = base::testing::waitUntil([&]() {
                return last_frame && last_frame->constUpdatedRegion().contains(probe) &&
                       pixelAt(*last_frame, probe) == colour;
            }, 10s);
            const auto end = Clock::now();
            if (!seen)
            {
                std::fprintf(stderr, "A change never reached the service\n");
                return 1;
            }
            latencies.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }

        const double latency = median(latencies);
        const double pace_wait = 1000.0 / 60 / 2;
        std::printf("change %4dx%-4d: median %.2f ms, ratio to memcpy %.1f, pace-free ratio %.1f\n",
                    size.width(), size.height(), latency, latency / memcpy_ms,
                    std::max(0.0, latency - pace_wait) / memcpy_ms);
    }

    manager.control(proto::internal::DesktopControl::DISABLE);
    host::DesktopSessionProcess::setExecutableForTesting(QString());
    return 0;
}
