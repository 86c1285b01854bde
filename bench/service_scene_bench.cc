// The desktop stream through the real service and its desktop agent process, on the shared
// seeded scenes (scene_bench.sh with SERVICE=1, beside a VNC server on the same display).
//
// A private machine is emulated below a temporary system root: the bench's user is logged on to
// the console session at the scene's X display, and `kelto_all_in_one --service` (a hard link of
// the built executable in a temporary folder, with its host settings beside it) serves it; for
// each client the service starts a desktop agent as its own process in that session. The client
// is the project's own client side in this process: an SRP login over an encrypted channel on
// 127.0.0.1 on a thread of its own, decoding every video packet into its picture.
//
// Scene mode (default): per encoder one client connects and plays every scene. For every
// (encoder, scene) one JSON line on stdout:
//   bytes_per_s        bytes the client received in the scene and a one-second frozen tail
//   psnr_db            the client's picture at the end of the tail against the frozen screen
//   sharp_after_s      time from the freeze until the picture reached sharp_db (zstd:
//                      identical); null when it did not within --sharp-wait seconds (or the
//                      longer KELTO_BENCH_FOLLOW_SECONDS)
//   sharp_db           the quality taken as sharp: 38 dB, or what --sharp-db gives for the
//                      encoder and scene
//   psnr_final_db      the picture at the end of the wait
//   psnr_followed_db   the picture when it was sharp, or at the end of the follow (see runScene)
//   screen_still_after_s, screen_moved   when the frozen screen stood still (the truth is taken
//                      then), whether it changed after that
//   last_packet_after_s  the last video packet, from the freeze
//   screen_stopped_after_s  the earliest the screen itself can have stopped: the start of the
//                      last capture that still saw another screen (0: the freeze)
//   sharp_after_stop_s sharp_after_s from the screen's own stop
//   screen             a digest of the frozen screen's pixels (which picture a scene ended on)
//   own_picture_db     what the encoder makes of that screen coded whole and sharpened by every
//                      pass, against the screen (lossy encoders; see ownPictureDb)
//   service_nice, agent_nice  the priority the service and its desktop agent ran at
//   psnr_timeline      every change of the picture's PSNR from the freeze, as [s, dB]
//   pss_*_kb           proportional set size of the service and its desktop agents together
// and per encoder one "memory" line: idle (no client yet), peak and end of the scroll scene,
// after the client left.
//
// Session mode (--sessions N): the scroll scene plays while N clients in a row each connect,
// watch it for --session-seconds and leave; the memory after each is printed, then the ratio of
// the end figure to the idle one. Memory 5 s after the last client above 1.10x the idle figure
// is a failure (exit status 3, "FAIL" on stderr): what a session leaves behind. With
// Every process of the executable is also followed on its own over the sessions (with
// --churn-seconds S instead of N: as many sessions as fit into S seconds), and one that grew by
// more than 1 MB and 2 % from after the first session to after the last is a failure as well.
//
// Viewers mode (--viewers N): while the scroll scene plays, per encoder one client watches for
// --session-seconds, then N at once; one "viewers" line with the peak and mean memory of each,
// and what each viewer beyond the first adds. More than 8 MB is a failure (exit status 3); a
// viewer that gets no picture while the memory is sampled fails the run (exit status 1). With
// KELTO_BENCH_HOLD_SECONDS set, the service is kept that long after the end figure, for a look
// at its heap.
//
// Latency mode (--latency N): in --turns turns, per encoder, x0vncserver (--x0vncserver) is
// started on the display and read by a small RFB viewer (ZRLE, or raw with --rfb-encoding raw),
// then a client of the service connects with the encoder; for each, N character-sized changes
// and N whole-screen changes are drawn on the root window and timed from the X request's
// completion to the first decoded picture that shows them. One JSON line per turn, then a table
// of the medians with the ratios against x0vncserver and PASS/FAIL against the goals (exit
// status 3 when a goal fails).

#include "bench/service_scene_client.h"
#include "bench/service_scene_latency.h"
#include "bench/service_scene_service.h"

#include <future>

