// The whole desktop road on one machine: a host server with the real user session manager,
// the console session on a private X server, the desktop agent as a process of its own, and a
// protocol-level client on 127.0.0.1 that sees what a viewer would see and types and clicks
// into a window of another X client.

#include "base/codec/codec_test_util.h"
#include "base/codec/video_decoder.h"
#include "base/desktop/frame_simple.h"
#include "base/desktop/xvfb_test_support.h"
#include "base/logging.h"
#include "base/net/tcp_test_util.h"
#include "base/net/tcp_channel.h"
#include "base/peer/client_authenticator.h"
#include "base/peer/user_list.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/process_launcher.h"
#include "base/sys/scoped_sys_root.h"
#include "base/sys/x11_display.h"
#include "base/sys/x11_test_window.h"
#include "base/testing/file_log.h"
#include "base/testing/test_support.h"
#include "host/capture_fps.h"
#include "host/desktop/client_session_desktop.h"
#include "host/desktop_link/desktop_session_manager.h"
#include "host/desktop_link/desktop_session_process.h"
#include "host/server/register_client_sessions.h"
#include "host/server/server.h"
#include "host/system_settings.h"
#include "host/testing/desktop_test_client.h"
#include "host/testing/host_test_support.h"
#include "proto/desktop.pb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace host {
namespace {

using base::testing::WorkerThread;
using base::testing::waitUntil;
using namespace std::chrono_literals;

constexpr uint32_t kManage = proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
constexpr uint32_t kView = proto::peer::SESSION_TYPE_DESKTOP_VIEW;
// Blocks of 64x40 tile the screen exactly.
const QSize kScreenSize(640, 480);
const QSize kBlock(64, 40);

using DesktopClient = testing::DesktopTestClient;
using testing::hasVideo;

// The last picture of a zstd stream, null on a decoding fault.
std::unique_ptr<base::FrameSimple> decodeAll(const QList<proto::desktop::HostToClient>& messages)
{
    return testing::decodeAll(proto::desktop::VIDEO_ENCODING_ZSTD, messages);
}

uint32_t blockColour(int column, int row)
{
    return (0x2A1F0Du * uint32_t(column + 1) + 0x0B3C51u * uint32_t(row + 1)) & 0xFFFFFF;
}

// The pixels of |frame| that differ from the block pattern (at most a few, for the message).
int differingPixels(const base::Frame& frame, QString* first)
{
    int count = 0;
    for (int y = 0; y < frame.size().height(); ++y)
    {
        for (int x = 0; x < frame.size().width(); ++x)
        {
            uint32_t pixel = 0;
            memcpy(&pixel, frame.frameDataAtPos(x, y), sizeof(pixel));
            const uint32_t expected = blockColour(x / kBlock.width(), y / kBlock.height());
            if ((pixel & 0xFFFFFF) == expected)
                continue;
            if (count++ == 0 && first)
            {
                *first = QStringLiteral("(%1,%2) is %3, expected %4")
                             .arg(x).arg(y).arg(pixel & 0xFFFFFF, 6, 16).arg(expected, 6, 16);
            }
        }
    }
    return count;
}

// A picture of |grain| x |grain| squares of seeded colours: with a grain of 1 it is noise that
// no codec can shrink, with a larger one a busy screen whose colours 4:2:0 chroma keeps.
std::unique_ptr<base::FrameSimple> noisePicture(int seed, int grain)
{
    std::unique_ptr<base::FrameSimple> picture = base::FrameSimple::create(kScreenSize);
    uint32_t state = 0x9E3779B9u * uint32_t(seed + 1);
    for (int y = 0; y < kScreenSize.height(); y += grain)
    {
        for (int x = 0; x < kScreenSize.width(); x += grain)
        {
            state = state * 1664525u + 1013904223u;
            const uint32_t colour = (state >> 8) & 0xFFFFFF;
            for (int dy = 0; dy < grain && y + dy < kScreenSize.height(); ++dy)
            {
                for (int dx = 0; dx < grain && x + dx < kScreenSize.width(); ++dx)
                    memcpy(picture->frameDataAtPos(x + dx, y + dy), &colour, sizeof(colour));
            }
        }
    }
    return picture;
}

// The pixels in which |picture| differs from |expected| (colour only).
int differingPixels(const base::Frame& picture, const base::Frame& expected)
{
    if (picture.size() != expected.size())
        return picture.size().width() * picture.size().height();
    int count = 0;
    for (int y = 0; y < picture.size().height(); ++y)
    {
        for (int x = 0; x < picture.size().width(); ++x)
        {
            uint32_t a = 0;
            uint32_t b = 0;
            memcpy(&a, picture.frameDataAtPos(x, y), sizeof(a));
            memcpy(&b, expected.frameDataAtPos(x, y), sizeof(b));
            count += (a & 0xFFFFFF) != (b & 0xFFFFFF);
        }
    }
    return count;
}

// The running desktop agent that this process started, 0 when there is none.
int64_t runningAgentPid()
{
    const QString agent = QFileInfo(QStringLiteral(KELTO_DESKTOP_AGENT_TEST_BODY)).canonicalFilePath();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
    {
        bool ok = false;
        const int64_t pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields[0] == "Z" || fields[1].toLongLong() != ::getpid())
            continue;
        if (base::sys::executableOfProcess(pid) == agent)
            return pid;
    }
    return 0;
}

class DesktopRoadTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        log_ = new base::testing::ScopedFileLog();

        // A display of its own: other tests type and click on the shared one.
        xvfb_ = new base::testing::XvfbDisplay(
            QStringLiteral("%1x%2").arg(kScreenSize.width()).arg(kScreenSize.height()));
        // What the host service does at start.
        registerClientSessions();
    }

    static void TearDownTestSuite()
    {
        delete xvfb_;
        xvfb_ = nullptr;
        delete log_;
        log_ = nullptr;
    }

    void SetUp() override
    {
        if (!xvfb_ || !xvfb_->isRunning())
            GTEST_SKIP() << "Xvfb is not available";

        ASSERT_TRUE(sys_root_.isValid());
        ASSERT_TRUE(settings_dir_.isValid());
        SystemSettings::setDefaultFolderForTesting(settings_dir_.path());

        console_id_ = sessions_.add(QStringLiteral("tester"), xvfb_->name(), false);
        ASSERT_NE(console_id_, base::sys::kInvalidSessionId);
        qputenv("KELTO_SESSION_ID", QByteArray::number(console_id_));
        DesktopSessionProcess::setExecutableForTesting(agentProgram());

        port_ = testing::freeLocalPort();
        SystemSettings settings;
        settings.setTcpPort(port_);
        base::UserList users;
        users.add(makeUser(QStringLiteral("manager"), QStringLiteral("Secret123"), kManage));
        users.add(makeUser(QStringLiteral("viewer"), QStringLiteral("Secret456"), kView));
        settings.setUserList(users);
        settings.setConnectConfirmationEnabled(false);
        ASSERT_TRUE(settings.save());

        drawPattern();

        server_thread_.run([this]() {
            server_ = new Server();
            server_->setListenInterfaceForTesting(QStringLiteral("127.0.0.1"));
            server_->start();
        });
    }

    void TearDown() override
    {
        server_thread_.run([this]() {
            delete server_;
            server_ = nullptr;
        });
        DesktopSessionProcess::setExecutableForTesting(QString());
        SystemSettings::setDefaultFolderForTesting(QString());
        qunsetenv("KELTO_SESSION_ID");
    }

    // Waits until the frames |client| received add up to the block pattern, pixel for pixel.
    static ::testing::AssertionResult showsThePattern(const DesktopClient& client, std::chrono::seconds timeout)
    {
        QString first_difference;
        int differences = -1;
        const bool exact = waitUntil([&]() {
            std::unique_ptr<base::FrameSimple> picture = decodeAll(client.messages());
            if (!picture || picture->size() != kScreenSize)
                return false;
            differences = differingPixels(*picture, &first_difference);
            return differences == 0;
        }, timeout);
        if (exact)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << differences << " pixels differ, first " << first_difference.toStdString();
    }

    // The program the service starts as the desktop agent.
    virtual QString agentProgram() { return QStringLiteral(KELTO_DESKTOP_AGENT_TEST_BODY); }

    static base::User makeUser(const QString& name, const QString& password, uint32_t sessions)
    {
        base::User user = base::User::create(name, password);
        user.sessions = sessions;
        user.flags = base::User::FLAG_ENABLED;
        return user;
    }

    static void drawPattern()
    {
        std::unique_ptr<base::sys::X11Display> display = base::sys::X11Display::open(xvfb_->name());
        ASSERT_TRUE(display);
        for (int row = 0; row * kBlock.height() < kScreenSize.height(); ++row)
        {
            for (int column = 0; column * kBlock.width() < kScreenSize.width(); ++column)
            {
                display->fillRectForTesting(
                    QRect(QPoint(column * kBlock.width(), row * kBlock.height()), kBlock),
                    blockColour(column, row));
            }
        }
    }

    // A client of |type| whose session has sent its capabilities and, after a zstd config, a
    // first frame.
    std::unique_ptr<DesktopClient> connectStreaming(uint32_t type)
    {
        auto client = type == kManage
            ? std::make_unique<DesktopClient>(port_, "manager", "Secret123", type)
            : std::make_unique<DesktopClient>(port_, "viewer", "Secret456", type);
        EXPECT_TRUE(client->waitForAuthentication());
        EXPECT_TRUE(client->waitFor(0, [](const auto& m) { return m.has_capabilities(); }, 30s));
        client->sendConfig(proto::desktop::VIDEO_ENCODING_ZSTD);
        EXPECT_TRUE(client->waitFor(0, hasVideo, 30s));
        return client;
    }

    // Shows |picture| over the whole screen.
    static void showPicture(const base::Frame& picture)
    {
        std::unique_ptr<base::sys::X11Display> display = base::sys::X11Display::open(xvfb_->name());
        ASSERT_TRUE(display);
        display->putPixelsForTesting(QPoint(0, 0),
                                     reinterpret_cast<const uint32_t*>(picture.frameData()),
                                     picture.size().width(), picture.size().height(),
                                     picture.stride());
    }

    // The screen as the X server holds it now.
    static std::unique_ptr<base::FrameSimple> screenPicture()
    {
        std::unique_ptr<base::sys::X11Display> display = base::sys::X11Display::open(xvfb_->name());
        std::unique_ptr<base::FrameSimple> picture = base::FrameSimple::create(kScreenSize);
        if (!display || !picture ||
            !display->blit(QRect(QPoint(0, 0), kScreenSize), picture->frameData(), picture->stride()))
        {
            return nullptr;
        }
        return picture;
    }

    // How many lines holding |text| the host has logged since the suite started.
    static int hostLogCount(const QString& text)
    {
        return static_cast<int>(log_->contents().count(text.toUtf8()));
    }

    static std::unique_ptr<base::sys::X11TestWindow> showTestWindow()
    {
        std::unique_ptr<base::sys::X11TestWindow> window =
            base::sys::X11TestWindow::create(QSize(200, 200));
        if (window && !waitUntil([&]() { window->pump(); return window->isReady(); }, 10s))
            return nullptr;
        return window;
    }

    static base::testing::ScopedFileLog* log_;
    static base::testing::XvfbDisplay* xvfb_;
    base::sys::ScopedSysRoot sys_root_;
    base::sys::EmulatedSessions sessions_;
    QTemporaryDir settings_dir_;
    WorkerThread server_thread_;
    Server* server_ = nullptr;
    base::SessionId console_id_ = 0;
    uint16_t port_ = 0;
};

