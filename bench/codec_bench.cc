// Video codec speed and size on a fixed 1920×1080 synthetic desktop sequence.
//
// One iteration plays the whole sequence through one encoder and the matching decoder:
// 10 frames of scrolling text (the text area of a window moves up by one line), 10 frames of
// a 480×320 window moving across the desktop, and 10 idle frames (nothing changed). Drawing
// happens outside the measurement. In the same iteration one frame is copied with memcpy per
// encoded frame: the floor of touching a frame. Reported: encoded and decoded frames per
// second, their time over the memcpy time, and compressed bytes per frame. The encoders use
// the settings the host uses (zstd: the client's 32-bit format at level 8; H.264/H.265: 4:2:0).
// A second benchmark plays the sequence with and without a load of spinning threads (one per
// hardware thread) in the same iteration and reports the slowdown under load.
// A third one blinks a 9×18 text cursor on a still screen (after 60 still frames) and reports
// the bytes per blink, and those over the cursor's own 648 bytes of pixels. Measured before:
// VP8 369, VP9 136, H.264 326, H.265 367 bytes. VP8 in eight token partitions took 397, H.265
// about 1.0 KB before its smaller coding blocks, 483 with 32-pixel coding trees and early skips
// and 393 with each blink coded at the quantizer the rate control had lowered on the still
// screen; with a rate target and a floor H.264 and H.265 spent 7.7 and 8.8 KB.
// VideoEncoderIdleTest.BlinkingCursorCostsLittle keeps the rule at a small picture.

#include "base/codec/codec_test_util.h"
#include "base/codec/video_decoder.h"
#include "base/desktop/frame_aligned.h"
#include "bench/bench_codecs.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr QSize kScreen(1920, 1080);
constexpr int kPhaseFrames = 10;
const QRect kTextWindow(200, 120, 1200, 800);
const QSize kMovingWindow(480, 320);

using bench::createEncoder;
using bench::drawText;
using bench::fill;
using bench::kEncodings;
using bench::kNames;

void drawDesktop(base::Frame* frame)
{
    fill(frame, QRect(QPoint(0, 0), kScreen), 0xFF3A6EA5);
    fill(frame, QRect(0, kScreen.height() - 40, kScreen.width(), 40), 0xFF202020);
    fill(frame, kTextWindow.adjusted(0, -24, 0, 0), 0xFFD0D0D0);
    drawText(frame, kTextWindow, 0);
}

// Changes the frame for step |step| of the sequence and sets its updated region.
void playStep(base::Frame* frame, int step)
{
    *frame->updatedRegion() = QRegion();
    const int phase_step = step % kPhaseFrames;

    if (step < kPhaseFrames)
    {
        drawText(frame, kTextWindow, phase_step + 1);
        *frame->updatedRegion() += kTextWindow;
    }
    else if (step < 2 * kPhaseFrames)
    {
        const QRect old_rect(QPoint(100 + 40 * phase_step, 200 + 20 * phase_step), kMovingWindow);
        const QRect new_rect = old_rect.translated(40, 20);
        // What the moving window uncovers shows the desktop colour again.
        fill(frame, old_rect, 0xFF3A6EA5);
        fill(frame, new_rect, 0xFFECECEC);
        fill(frame, QRect(new_rect.topLeft(), QSize(new_rect.width(), 24)), 0xFF2D5F9A);
        *frame->updatedRegion() += old_rect;
        *frame->updatedRegion() += new_rect;
    }
    // The idle phase changes nothing.
}

struct SequenceTimes
{
    double encode_seconds = 0;
    double decode_seconds = 0;
    double memcpy_seconds = 0;
    double bytes = 0;
    int64_t frames = 0;
};

// Plays the whole sequence once through a new encoder and decoder; false on a codec failure.
bool playSequence(proto::desktop::VideoEncoding encoding, base::FrameAligned* frame,
                  base::FrameAligned* decoded, std::vector<uint8_t>* copy, SequenceTimes* times)
{
    const size_t frame_bytes = copy->size();
    std::unique_ptr<base::VideoEncoder> encoder = createEncoder(encoding);
    std::unique_ptr<base::VideoDecoder> decoder = base::VideoDecoder::create(encoding);
    drawDesktop(frame);
    *frame->updatedRegion() = QRect(QPoint(0, 0), kScreen);

    for (int step = 0; step <= 3 * kPhaseFrames; ++step)
    {
        if (step > 0)
            playStep(frame, step - 1);

        proto::desktop::VideoPacket packet;
        auto start = Clock::now();
        const bool encoded = encoder->encode(frame, &packet);
        times->encode_seconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        const bool decoded_ok = encoded && decoder->decode(packet, decoded);
        times->decode_seconds += std::chrono::duration<double>(Clock::now() - start).count();

        if (!encoded || !decoded_ok)
            return false;

        start = Clock::now();
        std::memcpy(copy->data(), frame->frameData(), frame_bytes);
        benchmark::DoNotOptimize(copy->data());
        times->memcpy_seconds += std::chrono::duration<double>(Clock::now() - start).count();

        times->bytes += double(packet.ByteSizeLong());
        ++times->frames;
    }
    return true;
}