namespace bench::service_scene {
namespace {

// Memory once every client has left, against the idle figure: above it a session left memory
// behind.
constexpr double kEndOverIdleLimit = 1.10;
// Growth of any one process over a churn, from after the first session to after the last: above
// both it kept something of each session.
constexpr int64_t kChurnGrowthLimitKb = 1024;
constexpr double kChurnGrowthLimitRatio = 0.02;
// The frozen screen is taken once two captures this far apart are identical, waiting at most
// the tail and kStillScreenWait after the freeze.
constexpr double kStillScreenStep = 0.1;
constexpr double kStillScreenWait = 5.0;
// How far under the screen's own figure (ownPictureDb) the follow may stop: what the stream's
// picture of a still screen may lack against a stream that began on it, as picture_report.py
// judges it by default.
constexpr double kOwnPictureMargin = 0.3;
// What each viewer of the screen beyond the first may add to the service and agent.
constexpr int64_t kFurtherViewerLimitKb = 8 * 1024;

// ------------------------------------------------------------------------------------------
// The scene player.

QString readLine(QProcess* process, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!process->canReadLine())
    {
        if (deadline.hasExpired() || process->state() != QProcess::Running)
            return QString();
        process->waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 100)));
    }
    return QString::fromUtf8(process->readLine()).trimmed();
}

class Player
{
public:
    ~Player() { stop(); }

    // Starts |scene| at |start_epoch| for |duration| seconds; true once it is ready.
    bool start(const Options& options, const QString& scene, double start_epoch, double duration)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start("/usr/bin/python3",
                       { options.scenes_py, "play", "--control", "--display", options.display, "--seed",
                         QString::number(options.seed), "--scene", scene, "--duration", QString::number(duration),
                         "--start-at", QString::number(start_epoch, 'f', 3) });
        if (!process_.waitForStarted(10000))
            return false;
        return readLine(&process_, 60000).startsWith("READY");
    }

    bool waitFrozen(int timeout_ms) { return readLine(&process_, timeout_ms).startsWith("FROZEN"); }

    void stop()
    {
        if (process_.state() != QProcess::Running)
            return;
        process_.write("quit\n");
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000))
        {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

private:
    QProcess process_;
};

// Samples the memory every 250 ms until |until|, keeping the peak.
Memory samplePeak(const Service& service, double until_epoch, Memory peak)
{
    while (epochNow() < until_epoch)
    {
        const Memory now = service.memory();
        if (now.total() > peak.total())
            peak = now;
        sleepFor(std::min(0.25, std::max(0.0, until_epoch - epochNow())));
    }
    return peak;
}

bool samePixels(const base::Frame& a, const base::Frame& b)
{
    if (a.size() != b.size())
        return false;
    const size_t row = size_t(a.size().width()) * 4;
    for (int y = 0; y < a.size().height(); ++y)
    {
        if (std::memcmp(a.frameDataAtPos(0, y), b.frameDataAtPos(0, y), row) != 0)
            return false;
    }
    return true;
}

// Names the picture on the screen: a 64-bit FNV-1a of its pixels, in hex.
QString screenDigest(const base::Frame& frame)
{
    uint64_t hash = 14695981039346656037ull;
    for (int y = 0; y < frame.size().height(); ++y)
    {
        const uint8_t* row = frame.frameDataAtPos(0, y);
        for (int i = 0; i < frame.size().width() * 4; ++i)
            hash = (hash ^ row[i]) * 1099511628211ull;
    }
    return QString::number(qulonglong(hash), 16);
}

// The screen once it stands still. Stopping a scene's processes does not stop what the X server
// still holds of theirs, nor the repaints of what they uncovered; with little processor time the
// X server draws them after the stop, so a single capture at the stop can be an older screen than
// the one it settles at. Taken when two captures kStillScreenStep apart are identical, or the
// last one at |until_epoch| (|still_at| stays NaN then). |changing_at| is when the capture before
// the two began, which still saw another screen: the screen stopped after it (NaN when the
// first two captures were alike).
std::unique_ptr<base::FrameSimple> stillScreen(base::ScreenCapturerGdi* capturer, double until_epoch,
                                               double* still_at, double* changing_at)
{
    std::unique_ptr<base::FrameSimple> kept;
    double kept_at = NAN;
    while (true)
    {
        const double started = epochNow();
        base::ScreenCapturer::Error error;
        const base::Frame* frame = capturer->captureFrame(&error);
        if (!frame)
            return kept;
        if (kept && samePixels(*frame, *kept))
        {
            *still_at = epochNow();
            return kept;
        }
        *changing_at = kept_at;
        kept_at = started;
        if (!kept || kept->size() != frame->size())
            kept = base::FrameSimple::create(frame->size());
        kept->copyPixelsFrom(*frame, QPoint(0, 0), QRect(QPoint(0, 0), frame->size()));
        if (epochNow() >= until_epoch)
            return kept;
        sleepFor(kStillScreenStep);
    }
}