base::testing::ScopedFileLog* DesktopRoadTest::log_ = nullptr;
base::testing::XvfbDisplay* DesktopRoadTest::xvfb_ = nullptr;

TEST_F(DesktopRoadTest, ManageClientSeesTheScreenExactlyAndControlsIt)
{
    std::unique_ptr<DesktopClient> client = connectStreaming(kManage);
    ASSERT_TRUE(client);

    // The frames so far add up to the screen, pixel for pixel.
    EXPECT_TRUE(showsThePattern(*client, 30s));

    std::unique_ptr<base::sys::X11TestWindow> window = showTestWindow();
    ASSERT_TRUE(window);

    client->sendKey(0x70004);
    ASSERT_TRUE(waitUntil([&]() { window->pump(); return !window->typedText().isEmpty(); }, 20s));
    EXPECT_EQ(window->typedText(), QStringLiteral("a"));

    client->sendLeftClick(QPoint(100, 100));
    ASSERT_TRUE(waitUntil([&]() { window->pump(); return !window->buttonPresses().isEmpty(); }, 20s));
    ASSERT_EQ(window->buttonPresses().size(), 1);
    EXPECT_EQ(window->buttonPresses()[0].button, 1u);
    EXPECT_EQ(window->buttonPresses()[0].position, QPoint(100, 100));
}

