// Change-to-paint latency of the desktop session window: a change is drawn on the host's X
// display and the time is taken until the client window has painted it, for a small change (a
// character-sized rectangle, filled on the root window) and a full-screen change, per codec.
// The host is the scripted desktop host in a second process capturing one private Xvfb (real
// X11 capturer, real encoders, SRP-authenticated channel on 127.0.0.1); the client is the real
// DesktopSessionWindow on the xcb platform of a second private Xvfb. The reference, measured in
// the same run, is the host's own capture + encode time for the same changes; the report gives
// each latency and its ratio to that reference.
//
// Usage: kelto_desktop_paint_bench [--rounds N] [--codecs zstd,vp8,...]

#include "base/desktop/xvfb_test_support.h"
#include "base/gui/gui_application.h"
#include "base/sys/x11_display.h"
#include "client/client_settings.h"
#include "client/config.h"
#include "client/desktop/desktop_frame.h"
#include "client/desktop/desktop_session_window.h"
#include "client/desktop/desktop_widget.h"
#include "client/testing/desktop_host_process.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr char kUser[] = "bench";
constexpr char kPassword[] = "Bench-Password-1";
constexpr int kWaitMs = 5000;
const QSize kScreen(1280, 800);

// A rectangle of the host's display, filled with one colour at a time straight on the root
// window: the change is in the X server when flip() returns.
class Patch
{
public:
    Patch(base::sys::X11Display* display, const QRect& rect) : display_(display), rect_(rect) {}

    void flip(QRgb color) { display_->fillRectForTesting(rect_, color & 0xFFFFFF); }

private:
    base::sys::X11Display* display_;
    QRect rect_;
};

// Notes when the desktop widget has finished a paint that shows |expected| at |probe|.
class PaintWatch final : public QObject
{
public:
    PaintWatch(client::DesktopWidget* widget) : widget_(widget) { widget->installEventFilter(this); }

    void expect(const QPoint& probe, QRgb expected)
    {
        probe_ = probe;
        expected_ = expected;
        painted_ = false;
    }
    bool painted() const { return painted_; }

protected:
    bool eventFilter(QObject* object, QEvent* event) final
    {
        if (object != widget_ || event->type() != QEvent::Paint || painted_)
            return false;

        // Paint first, then look at what was painted from.
        static_cast<QObject*>(widget_)->event(event);
        auto* frame = client::DesktopFrame::cast(widget_->currentFrame());
        if (frame)
        {
            client::DesktopFrame::Lock lock(*frame);
            const QImage& image = frame->constImage();
            // Lossy codecs change the colour a little; the two colours are far apart.
            if (image.valid(probe_) && near(image.pixel(probe_), expected_))
                painted_ = true;
        }
        return true;
    }

private:
    static bool near(QRgb a, QRgb b)
    {
        return std::abs(qRed(a) - qRed(b)) < 60 && std::abs(qGreen(a) - qGreen(b)) < 60 &&
               std::abs(qBlue(a) - qBlue(b)) < 60;
    }

    client::DesktopWidget* widget_;
    QPoint probe_;
    QRgb expected_ = 0;
    bool painted_ = false;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double percentile90(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * 9 / 10)];
}

struct Result
{
    std::vector<double> latency_ms;
    std::vector<double> host_ms;
    int lost = 0;
};

// Host frame lines after |from|: capture + encode in milliseconds.
std::vector<double> hostTimes(client::testing::DesktopHostProcess& host, int from, int* next)
{
    std::vector<double> times;
    const QByteArrayList& lines = host.lines();
    for (int i = from; i < lines.size(); ++i)
    {
        if (!lines[i].startsWith("FRAME "))
            continue;
        const QByteArrayList parts = lines[i].split(' ');
        times.push_back((parts.value(1).toDouble() + parts.value(2).toDouble()) / 1000.0);
    }
    *next = lines.size();
    return times;
}