// What |encoder| makes of the screen's own picture: the frozen screen coded whole as the first
// picture of a stream of its own, then every sharpening pass the host's session sends once a
// picture stands still, decoded; its PSNR against the screen. The stream the client watched
// ends on this screen too, so its picture should settle there, whatever the screen is and
// however the run went (NaN when the encoder failed).
double ownPictureDb(const QString& encoder, const base::Frame& truth)
{
    const proto::desktop::VideoEncoding encoding = bench::encodingOf(encoder);
    std::unique_ptr<base::VideoEncoder> video_encoder = bench::createEncoder(encoding);
    std::unique_ptr<base::VideoDecoder> decoder = base::VideoDecoder::create(encoding);
    if (!video_encoder || !decoder)
        return NAN;
    std::unique_ptr<base::FrameSimple> frame = base::FrameSimple::create(truth.size());
    frame->copyPixelsFrom(truth, QPoint(0, 0), QRect(QPoint(0, 0), truth.size()));
    std::unique_ptr<base::FrameSimple> picture;
    for (int pass = 0; pass <= video_encoder->refinementPasses(); ++pass)
    {
        *frame->updatedRegion() = QRegion(QRect(QPoint(0, 0), truth.size()));
        proto::desktop::VideoPacket packet;
        const bool encoded = pass == 0 ? video_encoder->encode(frame.get(), &packet)
                                       : video_encoder->encodeRefinement(frame.get(), &packet);
        if (!encoded)
            return NAN;
        if (packet.has_format())
            picture = base::FrameSimple::create(
                QSize(packet.format().video_rect().width(), packet.format().video_rect().height()));
        if (!picture || !decoder->decode(packet, picture.get()))
            return NAN;
    }
    return picture->size() == truth.size() ? bench::psnr(truth, *picture) : NAN;
}