void BM_VideoCodec(benchmark::State& state)
{
    const proto::desktop::VideoEncoding encoding = kEncodings[state.range(0)];
    state.SetLabel(kNames[state.range(0)]);

    std::unique_ptr<base::FrameAligned> frame =
        base::FrameAligned::create(kScreen, base::PixelFormat::ARGB());
    std::unique_ptr<base::FrameAligned> decoded =
        base::FrameAligned::create(kScreen, base::PixelFormat::ARGB());
    std::vector<uint8_t> copy(size_t(frame->stride()) * size_t(kScreen.height()));
    SequenceTimes times;

    for (auto _ : state)
    {
        if (!playSequence(encoding, frame.get(), decoded.get(), &copy, &times))
        {
            state.SkipWithError("encode or decode failed");
            return;
        }
    }

    state.counters["encode_fps"] = double(times.frames) / times.encode_seconds;
    state.counters["decode_fps"] = double(times.frames) / times.decode_seconds;
    state.counters["encode_over_memcpy_time"] = times.encode_seconds / times.memcpy_seconds;
    state.counters["decode_over_memcpy_time"] = times.decode_seconds / times.memcpy_seconds;
    state.counters["bytes_per_frame"] = times.bytes / double(times.frames);
}

// Spinning threads, one per hardware thread, for as long as the object lives: a machine busy
// with other work.
class MachineLoad
{
public:
    MachineLoad()
    {
        const unsigned count = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i)
        {
            threads_.emplace_back([this]() {
                uint64_t spin = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    benchmark::DoNotOptimize(++spin);
            });
        }
    }

    ~MachineLoad()
    {
        stop_ = true;
        for (std::thread& thread : threads_)
            thread.join();
    }

private:
    std::atomic<bool> stop_{ false };
    std::vector<std::thread> threads_;
};

// The same sequence on the machine as it is and with a load of spinning threads added, in the
// same iteration and alternating which runs first; the codec is made while the load runs, as a
// host on a busy machine would make it. Reported: time under load over time without it.
void BM_VideoCodecUnderLoad(benchmark::State& state)
{
    const proto::desktop::VideoEncoding encoding = kEncodings[state.range(0)];
    state.SetLabel(kNames[state.range(0)]);

    std::unique_ptr<base::FrameAligned> frame =
        base::FrameAligned::create(kScreen, base::PixelFormat::ARGB());
    std::unique_ptr<base::FrameAligned> decoded =
        base::FrameAligned::create(kScreen, base::PixelFormat::ARGB());
    std::vector<uint8_t> copy(size_t(frame->stride()) * size_t(kScreen.height()));
    SequenceTimes plain;
    SequenceTimes loaded;
    bool load_first = false;

    for (auto _ : state)
    {
        for (int round = 0; round < 2; ++round)
        {
            bool ok;
            if ((round == 0) == load_first)
            {
                MachineLoad load;
                // Let the scheduler see the new load before the codec is made.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ok = playSequence(encoding, frame.get(), decoded.get(), &copy, &loaded);
            }
            else
            {
                ok = playSequence(encoding, frame.get(), decoded.get(), &copy, &plain);
            }

            if (!ok)
            {
                state.SkipWithError("encode or decode failed");
                return;
            }
        }
        load_first = !load_first;
    }

    state.counters["encode_ms_per_frame"] = plain.encode_seconds / double(plain.frames) * 1e3;
    state.counters["decode_ms_per_frame"] = plain.decode_seconds / double(plain.frames) * 1e3;
    state.counters["loaded_over_plain_encode"] = loaded.encode_seconds / plain.encode_seconds;
    state.counters["loaded_over_plain_decode"] = loaded.decode_seconds / plain.decode_seconds;
}

