// Screen capture speed on a private 1920×1080 Xvfb while a client draws.
//
// Each iteration draws one rectangle of the benchmark's size (from 16×16 to the whole screen)
// through a second connection, either at a new place each time or always at the same place,
// and captures one frame with the named capturer into shared-memory frames (as the desktop
// agent does). Every captured frame is checked: it must hold the drawn colour at the change's
// corners and report the change as updated, else the benchmark fails. In the same iteration
// one frame of the same size is copied with memcpy: the physical floor of moving a frame.
//
// Reported, all as ratios measured in the same run:
// - capture_over_memcpy_time: capture time over the time of one memcpy of a frame;
// - moved_over_changed: bytes the capturer wrote into its frame over the bytes of the change;
// - moved_over_needed: the same over the bytes the frame's buffer had to receive (the change
//   plus what that buffer missed while the other buffer of the rotation was filled);
// - reported_over_changed: bytes of the reported updated region over the bytes of the change
//   (1: every change reported once and nothing else).

#include "base/desktop/frame.h"
#include "base/desktop/screen_capturer_dxgi.h"
#include "base/desktop/screen_capturer_gdi.h"
#include "base/desktop/xvfb_test_support.h"
#include "base/ipc/shared_memory_factory.h"
#include "base/sys/x11_display.h"

#include <QCoreApplication>
#include <QRegion>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum Kind { KIND_GDI = 0, KIND_DXGI = 1 };
enum Place { PLACE_MOVING = 0, PLACE_FIXED = 1 };

base::testing::XvfbDisplay* g_xvfb = nullptr;
// Runs of a benchmark draw on the same screen; colours continue from run to run.
uint32_t g_colour_step = 0;

double regionBytes(const QRegion& region)
{
    double bytes = 0;
    for (const QRect& rect : region)
        bytes += static_cast<double>(rect.width()) * rect.height() * 4;
    return bytes;
}

uint32_t pixelAt(const base::Frame* frame, const QPoint& point)
{
    uint32_t value;
    memcpy(&value, frame->frameDataAtPos(point), 4);
    return value & 0x00FFFFFFu;
}

void BM_Capture(benchmark::State& state)
{
    if (!g_xvfb || !g_xvfb->isRunning())
    {
        state.SkipWithError("Xvfb is not available");
        return;
    }

    const int kind = static_cast<int>(state.range(0));
    const int width = static_cast<int>(state.range(1));
    const int height = width * 9 / 16 > 0 ? width * 9 / 16 : 1;
    const int place = static_cast<int>(state.range(2));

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
    double moved_bytes = 0;
    double changed_bytes = 0;
    double needed_bytes = 0;
    double reported_bytes = 0;
    int64_t frames = 0;
    int step = 0;
    QRect previous;

    const int span_x = screen.width() - width;
    const int span_y = screen.height() - height;

    for (auto _ : state)
    {
        QRect rect(0, 0, width, height);
        if (place == PLACE_MOVING)
        {
            rect.moveTo(span_x > 0 ? (step * 97) % span_x : 0, span_y > 0 ? (step * 53) % span_y : 0);
        }
        else
        {
            rect.moveTo(span_x / 2, span_y / 2);
        }
        // Never the colour the place had: the full-copy capturer sees only real differences.
        ++g_colour_step;
        const uint32_t colour = (0x102030u * g_colour_step + 0x010101u) & 0xFFFFFF;
        draw->fillRectForTesting(rect, colour);
        ++step;

        auto start = Clock::now();
        const base::Frame* frame = capturer->captureFrame(&error);
        capture_seconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (!frame)
        {
            state.SkipWithError("capture failed");
            return;
        }

        // The frame must hold the change and report it.
        if (pixelAt(frame, rect.topLeft()) != colour || pixelAt(frame, rect.bottomRight()) != colour ||
            !frame->constUpdatedRegion().contains(rect))
        {
            state.SkipWithError("the captured frame does not hold the change");
            return;
        }

        start = Clock::now();
        memcpy(dst.data(), src.data(), frame_bytes);
        benchmark::ClobberMemory();
        memcpy_seconds += std::chrono::duration<double>(Clock::now() - start).count();

        if (kind == KIND_GDI)
            moved_bytes += static_cast<double>(static_cast<base::ScreenCapturerGdi*>(capturer.get())->lastCopiedBytes());
        else
            moved_bytes += static_cast<double>(static_cast<base::ScreenCapturerDxgi*>(capturer.get())->lastCopiedBytes());

        changed_bytes += regionBytes(QRegion(rect));
        needed_bytes += regionBytes(QRegion(rect).united(previous));
        reported_bytes += regionBytes(frame->constUpdatedRegion());
        previous = rect;
        ++frames;
    }

    if (frames == 0 || capture_seconds <= 0 || memcpy_seconds <= 0)
        return;

    state.counters["capture_fps"] = static_cast<double>(frames) / capture_seconds;
    state.counters["capture_over_memcpy_time"] = capture_seconds / memcpy_seconds;
    state.counters["moved_over_changed"] = moved_bytes / changed_bytes;
    state.counters["moved_over_needed"] = moved_bytes / needed_bytes;
    state.counters["reported_over_changed"] = reported_bytes / changed_bytes;
}

void captureArguments(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"dxgi", "width", "fixed"});
    for (int kind : {KIND_GDI, KIND_DXGI})
    {
        for (int width : {16, 64, 320, 960, 1920})
        {
            for (int place : {PLACE_MOVING, PLACE_FIXED})
            {
                // The whole screen has one place only.
                if (width == 1920 && place == PLACE_FIXED)
                    continue;
                benchmark->Args({kind, width, place});
            }
        }
    }
}

BENCHMARK(BM_Capture)->Apply(captureArguments)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir root;
    qputenv("KELTO_SYS_ROOT", root.path().toLocal8Bit());

    base::testing::XvfbDisplay xvfb(qEnvironmentVariable("KELTO_BENCH_SCREEN", QStringLiteral("1920x1080")));
    g_xvfb = &xvfb;

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_xvfb = nullptr;
    return 0;
}