bool runScene(const Options& options, Service& service, Client& client, const QString& encoder,
              const QString& scene, Memory* peak_out, Memory* end_out)
{
    const double start_epoch = epochNow() + options.lead;
    Player player;
    if (!player.start(options, scene, start_epoch, options.duration))
    {
        say("the scene %s did not get ready", scene);
        return false;
    }
    // Whatever the start of the scene sent (its windows) settles before the clock starts.
    sleepFor(std::max(0.0, start_epoch - epochNow()));
    const double bytes_before = client.bytes();
    const double freeze_epoch = start_epoch + options.duration;
    const double window_end = freeze_epoch + options.tail;
    client.traceNote(QStringLiteral("scene %1 start %2 freeze %3 end %4")
                         .arg(scene).arg(start_epoch, 0, 'f', 3).arg(freeze_epoch, 0, 'f', 3)
                         .arg(window_end, 0, 'f', 3));

    const Memory peak = samplePeak(service, freeze_epoch, Memory());
    const Memory end = service.memory();
    service.keepMemoryMaps(encoder + QStringLiteral("-") + scene + QStringLiteral("-end"));
    // From the freeze on, this thread looks at the screen and the picture as the client's does;
    // the scene's processes, started before, keep their own priority.
    const std::optional<int> priority_before = setClientPriority();
    auto restorePriority = qScopeGuard([&priority_before]() {
        if (priority_before)
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), *priority_before);
    });
    const bool frozen = player.waitFrozen(int((options.tail + 10) * 1000));
    if (!frozen)
        say("the scene %s did not freeze", scene);
    // The frozen screen, once it stands still (see stillScreen).
    base::ScreenCapturerGdi truth_capturer(options.display);
    double still_at = NAN;
    double changing_at = NAN;
    const std::unique_ptr<base::FrameSimple> truth_frame =
        stillScreen(&truth_capturer, epochNow() + options.tail + kStillScreenWait, &still_at, &changing_at);
    // The screen's own stop: the scene's, or later when the X server still drew after it.
    const double stop_epoch = std::isnan(changing_at) ? freeze_epoch : std::max(freeze_epoch, changing_at);
    const base::Frame* truth = truth_frame.get();

    // The picture is followed from the freeze until it is sharp (or the wait ends). With
    // KELTO_BENCH_FOLLOW_SECONDS longer than the wait, a picture not sharp by then is followed
    // on, which tells a late picture from one that never comes.
    const bool lossless = encoder == "zstd";
    double sharp_after = NAN;
    double at_tail = NAN;
    double at_wait = NAN;
    double bytes_window = NAN;
    double last = NAN;
    const double wait_end = freeze_epoch + std::max(options.sharp_wait, options.tail);
    const double follow_end =
        std::max(wait_end, freeze_epoch + qEnvironmentVariableIntValue("KELTO_BENCH_FOLLOW_SECONDS"));
    const double sharp_db = sharpDb(options, encoder, scene);
    // The screen's own figure is worked out beside the follow, on a thread of its own; the follow
    // goes on until the picture has reached it (less kOwnPictureMargin) as well, so that the
    // timeline shows when it did.
    std::future<double> own_future = std::async(std::launch::async, [&encoder, truth, lossless]() {
        return truth && !lossless ? ownPictureDb(encoder, *truth) : NAN;
    });
    double own_db = NAN;
    bool own_known = false;
    // Every change of the picture's quality from the freeze on, as [seconds, dB or null].
    QJsonArray timeline;
    while (truth)
    {
        const double now = epochNow();
        const double previous = last;
        last = client.psnrAgainst(*truth);
        const bool same = (std::isnan(previous) && std::isnan(last)) || previous == last ||
                          std::abs(previous - last) < 0.01;
        if (timeline.isEmpty() || !same)
            timeline.append(QJsonArray{ std::round((now - freeze_epoch) * 1000) / 1000, decibels(last) });
        const bool sharp = lossless ? std::isinf(last) : last >= sharp_db;
        if (sharp && std::isnan(sharp_after))
            sharp_after = std::max(0.0, now - freeze_epoch);
        if (now >= window_end && std::isnan(bytes_window))
        {
            bytes_window = client.bytes() - bytes_before;
            at_tail = last;
        }
        if (now >= wait_end && std::isnan(at_wait))
            at_wait = last;
        if (!own_known && own_future.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        {
            own_db = own_future.get();
            own_known = true;
        }
        const bool own_reached =
            lossless || (own_known && (std::isnan(own_db) || last >= own_db - kOwnPictureMargin));
        if (now >= follow_end || (!std::isnan(sharp_after) && !std::isnan(bytes_window) && own_reached))
            break;
        sleepFor(0.05);
    }
    if (std::isnan(bytes_window))
        bytes_window = client.bytes() - bytes_before;
    if (std::isnan(at_wait))
        at_wait = last;
    // Whether the screen still changed after it was taken: then the figures above measured
    // against an older screen.
    bool screen_moved = false;
    if (truth)
    {
        base::ScreenCapturer::Error error;
        const base::Frame* now = truth_capturer.captureFrame(&error);
        screen_moved = !now || !samePixels(*now, *truth);
    }
    const double last_packet_after =
        epochNow() - std::chrono::duration<double>(Clock::now() - client.lastPacketAt()).count() - freeze_epoch;
    player.stop();
    if (!own_known)
        own_db = own_future.get();

    const double window = window_end - start_epoch;
    QJsonObject line{ { "server", "kelto-service" },
                      { "encoding", encoder },
                      { "scene", scene },
                      { "seed", options.seed },
                      { "window_s", window },
                      { "bytes_per_s", std::round(bytes_window / window) },
                      { "psnr_db", decibels(at_tail) },
                      { "lossless", std::isinf(at_tail) },
                      { "sharp_after_s", std::isnan(sharp_after) ? QJsonValue(QJsonValue::Null)
                                                                 : QJsonValue(std::round(sharp_after * 100) / 100) },
                      { "psnr_final_db", decibels(at_wait) },
                      { "psnr_followed_db", decibels(last) },
                      { "sharp_db", lossless ? QJsonValue(QJsonValue::Null) : QJsonValue(sharp_db) },
                      { "picture", QStringLiteral("%1x%2").arg(client.pictureSize().width()).arg(client.pictureSize().height()) },
                      { "packets", client.packets() },
                      { "pss_peak_kb", double(peak.total()) },
                      { "pss_end_kb", double(end.total()) },
                      { "frozen", frozen },
                      { "screen_still_after_s", std::isnan(still_at) ? QJsonValue(QJsonValue::Null)
                                                                     : QJsonValue(std::round((still_at - freeze_epoch) * 100) / 100) },
                      { "screen_moved", screen_moved },
                      { "screen_stopped_after_s", std::round((stop_epoch - freeze_epoch) * 100) / 100 },
                      { "sharp_after_stop_s", std::isnan(sharp_after) ? QJsonValue(QJsonValue::Null)
                                                                      : QJsonValue(std::round(std::max(0.0, sharp_after - (stop_epoch - freeze_epoch)) * 100) / 100) },
                      { "last_packet_after_s", std::round(last_packet_after * 100) / 100 },
                      { "screen", truth ? screenDigest(*truth) : QString() },
                      { "own_picture_db", std::isnan(own_db) ? QJsonValue(QJsonValue::Null) : QJsonValue(decibels(own_db)) },
                      { "service_nice", end.service_nice },
                      { "agent_nice", end.agent_nice },
                      { "psnr_timeline", timeline },
                      { "failed", client.failed() || !truth } };
    printLine(line);
    if (peak_out)
        *peak_out = peak;
    if (end_out)
        *end_out = end;
    return !client.failed() && truth;
}