void BM_BlinkingCursor(benchmark::State& state)
{
    const proto::desktop::VideoEncoding encoding = kEncodings[state.range(0)];
    state.SetLabel(kNames[state.range(0)]);
    const QRect cursor(700, 500, 9, 18);
    constexpr int kBlinks = 20;

    double bytes = 0;
    int64_t runs = 0;
    for (auto _ : state)
    {
        std::unique_ptr<base::VideoEncoder> encoder = createEncoder(encoding);
        const double per_blink =
            base::test::blinkingCursorBytes(encoder.get(), kScreen, cursor, kBlinks);
        if (per_blink < 0)
        {
            state.SkipWithError("encode failed");
            return;
        }
        bytes += per_blink;
        ++runs;
    }

    state.counters["bytes_per_blink"] = bytes / double(runs);
    state.counters["blink_over_cursor_pixels"] =
        bytes / double(runs) / double(cursor.width() * cursor.height() * 4);
}

// The encoder's and decoder's share of a change's way to the client's picture, for the two
// changes the service's latency bench draws (bench/service_scene_latency.cc): a character-sized
// rectangle and the whole screen in one colour, each on its own after the picture stood still.
// Reported: the medians of encode and decode milliseconds per change, and a memcpy of the
// frame in the same run.
void BM_ChangeToPicture(benchmark::State& state)
{
    const proto::desktop::VideoEncoding encoding = kEncodings[state.range(0)];
    state.SetLabel(kNames[state.range(0)]);
    constexpr int kChanges = 8;
    std::unique_ptr<base::FrameAligned> frame = base::FrameAligned::create(kScreen, base::PixelFormat::ARGB());
    std::unique_ptr<base::FrameAligned> decoded = base::FrameAligned::create(kScreen, base::PixelFormat::ARGB());
    std::vector<uint8_t> copy(size_t(frame->stride()) * size_t(kScreen.height()));
    std::vector<double> small_encode, small_decode, full_encode, full_decode, copies;

    for (auto _ : state)
    {
        std::unique_ptr<base::VideoEncoder> encoder = createEncoder(encoding);
        std::unique_ptr<base::VideoDecoder> decoder = base::VideoDecoder::create(encoding);
        auto step = [&](const QRect& rect, uint32_t colour, std::vector<double>* encode_ms,
                        std::vector<double>* decode_ms) {
            fill(frame.get(), rect, colour);
            *frame->updatedRegion() = QRegion(rect);
            proto::desktop::VideoPacket packet;
            auto start = Clock::now();
            const bool encoded = encoder->encode(frame.get(), &packet);
            const double encode = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            start = Clock::now();
            const bool ok = encoded && decoder->decode(packet, decoded.get());
            const double decode = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (encode_ms)
            {
                encode_ms->push_back(encode);
                decode_ms->push_back(decode);
            }
            return ok;
        };
        drawDesktop(frame.get());
        bool ok = step(QRect(QPoint(0, 0), kScreen), 0xFF3A6EA5, nullptr, nullptr);
        // The first frames after the picture touch the codec's buffers for the first time.
        for (int i = 0; ok && i < 4; ++i)
            ok = step(QRect(100 + 20 * i, 100, 10, 16), 0xFF000000 + uint32_t(i), nullptr, nullptr);
        const QRect small(kScreen.width() / 4, kScreen.height() / 4, 10, 16);
        for (int i = 0; ok && i < kChanges; ++i)
            ok = step(small, (i % 2) ? 0xFFFA1E1E : 0xFF1E1EFA, &small_encode, &small_decode);
        for (int i = 0; ok && i < kChanges; ++i)
        {
            ok = step(QRect(QPoint(0, 0), kScreen), (i % 2) ? 0xFF1EC81E : 0xFFDCDC28, &full_encode,
                      &full_decode);
            const auto start = Clock::now();
            std::memcpy(copy.data(), frame->frameData(), copy.size());
            benchmark::DoNotOptimize(copy.data());
            copies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        if (!ok)
        {
            state.SkipWithError("codec failed");
            return;
        }
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    state.counters["small_encode_ms"] = median(small_encode);
    state.counters["small_decode_ms"] = median(small_decode);
    state.counters["full_encode_ms"] = median(full_encode);
    state.counters["full_decode_ms"] = median(full_decode);
    state.counters["memcpy_ms"] = median(copies);
}

BENCHMARK(BM_VideoCodec)->DenseRange(0, 4)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangeToPicture)->DenseRange(0, 4)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoCodecUnderLoad)->DenseRange(0, 4)->Iterations(2)->Unit(benchmark::kMillisecond);
// The four lossy codecs (zstd is exact and codes only what changed).
BENCHMARK(BM_BlinkingCursor)->DenseRange(1, 4)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