Result measure(client::testing::DesktopHostProcess& host, PaintWatch& watch, Patch& patch,
               const QPoint& probe, int rounds)
{
    Result result;
    int line = host.lines().size();
    for (int round = 0; round < rounds; ++round)
    {
        // Let the stream settle so that each change is measured on its own.
        QTest::qWait(150);
        host.lines();
        int ignored = 0;
        hostTimes(host, line, &ignored);
        line = ignored;

        const QRgb color = (round % 2) ? qRgb(250, 30, 30) : qRgb(30, 30, 250);
        watch.expect(probe, color);

        QElapsedTimer timer;
        timer.start();
        patch.flip(color);
        while (!watch.painted() && timer.elapsed() < kWaitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 1);

        if (!watch.painted())
        {
            ++result.lost;
            continue;
        }
        result.latency_ms.push_back(double(timer.nsecsElapsed()) / 1e6);

        // The host's first frame after the change is the one that carried it.
        host.waitForLine([](const QByteArray& l) { return l.startsWith("FRAME "); }, kWaitMs, &line);
        const QByteArrayList& lines = host.lines();
        const QByteArrayList parts = lines.value(line - 1).split(' ');
        result.host_ms.push_back((parts.value(1).toDouble() + parts.value(2).toDouble()) / 1000.0);
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    // The host and the client each have a display of their own, as on two computers: were the
    // client window on the captured display, every paint of it would be captured and sent
    // again, and the host would still be busy with that echo when the next change comes.
    base::testing::XvfbDisplay host_xvfb(QStringLiteral("1280x800"));
    const QString host_display_name = host_xvfb.name();
    base::testing::XvfbDisplay client_xvfb(QStringLiteral("1280x800"));
    if (!host_xvfb.isRunning() || !client_xvfb.isRunning())
    {
        std::fprintf(stderr, "Xvfb is needed\n");
        return 1;
    }
    std::unique_ptr<base::sys::X11Display> host_display =
        base::sys::X11Display::open(host_display_name);
    if (!host_display)
    {
        std::fprintf(stderr, "The host display did not open\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");

    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());

    base::GuiApplication application(argc, argv);

    QCommandLineParser parser;
    parser.addOptions({ { "rounds", "Changes per kind and codec.", "n", "20" },
                        { "codecs", "Codecs to run.", "list", "zstd,vp8,vp9,h264,h265" } });
    parser.process(application);
    const int rounds = std::max(parser.value("rounds").toInt(), 1);

    {
        client::ClientSettings settings;
        settings.setScale(-1);
        settings.setRecordSessions(false);
        settings.setToolBarPinned(false);
    }

    const QString host_program =
        QCoreApplication::applicationDirPath() + "/../client/kelto_scripted_desktop_host";

    std::printf("| codec | small change, median (p90) ms | full screen, median (p90) ms | "
                "host capture+encode small / full ms | small / host | full / host | lost |\n");
    std::printf("|---|---|---|---|---|---|---|\n");

    for (const QString& codec : parser.value("codecs").split(','))
    {
        // The host process captures the host's display.
        qputenv("DISPLAY", host_display_name.toLocal8Bit());
        client::testing::DesktopHostProcess host(
            host_program, { "--user", kUser, "--password", kPassword, "--codec", codec,
                            "--interval", "5", "--limit", "600" });
        qputenv("DISPLAY", client_xvfb.name().toLocal8Bit());
        if (host.port() == 0)
        {
            std::fprintf(stderr, "%s: the host did not start\n", qPrintable(codec));
            continue;
        }

        proto::desktop::Config desktop_config = client::defaultDesktopManageConfig();
        desktop_config.set_video_encoding(
            codec == "vp8"    ? proto::desktop::VIDEO_ENCODING_VP8
            : codec == "vp9"  ? proto::desktop::VIDEO_ENCODING_VP9
            : codec == "h264" ? proto::desktop::VIDEO_ENCODING_H264
            : codec == "h265" ? proto::desktop::VIDEO_ENCODING_H265
                              : proto::desktop::VIDEO_ENCODING_ZSTD);

        auto* window = new client::DesktopSessionWindow(
            proto::peer::SESSION_TYPE_DESKTOP_MANAGE, desktop_config);
        window->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<client::DesktopSessionWindow> guard(window);

        client::Config config;
        config.address_or_id = "127.0.0.1";
        config.port = host.port();
        config.username = kUser;
        config.password = kPassword;
        config.computer_name = "bench";
        if (!window->connectToHost(config) ||
            !QTest::qWaitFor([&]() { return window->desktopWidget()->currentFrame() != nullptr; },
                             20000))
        {
            std::fprintf(stderr, "%s: no picture\n", qPrintable(codec));
            if (guard)
                window->close();
            continue;
        }

        PaintWatch watch(window->desktopWidget());

        Patch small(host_display.get(), QRect(200, 200, 10, 16));
        const Result small_result = measure(host, watch, small, QPoint(205, 208), rounds);

        Patch full(host_display.get(), QRect(QPoint(0, 0), kScreen));
        const Result full_result =
            measure(host, watch, full, QPoint(640, 400), std::max(rounds / 2, 3));

        const double small_host = median(small_result.host_ms);
        const double full_host = median(full_result.host_ms);
        std::printf("| %s | %.1f (%.1f) | %.1f (%.1f) | %.2f / %.2f | %.1f | %.1f | %d |\n",
                    qPrintable(codec), median(small_result.latency_ms),
                    percentile90(small_result.latency_ms), median(full_result.latency_ms),
                    percentile90(full_result.latency_ms), small_host, full_host,
                    small_host > 0 ? median(small_result.latency_ms) / small_host : 0.0,
                    full_host > 0 ? median(full_result.latency_ms) / full_host : 0.0,
                    small_result.lost + full_result.lost);
        std::fflush(stdout);

        window->close();
        QTest::qWaitFor([&]() { return guard.isNull(); }, 10000);
    }
    return 0;
}