Memory settledMemory(const Service& service, double seconds)
{
    sleepFor(seconds);
    return service.memory();
}

int runScenes(const Options& options, Service& service, const QSize& screen)
{
    int rc = 0;
    for (const QString& encoder : options.encoders)
    {
        const Memory idle = settledMemory(service, 2.0);
        service.keepMemoryMaps(encoder + QStringLiteral("-idle"));
        Memory peak;
        Memory end;
        {
            Client client;
            if (!client.connect(service.port(), bench::encodingOf(encoder), screen))
            {
                say("the client did not get a picture with %s", encoder);
                rc = 1;
                continue;
            }
            if (!options.log_dir.isEmpty())
                client.tracePackets(options.log_dir + QStringLiteral("/packets-") + encoder + QStringLiteral(".tsv"));
            for (const QString& scene : options.scenes)
            {
                Memory scene_peak;
                Memory scene_end;
                if (!runScene(options, service, client, encoder, scene, &scene_peak, &scene_end))
                    rc = 1;
                if (scene == "scroll")
                {
                    peak = scene_peak;
                    end = scene_end;
                }
                if (!service.running())
                {
                    say("the service ended during %s", scene);
                    return 1;
                }
            }
        }
        const Memory left = settledMemory(service, 5.0);
        service.keepMemoryMaps(encoder + QStringLiteral("-left"));
        printLine(QJsonObject{ { "kind", "memory" },
                               { "encoding", encoder },
                               { "idle", memoryJson(idle) },
                               { "scroll_peak", memoryJson(peak) },
                               { "scroll_end", memoryJson(end) },
                               { "after_client_left", memoryJson(left) } });
    }
    return rc;
}

