// The codec part of a small change's way to the screen: a 1280×800 desktop on which one
// character-sized rectangle (10 × 16) flips colour each frame, encoded and decoded per codec.
// The baseline, measured in the same iteration, is one memcpy of the whole frame: the floor of
// touching a frame. Reported: encode and decode milliseconds per frame and their ratios to that
// memcpy. A second benchmark does the same with a full-screen change.

#include "base/codec/video_decoder.h"
#include "base/desktop/frame_aligned.h"
#include "bench/bench_codecs.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr QSize kScreen(1280, 800);
constexpr int kFrames = 40;
const QRect kCharacter(200, 200, 10, 16);

using bench::createEncoder;
using bench::fill;
using bench::kEncodings;
using bench::kNames;

// A desktop with some structure: background, a task bar, a window with text-like strokes.
void drawDesktop(base::Frame* frame)
{
    fill(frame, QRect(QPoint(0, 0), kScreen), 0xFF3A6EA5);
    fill(frame, QRect(0, kScreen.height() - 40, kScreen.width(), 40), 0xFF202020);
    fill(frame, QRect(100, 100, 900, 500), 0xFFFFFFFF);
    uint32_t seed = 12345;
    for (int y = 110; y + 12 < 600; y += 16)
    {
        for (int x = 104; x + 8 < 1000; x += 8)
        {
            seed = seed * 1103515245u + 12345u;
            if ((seed >> 16) % 5 != 0)
                fill(frame, QRect(x + int((seed >> 8) % 4), y, 1, 11), 0xFF101010);
        }
    }
}

void run(benchmark::State& state, const QRect& change)
{
    const proto::desktop::VideoEncoding encoding = kEncodings[state.range(0)];
    state.SetLabel(kNames[state.range(0)]);

    std::unique_ptr<base::FrameAligned> frame =
        base::FrameAligned::create(kScreen, base::PixelFormat::ARGB());
    std::unique_ptr<base::FrameAligned> decoded =
        base::FrameAligned::create(kScreen, base::PixelFormat::ARGB());
    std::vector<uint8_t> copy(size_t(frame->stride()) * size_t(kScreen.height()));
    const size_t frame_bytes = copy.size();

    double encode_seconds = 0;
    double decode_seconds = 0;
    double memcpy_seconds = 0;
    int64_t frames = 0;

    for (auto _ : state)
    {
        std::unique_ptr<base::VideoEncoder> encoder = createEncoder(encoding);
        std::unique_ptr<base::VideoDecoder> decoder = base::VideoDecoder::create(encoding);
        drawDesktop(frame.get());
        *frame->updatedRegion() = QRect(QPoint(0, 0), kScreen);

        for (int step = 0; step <= kFrames; ++step)
        {
            if (step > 0)
            {
                fill(frame.get(), change, (step % 2) ? 0xFFFA1E1E : 0xFF1E1EFA);
                *frame->updatedRegion() = change;
            }

            proto::desktop::VideoPacket packet;
            auto start = Clock::now();
            const bool encoded = encoder->encode(frame.get(), &packet);
            const double encode = std::chrono::duration<double>(Clock::now() - start).count();

            start = Clock::now();
            const bool decoded_ok = encoded && decoder->decode(packet, decoded.get());
            const double decode = std::chrono::duration<double>(Clock::now() - start).count();
            if (!encoded || !decoded_ok)
            {
                state.SkipWithError("encode or decode failed");
                return;
            }

            start = Clock::now();
            std::memcpy(copy.data(), frame->frameData(), frame_bytes);
            benchmark::DoNotOptimize(copy.data());
            const double copy_time = std::chrono::duration<double>(Clock::now() - start).count();

            // The first frame is the key frame; the changes after it are what is measured.
            if (step == 0)
                continue;
            encode_seconds += encode;
            decode_seconds += decode;
            memcpy_seconds += copy_time;
            ++frames;
        }
    }

    state.counters["encode_ms"] = encode_seconds / double(frames) * 1e3;
    state.counters["decode_ms"] = decode_seconds / double(frames) * 1e3;
    state.counters["encode_over_memcpy"] = encode_seconds / memcpy_seconds;
    state.counters["decode_over_memcpy"] = decode_seconds / memcpy_seconds;
}

void BM_SmallChange(benchmark::State& state)
{
    run(state, kCharacter);
}

void BM_FullScreenChange(benchmark::State& state)
{
    run(state, QRect(QPoint(0, 0), kScreen));
}

BENCHMARK(BM_SmallChange)->DenseRange(0, 4)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScreenChange)->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