TEST_F(DesktopRoadTest, ViewersOfTheScreenShareOneStreamAndEachSeesEveryChange)
{
    const int joined = hostLogCount(QStringLiteral("Joined the stream of"));
    std::unique_ptr<DesktopClient> manager = connectStreaming(kManage);
    std::unique_ptr<DesktopClient> first = connectStreaming(kView);
    std::unique_ptr<DesktopClient> second = connectStreaming(kView);
    ASSERT_TRUE(manager && first && second);

    for (int seed = 1; seed <= 3; ++seed)
    {
        std::unique_ptr<base::FrameSimple> picture = noisePicture(seed, 8);
        showPicture(*picture);
        for (DesktopClient* client : { manager.get(), first.get(), second.get() })
        {
            ASSERT_TRUE(waitUntil([&]() {
                std::unique_ptr<base::FrameSimple> decoded = decodeAll(client->messages());
                return decoded && base::test::sameRgb(*decoded, *picture);
            }, 30s)) << "picture " << seed;
        }
    }

    // The clients that came later joined the stream of the first one.
    EXPECT_EQ(hostLogCount(QStringLiteral("Joined the stream of")) - joined, 2);
}

TEST_F(DesktopRoadTest, ViewClientInputIsIgnored)
{
    std::unique_ptr<DesktopClient> viewer = connectStreaming(kView);
    ASSERT_TRUE(viewer);
    std::unique_ptr<DesktopClient> manager = connectStreaming(kManage);
    ASSERT_TRUE(manager);

    std::unique_ptr<base::sys::X11TestWindow> window = showTestWindow();
    ASSERT_TRUE(window);

    // The viewer's key ('b') and click, then a new config of the viewer: its frame in the new
    // encoding shows that the host has taken in everything the viewer sent before, and
    // anything passed on from it went to the agent ahead of the manager's key ('a').
    viewer->sendKey(0x70005);
    viewer->sendLeftClick(QPoint(100, 100));
    viewer->sendConfig(proto::desktop::VIDEO_ENCODING_VP8);
    ASSERT_TRUE(viewer->waitFor(0, [](const proto::desktop::HostToClient& m) {
        return hasVideo(m) && m.video_packet().encoding() == proto::desktop::VIDEO_ENCODING_VP8;
    }, 30s));
    manager->sendKey(0x70004);
    ASSERT_TRUE(waitUntil([&]() { window->pump(); return window->typedText().contains('a'); }, 20s));
    EXPECT_EQ(window->typedText(), QStringLiteral("a"));
    EXPECT_TRUE(window->buttonPresses().isEmpty());
}

TEST_F(DesktopRoadTest, LocksAndPauseHoldUntilTheLastClientLeaves)
{
    std::unique_ptr<DesktopClient> client = connectStreaming(kManage);
    ASSERT_TRUE(client);
    std::unique_ptr<base::sys::X11TestWindow> window = showTestWindow();
    ASSERT_TRUE(window);

    // Each lock holds back its kind of input only; the other kind, sent after it on the same
    // road, shows that the held one would have arrived.
    server_thread_.run([this]() { server_->setMouseLock(true); });
    client->sendLeftClick(QPoint(100, 100));
    client->sendKey(0x70004);
    ASSERT_TRUE(waitUntil([&]() { window->pump(); return !window->typedText().isEmpty(); }, 20s));
    EXPECT_TRUE(window->buttonPresses().isEmpty());

    server_thread_.run([this]() {
        server_->setKeyboardLock(true);
        server_->setMouseLock(false);
    });
    client->sendKey(0x70005);
    client->sendLeftClick(QPoint(100, 100));
    ASSERT_TRUE(waitUntil([&]() { window->pump(); return !window->buttonPresses().isEmpty(); }, 20s));
    EXPECT_EQ(window->typedText(), QStringLiteral("a"));

    // A pause tells the client why its picture stands still.
    server_thread_.run([this]() { server_->setPaused(true); });
    EXPECT_TRUE(client->waitFor(0, [](const proto::desktop::HostToClient& m) {
        return m.has_video_packet() &&
               m.video_packet().error_code() == proto::desktop::VIDEO_ERROR_CODE_PAUSED;
    }, 30s));

    // The last client leaving lifts the locks and the pause and restores the capture rate:
    // the next client sees the screen and controls it.
    setScreenCaptureFps(minCaptureFps());
    client.reset();
    ASSERT_TRUE(waitUntil([]() { return screenCaptureFps() == defaultCaptureFps(); }, 20s));

    std::unique_ptr<DesktopClient> next = connectStreaming(kManage);
    ASSERT_TRUE(next);
    next->sendKey(0x70004);
    next->sendLeftClick(QPoint(100, 100));
    ASSERT_TRUE(waitUntil([&]() {
        window->pump();
        return window->typedText().size() > 1 && window->buttonPresses().size() > 1;
    }, 20s));
    EXPECT_EQ(window->typedText(), QStringLiteral("aa"));
    EXPECT_EQ(window->buttonPresses().size(), 2);
}