int runSessions(const Options& options, Service& service, const QSize& screen)
{
    const QString encoder = options.encoders.value(0, QStringLiteral("vp8"));
    const Memory idle = settledMemory(service, 2.0);
    service.keepMemoryMaps(QStringLiteral("sessions-idle"));
    const double per_session = options.session_seconds + 4.0;
    const double start_epoch = epochNow() + 2.0;
    const double scene_seconds = options.churn_seconds > 0 ? options.churn_seconds * 1.5 + 120
                                                           : options.sessions * per_session * 3 + 60;
    Player player;
    if (!player.start(options, QStringLiteral("scroll"), start_epoch, scene_seconds))
    {
        say("the scroll scene did not get ready", QString());
        return 1;
    }
    sleepFor(std::max(0.0, start_epoch - epochNow()));
    Memory peak;
    QJsonArray after;
    // Per process, its figure after every session.
    std::map<int, std::pair<QString, std::vector<int64_t>>> series;
    int failures = 0;
    int sessions = 0;
    const double churn_end = epochNow() + options.churn_seconds;
    for (int i = 0; options.churn_seconds > 0 ? epochNow() < churn_end : i < options.sessions; ++i)
    {
        ++sessions;
        {
            Client client;
            if (!client.connect(service.port(), bench::encodingOf(encoder), screen))
                ++failures;
            peak = samplePeak(service, epochNow() + options.session_seconds, peak);
        }
        const Memory left = settledMemory(service, 1.0);
        after.append(double(left.total()));
        for (const auto& [pid, figure] : left.processes)
        {
            auto& [role, values] = series[pid];
            role = figure.first;
            values.resize(size_t(i), -1);  // -1: not running after that session.
            values.push_back(figure.second);
        }
        std::fprintf(stderr, "[service_scene_bench] session %d: peak %lld kB, after %lld kB\n", i + 1,
                     static_cast<long long>(peak.total()), static_cast<long long>(left.total()));
        if (!service.running())
            return 1;
    }
    player.stop();
    const Memory end = settledMemory(service, 5.0);
    service.keepMemoryMaps(QStringLiteral("sessions-end"));
    if (const int hold = qEnvironmentVariableIntValue("KELTO_BENCH_HOLD_SECONDS"); hold > 0)
    {
        std::fprintf(stderr, "[service_scene_bench] holding %d s\n", hold);
        sleepFor(hold);
    }
    // Every process that ran from the first session to the last: its growth between the two.
    QJsonArray processes;
    QStringList grown;
    for (const auto& [pid, entry] : series)
    {
        const auto& [role, values] = entry;
        const bool throughout = int(values.size()) == sessions && values.front() >= 0;
        const int64_t first = values.front();
        const int64_t last = values.back();
        const int64_t growth = last - first;
        // Least-squares slope over the sessions it was there for.
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (size_t k = 0; k < values.size(); ++k)
        {
            if (values[k] < 0)
                continue;
            n += 1;
            sx += double(k);
            sy += double(values[k]);
            sxx += double(k) * double(k);
            sxy += double(k) * double(values[k]);
        }
        const double slope = n > 1 && (n * sxx - sx * sx) != 0 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0.0;
        const int64_t end_kb = end.processes.count(pid) ? end.processes.at(pid).second : -1;
        processes.append(QJsonObject{ { "pid", pid },
                                      { "role", role },
                                      { "throughout", throughout },
                                      { "after_first_kb", double(first) },
                                      { "after_last_kb", double(last) },
                                      { "end_kb", double(end_kb) },
                                      { "growth_kb", double(growth) },
                                      { "kb_per_session", std::round(slope * 100) / 100 } });
        std::fprintf(stderr, "[service_scene_bench] %s %d: after the first session %lld kB, after the last %lld kB "
                             "(%+lld kB, %.2f kB a session)%s\n",
                     qPrintable(role), pid, static_cast<long long>(first), static_cast<long long>(last),
                     static_cast<long long>(growth), slope, throughout ? "" : ", not there throughout");
        if (throughout && growth > kChurnGrowthLimitKb && double(growth) > kChurnGrowthLimitRatio * double(first))
            grown.append(QStringLiteral("%1 %2 grew %3 kB (%4 -> %5 kB)").arg(role).arg(pid).arg(growth).arg(first).arg(last));
    }
    printLine(QJsonObject{ { "kind", "sessions" },
                           { "encoding", encoder },
                           { "sessions", sessions },
                           { "seconds", std::round(epochNow() - start_epoch) },
                           { "processes", processes },
                           { "growth_limit_kb", double(kChurnGrowthLimitKb) },
                           { "growth_limit_ratio", kChurnGrowthLimitRatio },
                           { "failed_connections", failures },
                           { "idle", memoryJson(idle) },
                           { "peak", memoryJson(peak) },
                           { "after_each_kb", after },
                           { "end", memoryJson(end) },
                           { "end_over_idle", idle.total() ? double(end.total()) / double(idle.total()) : 0.0 } });
    if (failures)
        return 1;
    int rc = 0;
    for (const QString& text : grown)
    {
        std::fprintf(stderr, "[service_scene_bench] FAIL: over %d sessions the %s\n", sessions, qPrintable(text));
        rc = 3;
    }
    if (double(end.total()) > kEndOverIdleLimit * double(idle.total()))
    {
        std::fprintf(stderr, "[service_scene_bench] FAIL: after %d sessions the service and agent hold %lld kB, "
                             "%.2fx the idle %lld kB (at most %.2fx)\n",
                     options.sessions, static_cast<long long>(end.total()),
                     double(end.total()) / double(std::max<int64_t>(idle.total(), 1)),
                     static_cast<long long>(idle.total()), kEndOverIdleLimit);
        return 3;
    }
    return rc;
}

