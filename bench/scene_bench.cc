// The desktop stream on seeded desktop scenes: the real capturer and each video encoder driven
// as the host drives them, on an X display where the shared workload runs (see README.md and
// scene_bench.sh, which also measures a VNC server on the same scenes as the baseline).
//
// For every encoder and scene: the scene is started through its player, the encoder and
// decoder are made and given the whole screen once before the scene's clock starts (codec
// start-up is outside the measurement), then for the scene and a one-second frozen tail the
// damage capturer runs at the host's default rate (24 frames per second); every frame with a
// non-empty updated region is encoded, and the packet is decoded into the client's picture.
// After the tail the client's picture is compared with the screen (a fresh full capture).
// One JSON line per (encoder, scene) on stdout:
//   bytes_per_s        packet bytes per second of the window (what the host would send)
//   psnr_db            client picture against the screen (null when identical)
//   encode_ms_per_frame, encode_ms_max   encoder time per encoded frame
//   encode_cpu_per_s   encoder time per second of the window (1 = one core)
//   capture_ms_per_frame  capturer time per capture
// With "--session 1" each frame goes through the host's desktop client session instead, over an
// encrypted loopback channel to a client that decodes it (scene_session.h): bytes_per_s are the
// bytes the client received, psnr_db compares its picture, and change_to_wire_ms_* time the
// capture that saw a change to the packet's arrival; the encoder time is not measured there.

#include "base/codec/video_decoder.h"
#include "base/desktop/frame.h"
#include "base/desktop/frame_aligned.h"
#include "base/desktop/screen_capturer_dxgi.h"
#include "base/desktop/screen_capturer_gdi.h"
#include "base/ipc/shared_memory_factory.h"
#include "bench/bench_codecs.h"
#include "bench/scene_session.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

struct Options
{
    QString display;
    QString scenes_py;
    QStringList scenes = { "scroll", "drag", "slideshow", "idle" };
    QStringList encoders = { "zstd", "vp8", "vp9", "h264", "h265" };
    double duration = 10.0;
    double tail = 1.0;
    double lead = 2.0;
    int seed = 1;
    int fps = 24;
    // Through a desktop client session over a loopback channel to a decoding client.
    bool session = false;
};

// Reads one line from the scene player, within |timeout_ms|; empty on timeout or exit.
QString readLine(QProcess* process, int timeout_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!process->canReadLine())
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - Clock::now()).count();
        if (left <= 0 || process->state() != QProcess::Running)
            return QString();
        process->waitForReadyRead(int(std::min<int64_t>(left, 200)));
    }
    return QString::fromUtf8(process->readLine()).trimmed();
}

void sleepUntil(Clock::time_point when)
{
    const auto now = Clock::now();
    if (when > now)
        QThread::usleep(uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
            when - now).count()));
}

// Converts an epoch time (seconds) to the steady clock.
Clock::time_point steadyAt(double epoch_seconds)
{
    const double now_epoch = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    return Clock::now() + std::chrono::microseconds(int64_t((epoch_seconds - now_epoch) * 1e6));
}

// Extra lead of a session run: the session sharpens its first pictures before the scene.
constexpr double kSettleLead = 4.0;