// An agent killed in the middle of a session is replaced while the client stays connected:
// the client is told that the picture is unavailable, then sees the screen change again and
// controls it through the new agent.
TEST_F(DesktopRoadTest, KilledAgentIsReplacedAndTheSessionGoesOn)
{
    std::unique_ptr<DesktopClient> client = connectStreaming(kManage);
    ASSERT_TRUE(client);
    int64_t killed = 0;
    ASSERT_TRUE(waitUntil([&]() { return (killed = runningAgentPid()) > 0; }, 20s));

    const int before_kill = client->count();
    const int restarts = hostLogCount(QStringLiteral("Starting the desktop agent again"));
    ASSERT_EQ(::kill(pid_t(killed), SIGKILL), 0);
    EXPECT_TRUE(client->waitFor(before_kill, [](const proto::desktop::HostToClient& m) {
        return m.has_video_packet() &&
               m.video_packet().error_code() == proto::desktop::VIDEO_ERROR_CODE_TEMPORARY;
    }, 30s)) << "the client was not told that the picture is unavailable";

    int64_t replacement = 0;
    ASSERT_TRUE(waitUntil([&]() {
        replacement = runningAgentPid();
        return replacement > 0 && replacement != killed;
    }, 30s)) << "no new agent was started";
    EXPECT_EQ(hostLogCount(QStringLiteral("Starting the desktop agent again")), restarts + 1);

    // The screen changes after the kill, and the client's picture follows it.
    std::unique_ptr<base::FrameSimple> changed = noisePicture(7, 8);
    showPicture(*changed);
    int differences = -1;
    const bool followed = waitUntil([&]() {
        std::unique_ptr<base::FrameSimple> picture = decodeAll(client->messages());
        differences = picture ? differingPixels(*picture, *changed) : -1;
        return differences == 0;
    }, 30s);
    EXPECT_TRUE(followed) << differences << " pixels differ from the screen after the kill";

    std::unique_ptr<base::sys::X11TestWindow> window = showTestWindow();
    ASSERT_TRUE(window);
    client->sendKey(0x70004);
    ASSERT_TRUE(waitUntil([&]() { window->pump(); return !window->typedText().isEmpty(); }, 20s));
    EXPECT_EQ(window->typedText(), QStringLiteral("a"));
}

// The keyboard lock the person at the host set holds on the agent that replaces a killed one:
// a key sent once the new agent shows the screen is not typed, while a click after it is.
TEST_F(DesktopRoadTest, KeyboardLockHoldsAcrossAnAgentRestart)
{
    std::unique_ptr<DesktopClient> client = connectStreaming(kManage);
    ASSERT_TRUE(client);
    server_thread_.run([this]() { server_->setKeyboardLock(true); });

    int64_t killed = 0;
    ASSERT_TRUE(waitUntil([&]() { return (killed = runningAgentPid()) > 0; }, 20s));
    ASSERT_EQ(::kill(pid_t(killed), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&]() {
        const int64_t replacement = runningAgentPid();
        return replacement > 0 && replacement != killed;
    }, 30s)) << "no new agent was started";

    // The client's picture follows a change made after the kill: the new agent serves it.
    std::unique_ptr<base::FrameSimple> changed = noisePicture(11, 8);
    showPicture(*changed);
    ASSERT_TRUE(waitUntil([&]() {
        std::unique_ptr<base::FrameSimple> picture = decodeAll(client->messages());
        return picture && differingPixels(*picture, *changed) == 0;
    }, 30s));

    std::unique_ptr<base::sys::X11TestWindow> window = showTestWindow();
    ASSERT_TRUE(window);
    client->sendKey(0x70004);
    client->sendLeftClick(QPoint(100, 100));
    ASSERT_TRUE(waitUntil([&]() { window->pump(); return !window->buttonPresses().isEmpty(); }, 20s));
    EXPECT_TRUE(window->typedText().isEmpty()) << "typed through the lock: " << window->typedText().toStdString();
}

// The service's agent program ends at once, before it links, until the test lets the real
// agent run.
class DesktopRoadEarlyAgentEndTest : public DesktopRoadTest
{
protected:
    // What the agent program does while the real agent may not run.
    virtual QString failingAgent() const { return QStringLiteral("exit 3"); }

    QString agentProgram() override
    {
        const QString script = script_dir_.filePath(QStringLiteral("agent.sh"));
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write(QStringLiteral("#!/bin/sh\nif [ -e '%1' ]; then exec '%2' \"$@\"; fi\n%3\n")
                       .arg(agentAllowedMarker(), QStringLiteral(KELTO_DESKTOP_AGENT_TEST_BODY), failingAgent())
                       .toUtf8());
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return script;
    }

