// Memory of one video encoder at 1920×1080, as the host's desktop session holds it for one
// client: the process's proportional set size, threads and heap before the encoder is made,
// while it encodes a scroll (the text area of a window moves up by one line per frame) and
// after it is destroyed. One encoding per process, so that nothing another codec left behind
// counts: `kelto_codec_memory_bench <zstd|vp8|vp9|h264|h265> [frames]`, or with no argument
// every encoding, each in a child process. The baseline is the process before the encoder;
// "cost" is the peak over that baseline. For H.264 and H.265, "left" is what each of five more
// encoders, made and destroyed one after another (three frames each, at another quality), left
// allocated on average; VideoEncoderFFmpegTest.ClosedEncodersLeaveNothingBehind bounds it at
// 64 KiB at a small picture.

#include "bench/bench_codecs.h"

#include "base/codec/codec_test_util.h"

#include "base/desktop/frame_aligned.h"
#include "base/sys/heap_memory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <malloc.h>

namespace {

constexpr QSize kScreen(1920, 1080);
const QRect kTextWindow(200, 120, 1200, 800);

using bench::drawText;
using bench::fill;

struct Figures
{
    double pss_mib = 0;
    double heap_mib = 0;   // Bytes the allocator holds from the system.
    double live_mib = 0;   // Bytes in use by the program.
    int threads = 0;
};

double statusField(const char* path, const char* field)
{
    std::ifstream file(path);
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(file, line))
    {
        if (line.compare(0, length, field) == 0)
            return std::stod(line.substr(length));
    }
    return 0;
}

Figures measure()
{
    Figures figures;
    figures.pss_mib = statusField("/proc/self/smaps_rollup", "Pss:") / 1024.0;
    figures.threads = int(statusField("/proc/self/status", "Threads:"));
    const struct mallinfo2 info = mallinfo2();
    figures.heap_mib = double(info.arena + info.hblkhd) / (1024.0 * 1024.0);
    figures.live_mib = double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
    return figures;
}

int runOne(const char* name, int frames)
{
    int index = -1;
    for (size_t i = 0; i < std::size(bench::kNames); ++i)
    {
        if (std::strcmp(bench::kNames[i], name) == 0)
            index = int(i);
    }
    if (index < 0)
    {
        std::fprintf(stderr, "unknown encoding %s\n", name);
        return 2;
    }
    const proto::desktop::VideoEncoding encoding = bench::kEncodings[index];

    std::unique_ptr<base::FrameAligned> frame =
        base::FrameAligned::create(kScreen, base::PixelFormat::ARGB());
    fill(frame.get(), QRect(QPoint(0, 0), kScreen), 0xFF3A6EA5);
    drawText(frame.get(), kTextWindow, 0);
    *frame->updatedRegion() = QRect(QPoint(0, 0), kScreen);

    malloc_trim(0);
    const Figures idle = measure();
    Figures peak = idle;
    double bytes = 0;
    double encode_ms = 0;

    {
        std::unique_ptr<base::VideoEncoder> encoder = bench::createEncoder(encoding);
        for (int step = 0; step < frames; ++step)
        {
            if (step > 0)
            {
                drawText(frame.get(), kTextWindow, step);
                *frame->updatedRegion() = kTextWindow;
            }
            proto::desktop::VideoPacket packet;
            QElapsedTimer timer;
            timer.start();
            const bool encoded = encoder->encode(frame.get(), &packet);
            encode_ms += double(timer.nsecsElapsed()) / 1e6;
            if (!encoded)
            {
                std::fprintf(stderr, "%s: encode failed\n", name);
                return 1;
            }
            bytes += double(packet.ByteSizeLong());
            const Figures now = measure();
            peak.pss_mib = std::max(peak.pss_mib, now.pss_mib);
            peak.heap_mib = std::max(peak.heap_mib, now.heap_mib);
            peak.live_mib = std::max(peak.live_mib, now.live_mib);
            peak.threads = std::max(peak.threads, now.threads);
        }
    }

    const Figures after = measure();
    malloc_trim(0);
    const Figures trimmed = measure();

    std::printf("%-5s pss idle %6.1f peak %6.1f cost %6.1f after %6.1f trimmed %6.1f MiB | "
                "heap peak %6.1f after %6.1f | live peak %6.1f after %6.1f | threads %d | "
                "%.0f bytes/frame | %.2f ms/frame\n",
                name, idle.pss_mib, peak.pss_mib, peak.pss_mib - idle.pss_mib, after.pss_mib,
                trimmed.pss_mib, peak.heap_mib - idle.heap_mib, after.heap_mib - idle.heap_mib,
                peak.live_mib - idle.live_mib, after.live_mib - idle.live_mib, peak.threads,
                bytes / frames, encode_ms / frames);

    if (encoding == proto::desktop::VIDEO_ENCODING_H264 ||
        encoding == proto::desktop::VIDEO_ENCODING_H265)
    {
        constexpr int kClosedEncoders = 5;
        const int64_t left = base::test::bytesLeftPerClosedEncoder(encoding, kScreen,
                                                                   kClosedEncoders);
        if (left < 0)
        {
            std::fprintf(stderr, "%s: closed encoders: encode failed or no allocator count\n",
                         name);
            return 1;
        }
        std::printf("%-5s left by each of %d closed encoders %.1f KiB\n", name, kClosedEncoders,
                    double(left) / 1024.0);
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 90;
    // As the service sets its heap up: large blocks mapped on their own.
    base::keepHeapReturnable();
    if (argc > 1)
        return runOne(argv[1], frames);

    int result = 0;
    for (const char* name : bench::kNames)
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    { QString::fromLatin1(name), QString::number(frames) });
        if (!child.waitForFinished(300000) || child.exitCode() != 0)
            result = 1;
    }
    return result;
}