// Viewers mode: while the scroll scene plays, one client watches, then --viewers of them at
// once; what each viewer beyond the first adds to the service and agent.
int runViewers(const Options& options, Service& service, const QSize& screen)
{
    const double window = std::max(options.session_seconds, 2.0);
    const double start_epoch = epochNow() + 2.0;
    Player player;
    if (!player.start(options, QStringLiteral("scroll"), start_epoch,
                      options.encoders.size() * (window * 2 + 90 + options.viewers * 10) + 60))
    {
        say("the scroll scene did not get ready", QString());
        return 1;
    }
    sleepFor(std::max(0.0, start_epoch - epochNow()));
    int rc = 0;
    for (const QString& encoder : options.encoders)
    {
        const Memory idle = settledMemory(service, 2.0);
        std::vector<std::unique_ptr<Client>> clients;
        int64_t least_packets = std::numeric_limits<int64_t>::max();
        auto watch = [&](int count, Memory* peak, double* mean) {
            while (int(clients.size()) < count)
            {
                clients.push_back(std::make_unique<Client>());
                if (!clients.back()->connect(service.port(), bench::encodingOf(encoder), screen))
                    return false;
            }
            // Whatever the connections cost settles before the window starts.
            sleepFor(1.0);
            std::vector<int64_t> packets_before;
            for (const auto& client : clients)
                packets_before.push_back(int64_t(client->packets()));
            double sum = 0;
            int samples = 0;
            const double until = epochNow() + window;
            while (epochNow() < until)
            {
                const Memory now = service.memory();
                if (now.total() > peak->total())
                    *peak = now;
                sum += double(now.total());
                ++samples;
                sleepFor(0.25);
            }
            *mean = samples ? sum / samples : 0.0;
            // Every viewer goes on getting the scene's pictures: one that shares another's
            // encoder must not be left behind.
            for (size_t i = 0; i < clients.size(); ++i)
            {
                const int64_t got = int64_t(clients[i]->packets()) - packets_before[i];
                least_packets = std::min(least_packets, got);
                if (got <= 0)
                    return false;
            }
            return true;
        };
        Memory one_peak;
        Memory all_peak;
        double one_mean = 0;
        double all_mean = 0;
        const bool ok = watch(1, &one_peak, &one_mean) && watch(options.viewers, &all_peak, &all_mean);
        service.keepMemoryMaps(encoder + QStringLiteral("-viewers"));
        bool failed = !ok;
        for (const auto& client : clients)
            failed = failed || client->failed();
        clients.clear();
        const Memory left = settledMemory(service, 5.0);
        if (failed)
        {
            say("a viewer did not get its pictures with %s", encoder);
            rc = 1;
            continue;
        }
        const int further = std::max(options.viewers - 1, 1);
        const double per_viewer_kb = (double(all_peak.total()) - double(one_peak.total())) / further;
        const double per_viewer_mean_kb = (all_mean - one_mean) / further;
        printLine(QJsonObject{ { "kind", "viewers" },
                               { "encoding", encoder },
                               { "viewers", options.viewers },
                               { "screen", QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()) },
                               { "idle", memoryJson(idle) },
                               { "one_peak", memoryJson(one_peak) },
                               { "all_peak", memoryJson(all_peak) },
                               { "one_mean_kb", std::round(one_mean) },
                               { "all_mean_kb", std::round(all_mean) },
                               { "further_viewer_kb", std::round(per_viewer_kb) },
                               { "further_viewer_mean_kb", std::round(per_viewer_mean_kb) },
                               { "least_viewer_packets", double(least_packets) },
                               { "after_left", memoryJson(left) } });
        if (per_viewer_kb > double(kFurtherViewerLimitKb))
        {
            std::fprintf(stderr, "[service_scene_bench] FAIL: with %s each further viewer adds %.0f kB "
                                 "(at most %lld kB)\n",
                         qPrintable(encoder), per_viewer_kb, static_cast<long long>(kFurtherViewerLimitKb));
            rc = rc ? rc : 3;
        }
        if (!service.running())
            return 1;
    }
    player.stop();
    return rc;
}

} // namespace
} // namespace bench::service_scene