    QString agentAllowedMarker() const { return script_dir_.filePath(QStringLiteral("agent-may-run")); }

    // A client that comes while the agent program fails is told that the picture is unavailable;
    // the failure (|failure_line| logged once more than |failures_before| times) is followed by
    // another start, and once the real agent may run the client sees the whole screen.
    void expectFailedStartsReplacedAndTheClientServed(const QString& failure_line, int failures_before)
    {
        DesktopClient client(port_, "manager", "Secret123", kManage);
        ASSERT_TRUE(client.waitForAuthentication());
        ASSERT_TRUE(client.waitFor(0, [](const auto& m) { return m.has_capabilities(); }, 30s));
        client.sendConfig(proto::desktop::VIDEO_ENCODING_ZSTD);
        EXPECT_TRUE(client.waitFor(0, [](const proto::desktop::HostToClient& m) {
            return m.has_video_packet() &&
                   m.video_packet().error_code() == proto::desktop::VIDEO_ERROR_CODE_TEMPORARY;
        }, 30s)) << "the client was not told that the picture is unavailable";

        EXPECT_TRUE(waitUntil([&]() {
            return hostLogCount(failure_line) > failures_before &&
                   hostLogCount(QStringLiteral("Starting the desktop agent again")) > restarts_before_;
        }, 60s)) << "the failed start was not seen or no new agent was started";

        QFile marker(agentAllowedMarker());
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.close();

        // Within the bound of starts a minute: the next start may wait for the minute to pass.
        EXPECT_TRUE(showsThePattern(client, 120s));
        EXPECT_GT(runningAgentPid(), 0);
    }

    QTemporaryDir script_dir_;
    // What the host had logged before this test.
    const int ended_before_ = hostLogCount(QStringLiteral("Desktop agent ended before it linked"));
    const int restarts_before_ = hostLogCount(QStringLiteral("Starting the desktop agent again"));
};

// An agent that ends before it links is noticed when it ends and started again, like one that
// dies later; a client that comes meanwhile is told that the picture is unavailable, and sees the
// whole screen once an agent links.
TEST_F(DesktopRoadEarlyAgentEndTest, AgentEndingBeforeItLinksIsReplacedAndAClientIsToldMeanwhile)
{
    expectFailedStartsReplacedAndTheClientServed(QStringLiteral("Desktop agent ended before it linked"),
                                                 ended_before_);
}

// The agent program hangs without linking until the test lets the real agent run; the attach
// time-out is a few seconds.
class DesktopRoadHungAgentTest : public DesktopRoadEarlyAgentEndTest
{
protected:
    QString failingAgent() const override { return QStringLiteral("exec sleep 600"); }

    void SetUp() override
    {
        DesktopSessionManager::setDefaultAttachTimeoutForTesting(2000);
        DesktopRoadEarlyAgentEndTest::SetUp();
    }

    void TearDown() override
    {
        DesktopRoadEarlyAgentEndTest::TearDown();
        DesktopSessionManager::setDefaultAttachTimeoutForTesting(0);
    }

    const int timeouts_before_ = hostLogCount(QStringLiteral("Session attach timeout"));
};

// An agent that hangs without linking ends at the attach time-out and counts as a failed start:
// another is started, the client is told meanwhile and sees the screen once an agent links.
TEST_F(DesktopRoadHungAgentTest, AgentHangingWithoutLinkingIsReplacedAfterTheTimeOut)
{
    expectFailedStartsReplacedAndTheClientServed(QStringLiteral("Session attach timeout"), timeouts_before_);
}

