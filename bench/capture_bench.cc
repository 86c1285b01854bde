// Screen capture speed on a private 1920×1080 Xvfb while a client draws.
//
// Each iteration draws one 320×180 rectangle at a moving place through a second connection and
// captures one frame with the named capturer into shared-memory frames (as the desktop agent
// does). In the same iteration one frame of the same size is copied with memcpy: the physical
// floor of moving a frame. Reported: frames per second of the capturer and of memcpy, their
// ratio (capture time over memcpy time), and the bytes the capturer moved into its frame per
// capture over the bytes of one frame.

#include "base/desktop/frame.h"
#include "base/desktop/screen_capturer_dxgi.h"
#include "base/desktop/screen_capturer_gdi.h"
#include "base/desktop/xvfb_test_support.h"
#include "base/ipc/shared_memory_factory.h"
#include "base/sys/x11_display.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum Kind { KIND_GDI = 0, KIND_DXGI = 1 };

base::testing::XvfbDisplay* g_xvfb = nullptr;

void BM_Capture(benchmark::State& state)
{
    if (!g_xvfb || !g_xvfb->isRunning())
    {
        state.SkipWithError("Xvfb is not available");
        return;
    }

    const int kind = static_cast<int>(state.range(0));
    base::SharedMemoryFactory factory;
    std::unique_ptr<base::ScreenCapturer> capturer;
    if (kind == KIND_GDI)
        capturer = std::make_unique<base::ScreenCapturerGdi>();
    else
        capturer = std::make_unique<base::ScreenCapturerDxgi>();
    capturer->setSharedMemoryFactory(&factory);

    std::unique_ptr<base::sys::X11Display> draw = base::sys::X11Display::open(g_xvfb->name());
    const QRect screen = draw->rootRect();
    const size_t frame_bytes = static_cast<size_t>(screen.width()) * screen.height() * 4;
    std::vector<uint8_t> src(frame_bytes, 0x5A);
    std::vector<uint8_t> dst(frame_bytes);

    // Both rotation slots get their first, whole frame outside the measurement.
    base::ScreenCapturer::Error error;
    capturer->captureFrame(&error);
    capturer->captureFrame(&error);

    double capture_seconds = 0;
    double memcpy_seconds = 0;
    double copied_bytes = 0;
    int64_t frames = 0;
    int step = 0;

    for (auto _ : state)
    {
        const QRect rect((step * 97) % (screen.width() - 320), (step * 53) % (screen.height() - 180), 320, 180);
        draw->fillRectForTesting(rect, static_cast<uint32_t>(0x102030 * (step + 1)) & 0xFFFFFF);
        ++step;

        auto start = Clock::now();
        const base::Frame* frame = capturer->captureFrame(&error);
        capture_seconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (!frame)
        {
            state.SkipWithError("capture failed");
            return;
        }
        benchmark::DoNotOptimize(frame->frameData());

        start = Clock::now();
        memcpy(dst.data(), src.data(), frame_bytes);
        benchmark::ClobberMemory();
        memcpy_seconds += std::chrono::duration<double>(Clock::now() - start).count();

        if (kind == KIND_GDI)
            copied_bytes += static_cast<double>(static_cast<base::ScreenCapturerGdi*>(capturer.get())->lastCopiedBytes());
        else
            copied_bytes += static_cast<double>(static_cast<base::ScreenCapturerDxgi*>(capturer.get())->lastCopiedBytes());
        ++frames;
    }

    if (frames == 0 || capture_seconds <= 0 || memcpy_seconds <= 0)
        return;

    state.counters["capture_fps"] = static_cast<double>(frames) / capture_seconds;
    state.counters["memcpy_fps"] = static_cast<double>(frames) / memcpy_seconds;
    state.counters["capture_over_memcpy_time"] = capture_seconds / memcpy_seconds;
    state.counters["bytes_per_frame"] = copied_bytes / static_cast<double>(frames);
    state.counters["bytes_over_frame"] = copied_bytes / static_cast<double>(frames) / static_cast<double>(frame_bytes);
}

BENCHMARK(BM_Capture)->Arg(KIND_GDI)->Arg(KIND_DXGI)->ArgName("dxgi")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir root;
    qputenv("KELTO_SYS_ROOT", root.path().toLocal8Bit());

    base::testing::XvfbDisplay xvfb(QStringLiteral("1920x1080"));
    g_xvfb = &xvfb;

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_xvfb = nullptr;
    return 0;
}
