// Video codec speed and size on a fixed 1920×1080 synthetic desktop sequence.
//
// One iteration plays the whole sequence through one encoder and the matching decoder:
// 10 frames of scrolling text (the text area of a window moves up by one line), 10 frames of
// a 480×320 window moving across the desktop, and 10 idle frames (nothing changed). Drawing
// happens outside the measurement. In the same iteration one frame is copied with memcpy per
// encoded frame: the floor of touching a frame. Reported: encoded and decoded frames per
// second, their time over the memcpy time, and compressed bytes per frame. The encoders use
// the settings the host uses (zstd: the client's 32-bit format at level 8; H.264/H.265: 4:2:0).

#include "base/codec/video_decoder.h"
#include "base/codec/video_encoder_ffmpeg.h"
#include "base/codec/video_encoder_vpx.h"
#include "base/codec/video_encoder_zstd.h"
#include "base/desktop/frame_aligned.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr QSize kScreen(1920, 1080);
constexpr int kPhaseFrames = 10;
constexpr int kLineHeight = 16;
const QRect kTextWindow(200, 120, 1200, 800);
const QSize kMovingWindow(480, 320);

const proto::desktop::VideoEncoding kEncodings[] = {
    proto::desktop::VIDEO_ENCODING_ZSTD, proto::desktop::VIDEO_ENCODING_VP8,
    proto::desktop::VIDEO_ENCODING_VP9, proto::desktop::VIDEO_ENCODING_H264,
    proto::desktop::VIDEO_ENCODING_H265,
};

const char* const kNames[] = { "zstd", "vp8", "vp9", "h264", "h265" };

std::unique_ptr<base::VideoEncoder> createEncoder(proto::desktop::VideoEncoding encoding)
{
    switch (encoding)
    {
        case proto::desktop::VIDEO_ENCODING_ZSTD:
            return std::make_unique<base::VideoEncoderZstd>(base::PixelFormat::ARGB(), 8);
        case proto::desktop::VIDEO_ENCODING_VP8:
        case proto::desktop::VIDEO_ENCODING_VP9:
            return std::make_unique<base::VideoEncoderVPX>(encoding);
        default:
            return std::make_unique<base::VideoEncoderFFmpeg>(
                encoding, proto::desktop::CHROMA_SUBSAMPLING_420);
    }
}

void fill(base::Frame* frame, const QRect& rect, uint32_t color)
{
    const QRect clipped = rect.intersected(QRect(QPoint(0, 0), frame->size()));
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
    {
        uint32_t* row = reinterpret_cast<uint32_t*>(frame->frameDataAtPos(clipped.left(), y));
        std::fill(row, row + clipped.width(), color);
    }
}

// Lines of glyph strokes in |area|; |first_line| shifts the text as scrolling does.
void drawText(base::Frame* frame, const QRect& area, int first_line)
{
    fill(frame, area, 0xFFFFFFFF);
    for (int line = 0; line * kLineHeight + kLineHeight <= area.height(); ++line)
    {
        uint32_t seed = uint32_t(first_line + line) * 2654435761u;
        const int y = area.top() + line * kLineHeight + 2;
        for (int x = area.left() + 4; x + 8 <= area.right(); x += 8)
        {
            seed = seed * 1103515245u + 12345u;
            if ((seed >> 16) % 6 == 0)
                continue;
            fill(frame, QRect(x + 1 + int((seed >> 8) % 4), y, 1, 11), 0xFF101010);
            if (seed & 0x10000)
                fill(frame, QRect(x + 1, y + 5, 5, 1), 0xFF101010);
        }
    }
}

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

void BM_VideoCodec(benchmark::State& state)
{
    const proto::desktop::VideoEncoding encoding = kEncodings[state.range(0)];
    state.SetLabel(kNames[state.range(0)]);

    std::unique_ptr<base::FrameAligned> frame =
        base::FrameAligned::create(kScreen, base::PixelFormat::ARGB());
    std::unique_ptr<base::FrameAligned> decoded =
        base::FrameAligned::create(kScreen, base::PixelFormat::ARGB());
    const size_t frame_bytes = size_t(frame->stride()) * size_t(kScreen.height());
    std::vector<uint8_t> copy(frame_bytes);

    double encode_seconds = 0;
    double decode_seconds = 0;
    double memcpy_seconds = 0;
    double bytes = 0;
    int64_t frames = 0;

    for (auto _ : state)
    {
        std::unique_ptr<base::VideoEncoder> encoder = createEncoder(encoding);
        std::unique_ptr<base::VideoDecoder> decoder = base::VideoDecoder::create(encoding);
        drawDesktop(frame.get());
        *frame->updatedRegion() = QRect(QPoint(0, 0), kScreen);

        for (int step = 0; step <= 3 * kPhaseFrames; ++step)
        {
            if (step > 0)
                playStep(frame.get(), step - 1);

            proto::desktop::VideoPacket packet;
            auto start = Clock::now();
            const bool encoded = encoder->encode(frame.get(), &packet);
            encode_seconds += std::chrono::duration<double>(Clock::now() - start).count();

            start = Clock::now();
            const bool decoded_ok = encoded && decoder->decode(packet, decoded.get());
            decode_seconds += std::chrono::duration<double>(Clock::now() - start).count();

            if (!encoded || !decoded_ok)
            {
                state.SkipWithError("encode or decode failed");
                return;
            }

            start = Clock::now();
            std::memcpy(copy.data(), frame->frameData(), frame_bytes);
            benchmark::DoNotOptimize(copy.data());
            memcpy_seconds += std::chrono::duration<double>(Clock::now() - start).count();

            bytes += double(packet.ByteSizeLong());
            ++frames;
        }
    }

    state.counters["encode_fps"] = double(frames) / encode_seconds;
    state.counters["decode_fps"] = double(frames) / decode_seconds;
    state.counters["encode_over_memcpy_time"] = encode_seconds / memcpy_seconds;
    state.counters["decode_over_memcpy_time"] = decode_seconds / memcpy_seconds;
    state.counters["bytes_per_frame"] = bytes / double(frames);
}

BENCHMARK(BM_VideoCodec)->DenseRange(0, 4)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