TEST_F(DesktopRoadTest, ZstdPictureIsCompleteAfterTheClientFellBehind)
{
    std::unique_ptr<DesktopClient> client = connectStreaming(kManage);
    ASSERT_TRUE(client);

    // The client stops reading while the screen keeps changing with pictures that do not
    // compress, until the host finds its queue critically long and drops captures.
    const int criticals = hostLogCount(QStringLiteral("Critical overflow:"));
    client->stopReading();
    int seed = 0;
    const bool critical = waitUntil([&]() {
        showPicture(*noisePicture(++seed, 1));
        return hostLogCount(QStringLiteral("Critical overflow:")) > criticals;
    }, 60s);
    ASSERT_TRUE(critical) << "the host never fell critically behind (" << seed << " pictures)";

    // The last change comes while the host drops captures; then the screen stands still and
    // the client reads again: its picture must become the screen, pixel for pixel.
    std::unique_ptr<base::FrameSimple> last = noisePicture(++seed, 1);
    const int criticals_before_last = hostLogCount(QStringLiteral("Critical overflow:"));
    showPicture(*last);
    // Until the host has found itself behind once more with the last change on the screen
    // (bounded and not required: the check below holds either way).
    waitUntil([&]() { return hostLogCount(QStringLiteral("Critical overflow:")) > criticals_before_last; }, 10s);
    const int before_resume = client->count();
    client->resumeReading();

    double quality = 0;
    double against_previous = 0;
    QSize size;
    std::unique_ptr<base::FrameSimple> previous = noisePicture(seed - 1, 1);
    const bool exact = waitUntil([&]() {
        std::unique_ptr<base::FrameSimple> picture = decodeAll(client->messages());
        if (!picture)
            return false;
        size = picture->size();
        if (size != kScreenSize)
            return false;
        quality = base::test::psnr(*picture, *last);
        against_previous = base::test::psnr(*picture, *previous);
        return base::test::sameRgb(*picture, *last);
    }, 30s);
    if (!exact)
    {
        // Tells a picture the host never captured from one it captured but did not send, and
        // shows what came after the client read again.
        std::unique_ptr<base::FrameSimple> screen = screenPicture();
        QString packets;
        const QList<proto::desktop::HostToClient> messages = client->messages();
        for (int i = before_resume; i < messages.size(); ++i)
        {
            if (!hasVideo(messages[i]))
                continue;
            const proto::desktop::VideoPacket& packet = messages[i].video_packet();
            packets += QStringLiteral(" [%1%2 rects, %3 bytes]")
                           .arg(packet.has_format()
                                    ? QStringLiteral("%1x%2, ")
                                          .arg(packet.format().video_rect().width())
                                          .arg(packet.format().video_rect().height())
                                    : QString())
                           .arg(packet.dirty_rect_size())
                           .arg(packet.data().size());
        }
        ADD_FAILURE() << "the client's picture is " << size.width() << "x" << size.height()
                      << "; at full size it stayed at " << quality << " dB ("
                      << against_previous << " dB against the picture before); the screen is at "
                      << (screen ? base::test::psnr(*screen, *last) : -1.0)
                      << " dB from the last picture; video after reading again:"
                      << packets.toStdString();
    }
}

TEST_F(DesktopRoadTest, PicturesAreWholeAndTheLastIsTheScreenWhileEveryCoreIsBusy)
{
    std::unique_ptr<DesktopClient> client = connectStreaming(kManage);
    ASSERT_TRUE(client);

    // Busy threads on every core at the service's own priority, so that the agent captures
    // while the service's encoder is behind. They stop with the test, or after a minute.
    std::atomic<bool> stop_hog = false;
    std::vector<std::thread> hog;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i)
    {
        hog.emplace_back([&stop_hog]() {
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            volatile uint64_t sink = 0;
            while (!stop_hog.load(std::memory_order_relaxed) &&
                   std::chrono::steady_clock::now() < deadline)
            {
                for (int j = 0; j < 100000; ++j)
                    sink = sink + uint64_t(j);
            }
        });
    }
    auto stopHog = qScopeGuard([&]() {
        stop_hog = true;
        for (std::thread& thread : hog)
            thread.join();
    });

    // The screen is one colour at a time, filled whole in one request: every picture the
    // client decodes must be one colour too (a picture of two is a block read while the agent
    // wrote it), and once the screen stands still the client's picture must be the screen.
    std::unique_ptr<base::sys::X11Display> display = base::sys::X11Display::open(xvfb_->name());
    ASSERT_TRUE(display);
    const QRect screen_rect(QPoint(0, 0), kScreenSize);
    uint32_t colour = 0;
    for (int run = 0; run < 4; ++run)
    {
        SCOPED_TRACE(run);
        const int first_message = client->count();
        const auto until = std::chrono::steady_clock::now() + 1500ms;
        for (int step = 0; step < 2000 && std::chrono::steady_clock::now() < until; ++step)
        {
            colour = (colour * 1664525u + 1013904223u) & 0xFFFFFF;
            display->fillRectForTesting(screen_rect, colour);
            display->sync();
        }
        const uint32_t last = colour;

        QString torn;
        uint32_t shown = ~0u;
        const bool still = waitUntil([&]() {
            torn.clear();
            // Decoding starts from the client's first picture; only the run's pictures are
            // looked at.
            const QList<proto::desktop::HostToClient> messages = client->messages();
            std::unique_ptr<base::VideoDecoder> decoder =
                base::VideoDecoder::create(proto::desktop::VIDEO_ENCODING_ZSTD);
            std::unique_ptr<base::FrameSimple> picture;
            for (int i = 0; i < messages.size(); ++i)
            {
                if (!hasVideo(messages[i]))
                    continue;
                const proto::desktop::VideoPacket& packet = messages[i].video_packet();
                if (packet.has_format())
                {
                    picture = base::FrameSimple::create(
                        QSize(packet.format().video_rect().width(),
                              packet.format().video_rect().height()));
                }
                if (!picture || !decoder->decode(packet, picture.get()))
                    return false;
                if (i < first_message || picture->size() != kScreenSize)
                    continue;
                std::optional<uint32_t> colours[2];
                for (int y = 0; y < kScreenSize.height() && !colours[1]; y += 8)
                {
                    for (int x = 0; x < kScreenSize.width() && !colours[1]; x += 8)
                    {
                        uint32_t pixel = 0;
                        memcpy(&pixel, picture->frameDataAtPos(x, y), sizeof(pixel));
                        pixel &= 0xFFFFFF;
                        if (!colours[0])
                            colours[0] = pixel;
                        else if (pixel != *colours[0])
                            colours[1] = pixel;
                    }
                }
                if (colours[1] && torn.isEmpty())
                {
                    torn = QStringLiteral("message %1 shows %2 and %3")
                               .arg(i).arg(*colours[0], 6, 16).arg(*colours[1], 6, 16);
                }
                shown = colours[1] ? ~0u : colours[0].value_or(~0u);
            }
            return shown == last;
        }, 30s);
        EXPECT_TRUE(torn.isEmpty()) << torn.toStdString();
        EXPECT_TRUE(still) << "the client shows " << std::hex << shown << ", the screen " << last;
    }
}

