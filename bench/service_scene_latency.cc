#include "bench/service_scene_latency.h"

#include "bench/service_scene_client.h"

namespace bench::service_scene {

namespace {

// ------------------------------------------------------------------------------------------
// Latency mode: change on the X display -> first decoded picture that shows it, through the
// service and its agent per encoder, and through x0vncserver read by a small RFB viewer of our
// own, in turns.

struct Latencies
{
    std::vector<double> small_ms;
    std::vector<double> full_ms;
    int lost = 0;
    // Peak proportional set size after the changes: x0vncserver's process, or the service and its
    // desktop agents together.
    int64_t pss_peak_kb = 0;
};

double medianOf(std::vector<double> values)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString loadAverage()
{
    return QString::fromLatin1(readProc(QStringLiteral("/proc/loadavg"))).section(' ', 0, 2);
}

// A character-sized change (a filled 10 x 16 rectangle) and a whole-screen change, each
// waited for until the viewer's decoded picture shows it. Each change is measured on its own:
// it starts |settle_ms| after the last and once the viewer has received nothing for
// kQuietMs (the sharpening passes of the one before are over), at most kQuietWaitMs.
constexpr int kQuietMs = 400;
// One client's memory (service and agent) against x0vncserver's.
constexpr double kMemoryLimit = 4.0;
constexpr int kQuietWaitMs = 10000;

// The memory is read once each change has been seen (or lost), before the next: reading a
// process's page counts takes its memory map's lock and costs the reader milliseconds, which
// during a change would be measured with it.
Latencies measureChanges(base::sys::X11Display* display, const QSize& screen, int count, int settle_ms,
                         const std::function<void(const bench::ColourProbe&)>& expect,
                         const std::function<std::optional<Clock::time_point>()>& seen_at,
                         const std::function<Clock::time_point()>& last_received_at,
                         const std::function<int64_t()>& memory_kb)
{
    Latencies result;
    auto one = [&](const QRect& rect, QRgb colour, const bench::ColourProbe& probe, int settle,
                   std::vector<double>* out) {
        const auto settled = Clock::now() + std::chrono::milliseconds(settle);
        result.pss_peak_kb = std::max(result.pss_peak_kb, memory_kb());
        sleepFor(std::max(0.0, std::chrono::duration<double>(settled - Clock::now()).count()));
        waitFor([&]() { return Clock::now() - last_received_at() >= std::chrono::milliseconds(kQuietMs); },
                kQuietWaitMs);
        expect(probe);
        display->fillRectForTesting(rect, colour & 0xFFFFFF);  // Returns after XSync.
        const Clock::time_point start = Clock::now();
        if (!waitFor([&]() { return seen_at().has_value(); }, 5000))
        {
            ++result.lost;
            return;
        }
        out->push_back(std::max(0.0, std::chrono::duration<double, std::milli>(*seen_at() - start).count()));
    };

    const QRect small(screen.width() / 4, screen.height() / 4, 10, 16);
    for (int i = 0; i < count; ++i)
    {
        const QRgb colour = (i % 2) ? qRgb(250, 30, 30) : qRgb(30, 30, 250);
        one(small, colour, bench::ColourProbe{ { { small.center(), colour } } }, settle_ms, &result.small_ms);
    }
    const int w = screen.width(), h = screen.height();
    for (int i = 0; i < count; ++i)
    {
        const QRgb colour = (i % 2) ? qRgb(30, 200, 30) : qRgb(220, 220, 40);
        bench::ColourProbe probe;
        for (const QPoint& point : { QPoint(w / 8, h / 8), QPoint(w * 7 / 8, h / 8), QPoint(w / 2, h / 2),
                                     QPoint(w / 8, h * 7 / 8), QPoint(w * 7 / 8, h * 7 / 8 - 16) })
            probe.points.emplace_back(point, colour);
        one(QRect(QPoint(0, 0), screen), colour, probe, settle_ms, &result.full_ms);
    }
    result.pss_peak_kb = std::max(result.pss_peak_kb, memory_kb());
    return result;
}

bool measureX0vncserver(const Options& options, base::sys::X11Display* display, const QSize& screen,
                        Latencies* out)
{
    const uint16_t port = freePort();
    QProcess server;
    server.setStandardOutputFile(QStringLiteral("/dev/null"));
    server.setStandardErrorFile(QStringLiteral("/dev/null"));
    server.start(options.x0vncserver, { "-display", options.display, "-rfbport", QString::number(port),
                                        "-interface", "127.0.0.1", "-localhost", "-SecurityTypes", "None" });
    if (!server.waitForStarted(10000))
    {
        say("%s did not start", options.x0vncserver);
        return false;
    }
    bool ok = false;
    {
        std::unique_ptr<bench::RfbProbe> probe;
        QString error;
        waitFor([&]() {
            probe = std::make_unique<bench::RfbProbe>();
            return probe->connect(port, options.rfb_raw, &error);
        }, 10000);
        if (!probe || !probe->waitForPicture(20000))
        {
            say("no picture from x0vncserver: %s", probe ? probe->error() : error);
        }
        else
        {
            sleepFor(1.0);
            const int pid = int(server.processId());
            *out = measureChanges(display, screen, options.latency, 300,
                                  [&](const bench::ColourProbe& p) { probe->expect(p); },
                                  [&]() { return probe->seenAt(); },
                                  [&]() { return probe->lastUpdateAt(); },
                                  [pid]() { return pssKb(pid); });
            ok = !probe->failed();
            if (!ok)
                say("the RFB viewer failed: %s", probe->error());
        }
    }
    server.terminate();
    if (!server.waitForFinished(5000))
    {
        server.kill();
        server.waitForFinished(5000);
    }
    return ok;
}

bool measureKelto(const Options& options, Service& service, base::sys::X11Display* display,
                  const QSize& screen, const QString& encoder, Latencies* out)
{
    Client client;
    if (!client.connect(service.port(), bench::encodingOf(encoder), screen))
    {
        say("the client did not get a picture with %s", encoder);
        return false;
    }
    sleepFor(1.0);
    *out = measureChanges(display, screen, options.latency, 300,
                          [&](const bench::ColourProbe& p) { client.expect(p); },
                          [&]() { return client.seenAt(); },
                          [&]() { return client.lastPacketAt(); },
                          [&service]() { return service.memory().total(); });
    return !client.failed();
}

void append(Latencies* to, const Latencies& from)
{
    to->small_ms.insert(to->small_ms.end(), from.small_ms.begin(), from.small_ms.end());
    to->full_ms.insert(to->full_ms.end(), from.full_ms.begin(), from.full_ms.end());
    to->lost += from.lost;
    to->pss_peak_kb = std::max(to->pss_peak_kb, from.pss_peak_kb);
}

QJsonArray toJson(const std::vector<double>& values)
{
    QJsonArray array;
    for (double value : values)
        array.append(std::round(value * 10) / 10);
    return array;
}

QJsonObject latencyJson(const QString& server, const QString& encoder, const Latencies& l)
{
    return QJsonObject{ { "kind", "latency" },
                        { "server", server },
                        { "encoding", encoder },
                        { "small_ms_p50", std::round(medianOf(l.small_ms) * 10) / 10 },
                        { "full_ms_p50", std::round(medianOf(l.full_ms) * 10) / 10 },
                        { "small_n", int(l.small_ms.size()) },
                        { "full_n", int(l.full_ms.size()) },
                        { "lost", l.lost },
                        { "pss_peak_kb", double(l.pss_peak_kb) },
                        { "small_ms", toJson(l.small_ms) },
                        { "full_ms", toJson(l.full_ms) },
                        { "loadavg", loadAverage() } };
}

} // namespace

int runLatency(const Options& options, Service& service, const QSize& screen)
{
    std::unique_ptr<base::sys::X11Display> display = base::sys::X11Display::open(options.display);
    if (!display)
    {
        say("cannot open the display %s", options.display);
        return 1;
    }
    const QString load_before = loadAverage();
    // Per encoder: its own changes and x0vncserver's in the turns right before them.
    QMap<QString, Latencies> kelto;
    QMap<QString, Latencies> baseline;
    int rc = 0;
    for (int turn = 0; turn < options.turns; ++turn)
    {
        for (const QString& encoder : options.encoders)
        {
            Latencies vnc;
            if (!measureX0vncserver(options, display.get(), screen, &vnc))
                rc = 1;
            printLine(latencyJson(QStringLiteral("x0vncserver"), encoder, vnc));
            append(&baseline[encoder], vnc);
            Latencies ours;
            if (!measureKelto(options, service, display.get(), screen, encoder, &ours))
                rc = 1;
            printLine(latencyJson(QStringLiteral("kelto-service"), encoder, ours));
            append(&kelto[encoder], ours);
            if (!service.running())
            {
                say("the service ended", QString());
                return 1;
            }
        }
    }

    // The goals: a small change and a whole-screen change at most as late as x0vncserver's
    // (H.265: twice); one client's memory at most 4x x0vncserver's while each served the same
    // changes.
    std::printf("\nChange -> decoded picture, medians in ms over %d turns of %d changes per kind "
                "(x0vncserver: the turns right before each encoder's; load average %s -> %s); peak PSS "
                "of service and agent, and of x0vncserver, read after each change\n\n",
                options.turns, options.latency, qPrintable(load_before), qPrintable(loadAverage()));
    std::printf("| encoder | small: kelto / x0vncserver ms | ratio | goal | full screen: kelto / x0vncserver ms | ratio | goal | lost | memory: kelto / x0vncserver MB | ratio | goal |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    int failures = 0;
    for (const QString& encoder : options.encoders)
    {
        const double limit = encoder == "h265" ? 2.0 : 1.0;
        const Latencies& k = kelto[encoder];
        const Latencies& b = baseline[encoder];
        const double small_ratio = medianOf(k.small_ms) / medianOf(b.small_ms);
        const double full_ratio = medianOf(k.full_ms) / medianOf(b.full_ms);
        const double memory_ratio = b.pss_peak_kb ? double(k.pss_peak_kb) / double(b.pss_peak_kb) : NAN;
        const bool small_pass = small_ratio <= limit;
        const bool full_pass = full_ratio <= limit;
        const bool memory_pass = memory_ratio <= kMemoryLimit;
        failures += !small_pass + !full_pass + !memory_pass;
        std::printf("| %s | %.1f / %.1f | %.2fx | <= %.0fx %s | %.1f / %.1f | %.2fx | <= %.0fx %s | %d / %d "
                    "| %.1f / %.1f | %.2fx | <= %.0fx %s |\n",
                    qPrintable(encoder), medianOf(k.small_ms), medianOf(b.small_ms), small_ratio, limit,
                    small_pass ? "PASS" : "FAIL", medianOf(k.full_ms), medianOf(b.full_ms), full_ratio, limit,
                    full_pass ? "PASS" : "FAIL", k.lost, b.lost, double(k.pss_peak_kb) / 1024,
                    double(b.pss_peak_kb) / 1024, memory_ratio, kMemoryLimit, memory_pass ? "PASS" : "FAIL");
    }
    std::fflush(stdout);
    if (rc == 0 && failures > 0)
        rc = 3;
    return rc;
}

} // namespace bench::service_scene