bool runScene(const Options& options, const QString& encoder_name, const QString& scene,
              base::SharedMemoryFactory* factory)
{
    const double start_epoch =
        double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 + options.lead +
        (options.session ? kSettleLead : 0.0);

    QProcess player;
    player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    player.start("/usr/bin/python3",
                 { options.scenes_py, "play", "--control", "--display", options.display,
                   "--seed", QString::number(options.seed), "--scene", scene,
                   "--duration", QString::number(options.duration),
                   "--start-at", QString::number(start_epoch, 'f', 3) });
    if (!player.waitForStarted(10000))
    {
        std::fprintf(stderr, "[scene_bench] the scene player did not start\n");
        return false;
    }

    auto stopPlayer = [&player]() {
        if (player.state() == QProcess::Running)
        {
            player.write("quit\n");
            player.closeWriteChannel();
            if (!player.waitForFinished(10000))
            {
                player.kill();
                player.waitForFinished(5000);
            }
        }
    };

    const QString ready = readLine(&player, 60000);
    if (!ready.startsWith("READY"))
    {
        std::fprintf(stderr, "[scene_bench] %s did not get ready\n", qPrintable(scene));
        stopPlayer();
        return false;
    }
    const bool late = ready.endsWith("late=1");

    // Capturer, encoder and decoder are made, and see the whole screen once, before the
    // scene's clock starts.
    base::ScreenCapturerDxgi capturer(options.display);
    capturer.setSharedMemoryFactory(factory);
    const proto::desktop::VideoEncoding encoding = bench::encodingOf(encoder_name);
    std::unique_ptr<base::VideoEncoder> encoder = bench::createEncoder(encoding);
    std::unique_ptr<base::VideoDecoder> decoder = base::VideoDecoder::create(encoding);
    if (!encoder || !decoder)
    {
        stopPlayer();
        return false;
    }

    std::unique_ptr<SceneSession> session;
    if (options.session)
    {
        session = std::make_unique<SceneSession>();
        if (!session->start(encoding))
        {
            std::fprintf(stderr, "[scene_bench] the desktop session did not start\n");
            stopPlayer();
            return false;
        }
    }

    // Both rotation slots of the capturer get their first, whole frame here too.
    base::ScreenCapturer::Error error;
    const base::Frame* frame = nullptr;
    std::unique_ptr<base::FrameAligned> client;
    for (int i = 0; i < 2; ++i)
    {
        frame = capturer.captureFrame(&error);
        if (!frame)
        {
            std::fprintf(stderr, "[scene_bench] capture failed\n");
            stopPlayer();
            return false;
        }
        if (!client)
            client = base::FrameAligned::create(frame->size(), base::PixelFormat::ARGB());

        if (session)
        {
            session->submit(*frame, Clock::now());
            if (!session->drain())
            {
                std::fprintf(stderr, "[scene_bench] first frame failed\n");
                stopPlayer();
                return false;
            }
            continue;
        }

        proto::desktop::VideoPacket packet;
        if (!encoder->encode(frame, &packet) || !decoder->decode(packet, client.get()))
        {
            std::fprintf(stderr, "[scene_bench] first frame failed\n");
            stopPlayer();
            return false;
        }
    }

    const Clock::time_point window_start = steadyAt(start_epoch);
    const Clock::time_point window_end = window_start +
        std::chrono::microseconds(int64_t((options.duration + options.tail) * 1e6));
    const auto interval = std::chrono::microseconds(1000000 / options.fps);

    double encode_seconds = 0;
    double encode_max = 0;
    double capture_seconds = 0;
    double bytes = 0;
    int captures = 0;
    int frames = 0;
    bool failed = false;

    // The sharpening of the first pictures belongs to the start-up too.
    if (session && !session->settle())
    {
        std::fprintf(stderr, "[scene_bench] the first frames did not settle\n");
        stopPlayer();
        return false;
    }
    if (session)
        session->resetFigures();
    sleepUntil(window_start);
    Clock::time_point tick = Clock::now();

    while (Clock::now() < window_end)
    {
        auto begin = Clock::now();
        frame = capturer.captureFrame(&error);
        capture_seconds += std::chrono::duration<double>(Clock::now() - begin).count();
        ++captures;

        if (session && frame && !frame->constUpdatedRegion().isEmpty())
        {
            // Encoding runs on the session's thread; the capture goes on meanwhile.
            if (session->submit(*frame, begin))
                ++frames;
        }
        else if (frame && !frame->constUpdatedRegion().isEmpty())
        {
            proto::desktop::VideoPacket packet;
            begin = Clock::now();
            const bool encoded = encoder->encode(frame, &packet);
            const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
            encode_seconds += seconds;
            encode_max = std::max(encode_max, seconds);
            if (!encoded || !decoder->decode(packet, client.get()))
            {
                failed = true;
                break;
            }
            bytes += double(packet.ByteSizeLong());
            ++frames;
        }

        // The next capture is due one interval later, or at once when this one ran late.
        tick = std::max(tick + interval, Clock::now());
        sleepUntil(tick);
    }
    const double window = std::chrono::duration<double>(Clock::now() - window_start).count();
    std::shared_ptr<const base::Frame> session_picture;
    if (session)
    {
        failed = !session->drain(frame) || session->failed();
        bytes = session->receivedBytes();
        session_picture = session->picture();
    }

    const QString frozen = readLine(&player, 30000);
    if (!frozen.startsWith("FROZEN"))
        std::fprintf(stderr, "[scene_bench] %s did not freeze\n", qPrintable(scene));

    // The screen as it stands, from a capturer that copies it whole.
    base::ScreenCapturerGdi truth_capturer(options.display);
    const base::Frame* truth = truth_capturer.captureFrame(&error);
    const base::Frame* seen = session ? session_picture.get() : client.get();
    const double quality = (truth && seen && seen->size() == truth->size()) ? bench::psnr(*truth, *seen) : NAN;

    stopPlayer();

    QJsonObject line;
    line["server"] = session ? "kelto-session" : "kelto";
    line["encoding"] = encoder_name;
    line["scene"] = scene;
    line["seed"] = options.seed;
    line["window_s"] = std::round(window * 1000) / 1000;
    line["captures"] = captures;
    line["frames"] = frames;
    line["frames_per_s"] = std::round(frames / window * 100) / 100;
    line["bytes_per_s"] = std::round(bytes / window);
    line["bytes_per_frame"] = frames ? std::round(bytes / frames) : 0;
    line["psnr_db"] = std::isfinite(quality) ? QJsonValue(std::round(quality * 100) / 100)
                                             : QJsonValue(QJsonValue::Null);
    line["lossless"] = std::isinf(quality);
    line["encode_ms_per_frame"] = frames ? std::round(encode_seconds / frames * 1e5) / 100 : 0;
    line["encode_ms_max"] = std::round(encode_max * 1e5) / 100;
    line["encode_cpu_per_s"] = std::round(encode_seconds / window * 1e4) / 1e4;
    line["capture_ms_per_frame"] = captures ? std::round(capture_seconds / captures * 1e5) / 100 : 0;
    line["late_start"] = late;
    line["failed"] = failed;
    if (session)
    {
        // Capture start to the encoded packet's arrival at the client.
        line["change_to_wire_ms_mean"] = std::round(session->latencyMeanMs() * 100) / 100;
        line["change_to_wire_ms_p50"] = std::round(session->latencyP50Ms() * 100) / 100;
        line["change_to_wire_ms_max"] = std::round(session->latencyMaxMs() * 100) / 100;
        line["packets_received"] = session->receivedPackets();
    }
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    return !failed;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);

    Options options;
    const QStringList args = application.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2)
    {
        const QString& key = args[i];
        const QString& value = args[i + 1];
        if (key == "--display")
            options.display = value;
        else if (key == "--scenes-py")
            options.scenes_py = value;
        else if (key == "--scenes")
            options.scenes = value.split(',', Qt::SkipEmptyParts);
        else if (key == "--encoders")
            options.encoders = value.split(',', Qt::SkipEmptyParts);
        else if (key == "--duration")
            options.duration = value.toDouble();
        else if (key == "--seed")
            options.seed = value.toInt();
        else if (key == "--fps")
            options.fps = std::clamp(value.toInt(), 1, 60);
        else if (key == "--session")
            options.session = value.toInt() != 0;
        else
        {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(key));
            return 2;
        }
    }

    if (options.display.isEmpty() || options.scenes_py.isEmpty())
    {
        std::fprintf(stderr, "usage: kelto_scene_bench --display :N --scenes-py PATH "
                             "[--scenes a,b] [--encoders a,b] [--duration S] [--seed N] "
                             "[--fps N]\n");
        return 2;
    }

    for (const QString& name : options.encoders)
    {
        if (bench::encodingOf(name) == proto::desktop::VIDEO_ENCODING_UNKNOWN)
        {
            std::fprintf(stderr, "unknown encoder %s\n", qPrintable(name));
            return 2;
        }
    }

    // Shared-memory frames as the desktop agent makes them, under a private root.
    QTemporaryDir root;
    qputenv("KELTO_SYS_ROOT", root.path().toLocal8Bit());
    base::SharedMemoryFactory factory;

    int rc = 0;
    for (const QString& encoder : options.encoders)
    {
        for (const QString& scene : options.scenes)
        {
            if (!runScene(options, encoder, scene, &factory))
                rc = 1;
        }
    }
    return rc;
}