TEST_F(DesktopRoadTest, StillPictureIsSharpenedThroughTheAgent)
{
    struct Case
    {
        proto::desktop::VideoEncoding encoding;
        // The client falls behind while the screen moves, and the host sends smaller frames.
        bool slow_client;
    } cases[] = {
        { proto::desktop::VIDEO_ENCODING_VP9, false },
        { proto::desktop::VIDEO_ENCODING_VP9, true },
        { proto::desktop::VIDEO_ENCODING_H264, false },
        { proto::desktop::VIDEO_ENCODING_H265, false },
    };
    for (const Case& c : cases)
    {
        const proto::desktop::VideoEncoding encoding = c.encoding;
        SCOPED_TRACE(::testing::Message() << proto::desktop::VideoEncoding_Name(encoding)
                                          << (c.slow_client ? " slow client" : ""));
        std::unique_ptr<DesktopClient> client = connectStreaming(kManage);
        ASSERT_TRUE(client);
        const int first = client->count();
        client->sendConfig(encoding);
        ASSERT_TRUE(client->waitFor(first, [encoding](const proto::desktop::HostToClient& m) {
            return hasVideo(m) && m.video_packet().encoding() == encoding;
        }, 30s));

        // Busy pictures, as a fast scroll gives, then the screen stands still.
        const int forced = hostLogCount(QStringLiteral("Forced size:"));
        if (c.slow_client)
            client->stopReading();
        std::unique_ptr<base::FrameSimple> last;
        int seed = 0;
        const bool moved = waitUntil([&]() {
            last = noisePicture(++seed, c.slow_client ? 1 : 4);
            showPicture(*last);
            QThread::msleep(40);
            if (!c.slow_client)
                return seed >= 12;
            return hostLogCount(QStringLiteral("Forced size:")) > forced;
        }, 60s);
        ASSERT_TRUE(moved) << "the host never made its frames smaller";
        last = noisePicture(++seed, 4);
        showPicture(*last);
        client->resumeReading();

        double quality = 0;
        QSize size;
        const bool sharp = waitUntil([&]() {
            // The stream in the new encoding only.
            QList<proto::desktop::HostToClient> messages = client->messages();
            while (!messages.isEmpty() && (!hasVideo(messages.front()) ||
                                           messages.front().video_packet().encoding() != encoding))
            {
                messages.removeFirst();
            }
            std::unique_ptr<base::FrameSimple> picture =
                testing::decodeAll(encoding, messages);
            if (!picture)
                return false;
            size = picture->size();
            if (size != kScreenSize)
                return false;
            quality = base::test::psnr(*picture, *last);
            return quality >= 38.0;
        }, 30s);
        EXPECT_TRUE(sharp) << "the client's picture stayed at " << quality << " dB, "
                           << size.width() << "x" << size.height();
    }
}

} // namespace
} // namespace host