using namespace bench::service_scene;


int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);

    Options options;
    const QStringList args = application.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2)
    {
        const QString& key = args[i];
        const QString& value = args[i + 1];
        if (key == "--executable")
            options.executable = value;
        else if (key == "--display")
            options.display = value;
        else if (key == "--scenes-py")
            options.scenes_py = value;
        else if (key == "--log-dir")
            options.log_dir = value;
        else if (key == "--scenes")
            options.scenes = value.split(',', Qt::SkipEmptyParts);
        else if (key == "--encoders")
            options.encoders = value.split(',', Qt::SkipEmptyParts);
        else if (key == "--duration")
            options.duration = value.toDouble();
        else if (key == "--sharp-wait")
            options.sharp_wait = value.toDouble();
        else if (key == "--sharp-db")
        {
            for (const QString& entry : value.split(',', Qt::SkipEmptyParts))
            {
                const QStringList parts = entry.split('=');
                bool ok = false;
                const double db = parts.value(1).toDouble(&ok);
                if (parts.size() != 2 || !ok)
                {
                    std::fprintf(stderr, "bad --sharp-db entry %s\n", qPrintable(entry));
                    return 2;
                }
                options.sharp_db.insert(parts[0], db);
            }
        }
        else if (key == "--seed")
            options.seed = value.toInt();
        else if (key == "--sessions")
            options.sessions = std::clamp(value.toInt(), 0, 1000);
        else if (key == "--session-seconds")
            options.session_seconds = value.toDouble();
        else if (key == "--churn-seconds")
            options.churn_seconds = std::clamp(value.toDouble(), 0.0, 24 * 3600.0);
        else if (key == "--viewers")
            options.viewers = std::clamp(value.toInt(), 0, 200);
        else if (key == "--latency")
            options.latency = std::clamp(value.toInt(), 0, 1000);
        else if (key == "--turns")
            options.turns = std::clamp(value.toInt(), 1, 100);
        else if (key == "--x0vncserver")
            options.x0vncserver = value;
        else if (key == "--rfb-encoding")
            options.rfb_raw = value == "raw";
        else
        {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(key));
            return 2;
        }
    }
    if (options.display.isEmpty() || (options.scenes_py.isEmpty() && options.latency == 0))
    {
        std::fprintf(stderr, "usage: kelto_service_scene_bench --display :N --scenes-py PATH [--executable PATH] "
                             "[--log-dir DIR] [--scenes a,b] [--encoders a,b] [--duration S] [--sharp-wait S] "
                             "[--sharp-db enc[:scene]=dB,...] [--seed N] [--sessions N] [--session-seconds S] "
                             "[--churn-seconds S] [--viewers N] "
                             "[--latency N [--turns T] [--x0vncserver PATH] [--rfb-encoding zrle|raw]]\n");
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

    base::ScopedCryptoInitializer crypto;
    if (!crypto.isSucceeded())
        return 1;
    const QSize screen = screenSize(options.display);
    if (screen.isEmpty())
    {
        say("cannot capture the display %s", options.display);
        return 1;
    }

    int rc = 1;
    {
        Service service(options);
        if (service.start())
            rc = options.latency > 0                                     ? runLatency(options, service, screen)
                 : options.viewers > 0                                  ? runViewers(options, service, screen)
                 : options.sessions > 0 || options.churn_seconds > 0 ? runSessions(options, service, screen)
                                                                     : runScenes(options, service, screen);
        else
            say("the service did not start", QString());
        service.keepLogs();
    }
    return rc;
}
