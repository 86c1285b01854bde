#include "host/desktop/client_session_desktop.h"

#include "base/codec/codec_test_util.h"
#include "base/codec/frame_scaler.h"
#include "base/codec/video_codecs.h"
#include "base/codec/video_decoder.h"
#include "base/codec/video_encoder.h"
#include "base/desktop/frame_simple.h"
#include "base/desktop/mouse_cursor.h"
#include "base/desktop/screen_capturer_wrapper.h"
#include "base/desktop/xvfb_test_support.h"
#include "base/logging.h"
#include "base/net/tcp_test_util.h"
#include "base/peer/client_authenticator.h"
#include "base/peer/user_list.h"
#include "base/sys/boot_config.h"
#include "base/sys/power_actions.h"
#include "base/sys/registry.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/identity.h"
#include "base/sys/scoped_sys_root.h"
#include "base/testing/test_support.h"
#include "host/capture_fps.h"
#include "host/host_storage.h"
#include "host/server/register_client_sessions.h"
#include "host/safe_mode_service.h"
#include "host/server/server.h"
#include "host/desktop/stat_counter.h"
#include "host/system_settings.h"
#include "host/testing/desktop_test_client.h"
#include "host/testing/host_test_support.h"
#include "proto/system_info.pb.h"
#include "proto/task_manager.pb.h"

#include <QCoreApplication>
#include <QMutex>
#include <QProcess>
#include <QTimer>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

namespace host {
namespace {

using base::testing::WorkerThread;
using base::testing::waitUntil;
using namespace std::chrono_literals;

constexpr uint32_t kManage = proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
constexpr uint32_t kView = proto::peer::SESSION_TYPE_DESKTOP_VIEW;
const QSize kScreenSize(1280, 720);


//--------------------------------------------------------------------------------------------
// Pure rules of the session.

TEST(ClientSessionDesktopRules, MouseMappingUsesFactorsSafely)
{
    const int kMax = std::numeric_limits<int>::max();
    struct Case
    {
        const char* name;
        int x, y;
        double scale_x, scale_y;
        QSize source;
        QPoint expected;
    } cases[] = {
        { "half size maps back to double", 320, 180, 50, 50, QSize(1280, 720), QPoint(640, 360) },
        { "truncated toward zero", 3, 3, 30, 30, QSize(1280, 720), QPoint(10, 10) },
        { "factors not yet known count as 100%", 100, 200, 0, 0, QSize(1280, 720), QPoint(100, 200) },
        { "products beyond 32 bits do not wrap", kMax, kMax, 100, 100, QSize(1280, 720),
          QPoint(1279, 719) },
        { "negative positions clamp to the frame", -50, -1, 50, 50, QSize(1280, 720), QPoint(0, 0) },
        { "unknown source size is not clamped above", 40000, 5, 0, 0, QSize(-1, -1),
          QPoint(40000, 5) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClientSessionDesktop::mapToSource(c.x, c.y, c.scale_x, c.scale_y, c.source),
                  c.expected);
    }
}

} // namespace

// Drives one session's flow control with chosen queue lengths, without a connection.
struct ClientSessionDesktopAccess
{
    ClientSessionDesktopAccess()
    {
        qputenv("KELTO_MAX_FPS", "30");
        qunsetenv("KELTO_MIN_FPS");
        setScreenCaptureFps(30);
        session.pending_for_testing_ = [this]() { return pending; };
        QObject::connect(&session, &ClientSessionDesktop::sig_captureFpsChanged, &session,
                         [this](int fps) {
                             setScreenCaptureFps(fps);
                             fps_changes.push_back(fps);
                         });
        session.flow_.setMaxFpsCap(maxCaptureFps());

        proto::desktop::Config config;
        config.set_video_encoding(proto::desktop::VIDEO_ENCODING_ZSTD);
        config.set_flags(proto::desktop::ENABLE_CURSOR_SHAPE);
        session.readConfig(config);
        std::shared_ptr<base::FrameSimple> frame = base::FrameSimple::create(QSize(100, 50));
        *frame->updatedRegion() = QRegion(0, 0, 100, 50);
        session.encodeScreen(frame, nullptr);
    }
    ~ClientSessionDesktopAccess() { qunsetenv("KELTO_MAX_FPS"); }

    bool keyFrameRequired() const { return session.video_encoder_->isKeyFrameRequired(); }
    const proto::desktop::VideoPacket& lastVideoPacket() const
    {
        return session.outgoing_message_.video_packet();
    }
    const proto::desktop::HostToClient& lastMessage() const { return session.outgoing_message_; }
    // What the flow control does once the queue has stayed short for long.
    void liftForcedSize() { session.forced_size_ = QSize(0, 0); }
    void preferSize(const QSize& size)
    {
        proto::desktop::Size preferred;
        preferred.set_width(size.width());
        preferred.set_height(size.height());
        session.readPreferredSizeExtension(preferred.SerializeAsString());
    }
    void start() { session.onStarted(); }
    void refine() { session.onRefinement(); }
    bool checking() const { return session.overflow_timer_ && session.overflow_timer_->isActive(); }

    void check(const std::vector<size_t>& queue)
    {
        for (size_t p : queue)
        {
            pending = p;
            session.onOverflowCheck();
        }
    }

    ClientSessionDesktop session{ nullptr };
    size_t pending = 0;
    std::vector<int> fps_changes;
};

namespace {

TEST(ClientSessionDesktopFlow, QueueLengthsStepTheRateAndSize)
{
    auto repeat = [](size_t value, int count) { return std::vector<size_t>(size_t(count), value); };
    auto join = [](std::vector<size_t> a, const std::vector<size_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case
    {
        const char* name;
        std::vector<size_t> queue;
        std::vector<int> fps_changes;
        bool critical;
        QSize forced;
        int cap;
    } cases[] = {
        { "12 waiting is an overflow", { 12 }, { 20 }, false, QSize(-1, -1), 30 },
        { "13 waiting is critical and lowers the cap", { 13 }, { 20 }, true, QSize(-1, -1), 20 },
        { "a queue staying at 3 steps down on growth and after ten checks", repeat(3, 12),
          { 20, 15, 14 }, false, QSize(80, 40), 30 },
        { "a rising queue steps down each time", { 3, 4, 5 }, { 20, 15, 14 }, false,
          QSize(80, 40), 30 },
        { "below 10 fps frames shrink to 70 %", repeat(13, 8), { 20, 15, 14, 13, 12, 11, 10, 9 },
          true, QSize(70, 35), 9 },
        { "after a critical overflow the rate climbs only to the cap, which rises slowly",
          join({ 13 }, repeat(0, 30)), { 20, 21 }, false, QSize(-1, -1), 21 },
        { "a drained queue clears critical", { 13, 0 }, { 20 }, false, QSize(-1, -1), 20 },
        { "one or two waiting change nothing", { 1, 2, 1, 2 }, {}, false, QSize(-1, -1), 30 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ClientSessionDesktopAccess access;
        access.check(c.queue);
        EXPECT_EQ(access.fps_changes, c.fps_changes);
        EXPECT_EQ(access.session.isCriticalOverflow(), c.critical);
        if (c.forced.width() > 0)
            EXPECT_EQ(access.session.forcedSize(), c.forced);
        else
            EXPECT_LT(access.session.forcedSize().width(), 1);
        EXPECT_EQ(access.session.maxFpsCap(), c.cap);
    }
}

TEST(ClientSessionDesktopFlow, CriticalDropsFramesUntilDrainedThenSendsTheLastOneWhole)
{
    ClientSessionDesktopAccess access;
    access.check({ 13 });
    EXPECT_TRUE(access.session.isCriticalOverflow());
    const uint64_t sent = access.session.statCounter()->videoPackets();
    std::shared_ptr<base::FrameSimple> frame = base::FrameSimple::create(QSize(100, 50));
    *frame->updatedRegion() = QRegion(0, 0, 4, 4);
    access.session.encodeScreen(frame, nullptr);
    EXPECT_EQ(access.session.statCounter()->videoPackets(), sent);

    // A still screen brings no further frame: the dropped one goes out as soon as the queue
    // has drained, as a key frame over the whole picture.
    access.check({ 0 });
    EXPECT_FALSE(access.session.isCriticalOverflow());
    EXPECT_EQ(access.session.statCounter()->videoPackets(), sent + 1);
    EXPECT_FALSE(access.keyFrameRequired());
    const proto::desktop::VideoPacket& packet = access.lastVideoPacket();
    ASSERT_EQ(packet.dirty_rect_size(), 1);
    EXPECT_EQ(packet.dirty_rect(0).width(), 100);
    EXPECT_EQ(packet.dirty_rect(0).height(), 50);
}

TEST(ClientSessionDesktopFlow, CriticalWithoutDroppedFramesMakesTheNextFrameAKeyFrame)
{
    ClientSessionDesktopAccess access;
    access.check({ 13 });
    const uint64_t sent = access.session.statCounter()->videoPackets();
    access.check({ 0 });
    EXPECT_FALSE(access.session.isCriticalOverflow());
    EXPECT_EQ(access.session.statCounter()->videoPackets(), sent);
    EXPECT_TRUE(access.keyFrameRequired());

    std::shared_ptr<base::FrameSimple> frame = base::FrameSimple::create(QSize(100, 50));
    *frame->updatedRegion() = QRegion(0, 0, 4, 4);
    access.session.encodeScreen(frame, nullptr);
    EXPECT_EQ(access.session.statCounter()->videoPackets(), sent + 1);
    EXPECT_FALSE(access.keyFrameRequired());
}

TEST(ClientSessionDesktopFlow, SmallerPictureIsSentWholeOnceDrainedEvenIfTheSizeChangedSince)
{
    ClientSessionDesktopAccess access;
    access.check({ 3, 4, 5 });
    ASSERT_EQ(access.session.forcedSize(), QSize(80, 40));
    std::shared_ptr<base::FrameSimple> frame = base::FrameSimple::create(QSize(100, 50));
    *frame->updatedRegion() = QRegion(0, 0, 100, 50);
    access.session.encodeScreen(frame, nullptr);
    const uint64_t sent = access.session.statCounter()->videoPackets();

    // The queue grows again after the last change was sent: the next frames would be smaller
    // still, but the screen stands still and none comes.
    access.check({ 6, 7, 8, 9, 10 });
    ASSERT_EQ(access.session.forcedSize(), QSize(70, 35));

    access.pending = 0;
    access.refine();
    EXPECT_EQ(access.session.statCounter()->videoPackets(), sent + 1);
    const proto::desktop::VideoPacket& packet = access.lastVideoPacket();
    ASSERT_EQ(packet.dirty_rect_size(), 1);
    EXPECT_EQ(packet.dirty_rect(0).width(), 100);
    EXPECT_EQ(packet.dirty_rect(0).height(), 50);
}

TEST(ClientSessionDesktopFlow, ChangeAfterTheWholePictureWasResentStaysAtItsOwnSize)
{
    ClientSessionDesktopAccess access;
    access.check({ 3, 4, 5 });
    ASSERT_EQ(access.session.forcedSize(), QSize(80, 40));
    std::shared_ptr<base::FrameSimple> frame = base::FrameSimple::create(QSize(100, 50));
    *frame->updatedRegion() = QRegion(0, 0, 100, 50);
    access.session.encodeScreen(frame, nullptr);
    ASSERT_EQ(access.lastVideoPacket().format().video_rect().width(), 80);

    // The queue drained and the still picture went out whole at its own size.
    access.pending = 0;
    access.refine();
    ASSERT_TRUE(access.lastVideoPacket().has_format());
    ASSERT_EQ(access.lastVideoPacket().format().video_rect().width(), 100);

    // A blinking cursor: it changes the picture the client has, at that picture's size, instead
    // of sending the whole picture smaller again and then whole at its own size once more.
    for (int blink = 0; blink < 3; ++blink)
    {
        SCOPED_TRACE(blink);
        std::shared_ptr<base::FrameSimple> next = base::FrameSimple::create(QSize(100, 50));
        *next->updatedRegion() = QRegion(10, 10, 2, 4);
        const uint64_t sent = access.session.statCounter()->videoPackets();
        access.session.encodeScreen(next, nullptr);
        EXPECT_EQ(access.session.statCounter()->videoPackets(), sent + 1);
        EXPECT_FALSE(access.lastVideoPacket().has_format());
        access.refine();
        EXPECT_EQ(access.session.statCounter()->videoPackets(), sent + 1);
    }
    EXPECT_LT(access.session.forcedSize().width(), 1);

    // A queue that grows again makes the frames smaller again.
    access.check({ 3, 4, 5 });
    EXPECT_GT(access.session.forcedSize().width(), 0);
}

// What the client of a session driven by ClientSessionDesktopAccess receives: every message
// that went out, as the steps of a test make them, and the picture they decode to.
struct SentStream
{
    explicit SentStream(ClientSessionDesktopAccess& access)
        : access(access), counted(access.session.statCounter()->videoPackets())
    {
    }

    // Call after each step: at most one message goes out per step.
    void take()
    {
        const uint64_t now = access.session.statCounter()->videoPackets();
        if (now != counted)
            messages.append(access.lastMessage());
        counted = now;
    }

    std::unique_ptr<base::FrameSimple> picture() const
    {
        return testing::decodeAll(proto::desktop::VIDEO_ENCODING_ZSTD, messages);
    }

    ClientSessionDesktopAccess& access;
    uint64_t counted;
    QList<proto::desktop::HostToClient> messages;
};

std::shared_ptr<base::FrameSimple> filledFrame(const QSize& size, uint32_t left, uint32_t right,
                                               const QRegion& changed)
{
    std::shared_ptr<base::FrameSimple> frame = base::FrameSimple::create(size);
    for (int y = 0; y < size.height(); ++y)
    {
        for (int x = 0; x < size.width(); ++x)
        {
            const uint32_t colour = x < size.width() / 2 ? left : right;
            memcpy(frame->frameDataAtPos(x, y), &colour, sizeof(colour));
        }
    }
    *frame->updatedRegion() = changed;
    return frame;
}

// A picture held to be sent again later (smaller while the queue was long, now to go out at its
// own size) must never go out over a newer picture the client already has.
TEST(ClientSessionDesktopFlow, HeldPictureNeverGoesOutOverANewerOne)
{
    ClientSessionDesktopAccess access;
    access.check({ 3, 4, 5 });
    ASSERT_EQ(access.session.forcedSize(), QSize(80, 40));
    SentStream stream(access);
    const QSize size(100, 50);
    access.session.encodeScreen(filledFrame(size, 0x111111, 0x111111, QRect(QPoint(0, 0), size)),
                                nullptr);
    stream.take();
    ASSERT_TRUE(access.session.isRefinementPending());

    // The flow control lifts the smaller size and the next change goes out at the picture's
    // own size; then the screen stands still.
    access.liftForcedSize();
    std::shared_ptr<base::FrameSimple> newer = filledFrame(size, 0x111111, 0x222222, QRect(50, 0, 50, 50));
    access.session.encodeScreen(newer, nullptr);
    stream.take();
    access.pending = 0;
    access.refine();
    stream.take();

    std::unique_ptr<base::FrameSimple> picture = stream.picture();
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->size(), size);
    EXPECT_TRUE(base::test::sameRgb(*picture, *newer));
}

// Captures dropped while the queue was critically long: once it has drained, the client gets the
// newest of them whole — at the size it asked for too, where frames are scaled only where they
// changed — and the newest cursor shape dropped with them.
TEST(ClientSessionDesktopFlow, DroppedCapturesGoOutWholeAtTheAskedSizeWithTheirCursor)
{
    ClientSessionDesktopAccess access;
    access.preferSize(QSize(50, 25));
    SentStream stream(access);
    const QSize size(100, 50);
    access.session.encodeScreen(filledFrame(size, 0x101010, 0x101010, QRect(QPoint(0, 0), size)),
                                nullptr);
    stream.take();

    access.check({ 13 });
    ASSERT_TRUE(access.session.isCriticalOverflow());
    // The left half changes, then the right half; a new cursor shape comes with the first.
    std::shared_ptr<const base::MouseCursor> cursor = base::MouseCursor::createChecked(
        QByteArray(8 * 8 * 4, '\x7f'), QSize(8, 8), QPoint(1, 1), QPoint(96, 96));
    ASSERT_TRUE(cursor);
    access.session.encodeScreen(filledFrame(size, 0x202020, 0x101010, QRect(0, 0, 50, 50)), cursor);
    std::shared_ptr<base::FrameSimple> last = filledFrame(size, 0x202020, 0x303030, QRect(50, 0, 50, 50));
    access.session.encodeScreen(last, nullptr);
    stream.take();
    ASSERT_EQ(stream.messages.size(), 1);

    access.check({ 0 });
    stream.take();
    ASSERT_EQ(stream.messages.size(), 2);
    EXPECT_TRUE(stream.messages.last().has_cursor_shape());

    // What a fresh scaler makes of the whole last capture.
    base::FrameScaler scaler;
    std::shared_ptr<base::FrameSimple> whole = filledFrame(size, 0x202020, 0x303030, QRect(QPoint(0, 0), size));
    const base::Frame* expected = scaler.scale(whole.get(), QSize(50, 25));
    ASSERT_TRUE(expected);
    std::unique_ptr<base::FrameSimple> picture = stream.picture();
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->size(), QSize(50, 25));
    EXPECT_TRUE(base::test::sameRgb(*picture, *expected));
}

// The service hands every capture on as soon as it is made; an encoder slower than the capture
// must not work through a backlog of old captures (and starve the connection meanwhile): the
// captures waiting on the session's thread are encoded once, with all of their changes.
TEST(ClientSessionDesktopFlow, CapturesWaitingBehindOneAnotherAreEncodedOnceWithAllTheirChanges)
{
    ClientSessionDesktopAccess access;
    const uint64_t sent = access.session.statCounter()->videoPackets();
    QRegion changes;
    for (int i = 0; i < 4; ++i)
    {
        std::shared_ptr<base::FrameSimple> frame = base::FrameSimple::create(QSize(100, 50));
        const QRect rect(i * 20, i * 5, 10, 10);
        *frame->updatedRegion() = rect;
        changes += rect;
        access.session.receiveScreen(frame, nullptr);
    }
    EXPECT_EQ(access.session.statCounter()->videoPackets(), sent);

    QCoreApplication::sendPostedEvents(&access.session, QEvent::MetaCall);
    EXPECT_EQ(access.session.statCounter()->videoPackets(), sent + 1);
    QRegion encoded;
    for (const proto::desktop::Rect& rect : access.lastVideoPacket().dirty_rect())
        encoded += QRect(rect.x(), rect.y(), rect.width(), rect.height());
    EXPECT_EQ(encoded, changes);

    // Nothing is left to encode.
    QCoreApplication::sendPostedEvents(&access.session, QEvent::MetaCall);
    EXPECT_EQ(access.session.statCounter()->videoPackets(), sent + 1);
}

TEST(ClientSessionDesktopFlow, EnvironmentCanTurnOverflowDetectionOff)
{
    for (bool disabled : { false, true })
    {
        SCOPED_TRACE(disabled);
        if (disabled)
            qputenv("KELTO_NO_OVERFLOW_DETECTION", "");
        ClientSessionDesktopAccess access;
        access.start();
        EXPECT_EQ(access.checking(), !disabled);
        qunsetenv("KELTO_NO_OVERFLOW_DETECTION");
    }
}

//--------------------------------------------------------------------------------------------
// Sessions served by a host server on 127.0.0.1, with a protocol-level client.

// What the sessions asked of the desktop session manager; filled on the sessions' threads.
struct Recorder
{
    mutable QMutex mutex;
    QList<proto::desktop::MouseEvent> mouse;
    QList<proto::desktop::KeyEvent> keys;
    QList<proto::desktop::ClipboardEvent> clipboard;
    QList<proto::internal::DesktopControl::Action> controls;
    QList<int> fps_changes;
    int configured = 0;
    int capture_requests = 0;
    QList<QPointer<ClientSessionDesktop>> sessions;

    void attach(ClientSessionDesktop* s)
    {
        QObject::connect(s, &ClientSessionDesktop::sig_injectMouseEvent, s,
                         [this](const proto::desktop::MouseEvent& e) { lock([&] { mouse.append(e); }); },
                         Qt::DirectConnection);
        QObject::connect(s, &ClientSessionDesktop::sig_injectKeyEvent, s,
                         [this](const proto::desktop::KeyEvent& e) { lock([&] { keys.append(e); }); },
                         Qt::DirectConnection);
        QObject::connect(s, &ClientSessionDesktop::sig_injectClipboardEvent, s,
                         [this](const proto::desktop::ClipboardEvent& e) { lock([&] { clipboard.append(e); }); },
                         Qt::DirectConnection);
        QObject::connect(s, &ClientSessionDesktop::sig_control, s,
                         [this](proto::internal::DesktopControl::Action a) { lock([&] { controls.append(a); }); },
                         Qt::DirectConnection);
        QObject::connect(s, &ClientSessionDesktop::sig_captureFpsChanged, s,
                         [this](int fps) {
                             // Stands in for the manager, which owns the shared rate.
                             setScreenCaptureFps(fps);
                             lock([&] { fps_changes.append(fps); });
                         },
                         Qt::DirectConnection);
        QObject::connect(s, &ClientSession::sig_clientSessionConfigured, s,
                         [this]() { lock([&] { ++configured; }); }, Qt::DirectConnection);
        QObject::connect(s, &ClientSessionDesktop::sig_captureScreen, s,
                         [this]() { lock([&] { ++capture_requests; }); }, Qt::DirectConnection);
        lock([&] { sessions.append(s); });
    }

    template <class F>
    void lock(F f)
    {
        QMutexLocker locker(&mutex);
        f();
    }
    template <class T>
    T get(const T& value) const
    {
        QMutexLocker locker(&mutex);
        return value;
    }
};

Recorder* g_recorder = nullptr;

using DesktopClient = testing::DesktopTestClient;
using testing::decodeAll;
using testing::hasVideo;

class DesktopSessionTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        base::LogConfig config;
        config.destinations = base::LogConfig::DESTINATION_FILE;
        config.min_log_level = base::LOG_INFO;
        config.log_dir = log_dir_->path();
        config.max_file_age = 0;
        base::startLogging(config);

        xvfb_ = new base::testing::XvfbDisplay(
            QStringLiteral("%1x%2").arg(kScreenSize.width()).arg(kScreenSize.height()));
    }

    static void TearDownTestSuite()
    {
        delete xvfb_;
        xvfb_ = nullptr;
        base::stopLogging();
    }

    void SetUp() override
    {
        ASSERT_TRUE(sys_root_.isValid());
        // Client sessions are served by the user session of the console: the machine has one.
        // The console user is the account running the test: the task manager acts for it.
        ASSERT_NE(base::sys::EmulatedSessions().add(base::sys::userNameOf(base::sys::effectiveUserId()),
                                                    QStringLiteral(":0"), false),
                  base::sys::kInvalidSessionId);
        ASSERT_TRUE(settings_dir_.isValid());
        SystemSettings::setDefaultFolderForTesting(settings_dir_.path());
        setScreenCaptureFps(24);

        port_ = testing::freeLocalPort();
        SystemSettings settings;
        settings.setTcpPort(port_);
        base::UserList users;
        users.add(makeUser("manager", "Secret123", kManage));
        users.add(makeUser("viewer", "Secret456", kView));
        settings.setUserList(users);
        ASSERT_TRUE(settings.save());

        g_recorder = &recorder_;
        auto creator = [](base::TcpChannel* channel) -> ClientSession* {
            auto* session = new ClientSessionDesktop(channel);
            g_recorder->attach(session);
            return session;
        };
        ClientSession::setCreator(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, creator);
        ClientSession::setCreator(proto::peer::SESSION_TYPE_DESKTOP_VIEW, creator);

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
        ClientSession::setCreator(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, {});
        ClientSession::setCreator(proto::peer::SESSION_TYPE_DESKTOP_VIEW, {});
        g_recorder = nullptr;
        SystemSettings::setDefaultFolderForTesting(QString());
    }

    static base::User makeUser(const QString& name, const QString& password, uint32_t sessions)
    {
        base::User user = base::User::create(name, password);
        user.sessions = sessions;
        user.flags = base::User::FLAG_ENABLED;
        return user;
    }

    std::unique_ptr<DesktopClient> connect(uint32_t type)
    {
        const int before = recorder_.get(recorder_.sessions).size();
        auto client = type == kManage
            ? std::make_unique<DesktopClient>(port_, "manager", "Secret123", type)
            : std::make_unique<DesktopClient>(port_, "viewer", "Secret456", type);
        EXPECT_TRUE(client->waitForAuthentication());
        // The capabilities open the session.
        EXPECT_TRUE(client->waitFor(0, [](const auto& m) { return m.has_capabilities(); }));
        EXPECT_TRUE(waitUntil([&]() { return recorder_.get(recorder_.sessions).size() > before; }, 20s));
        session_ = recorder_.get(recorder_.sessions).last();
        return client;
    }

    void configure(DesktopClient* client, proto::desktop::VideoEncoding encoding,
                   uint32_t flags = 0)
    {
        const int before = recorder_.get(recorder_.configured);
        proto::desktop::ClientToHost message;
        proto::desktop::Config* config = message.mutable_config();
        config->set_video_encoding(encoding);
        config->set_audio_encoding(proto::desktop::AUDIO_ENCODING_OPUS);
        config->set_compress_ratio(3);
        config->set_flags(flags);
        client->send(message);
        ASSERT_TRUE(waitUntil([&]() { return recorder_.get(recorder_.configured) > before; }, 20s));
    }

    // Runs |function| on the session's thread and waits.
    void onSession(const std::function<void(ClientSessionDesktop*)>& function)
    {
        on(session_, function);
    }

    void on(QPointer<ClientSessionDesktop> session,
            const std::function<void(ClientSessionDesktop*)>& function)
    {
        ASSERT_TRUE(session);
        QMetaObject::invokeMethod(session.data(), [session, function]() {
            if (session)
                function(session.data());
        }, Qt::BlockingQueuedConnection);
    }

    void feed(std::shared_ptr<const base::Frame> frame,
              std::shared_ptr<const base::MouseCursor> cursor = nullptr)
    {
        onSession([frame, cursor](ClientSessionDesktop* s) { s->encodeScreen(frame, cursor); });
    }

    // The Xvfb screen with a grid of coloured blocks drawn on it, captured by the X capturer
    // and copied the way the desktop agent hands frames over: shared and never changed.
    std::shared_ptr<const base::Frame> captureScreen(int seed)
    {
        std::unique_ptr<base::sys::X11Display> draw = base::sys::X11Display::open(xvfb_->name());
        if (!draw)
            return nullptr;
        QRandomGenerator random{ uint32_t(seed) };
        const QRect root = draw->rootRect();
        for (int y = 0; y < root.height(); y += 40)
        {
            for (int x = 0; x < root.width(); x += 64)
                draw->fillRectForTesting(QRect(x, y, 64, 40), random.generate() & 0xFFFFFF);
        }
        draw.reset();

        std::unique_ptr<base::ScreenCapturer> capturer(base::ScreenCapturerWrapper::createCapturer(
            base::ScreenCapturer::Type::DEFAULT, base::ScreenCapturer::Error::SUCCEEDED, nullptr));
        if (!capturer)
            return nullptr;
        base::ScreenCapturer::Error error = base::ScreenCapturer::Error::TEMPORARY;
        const base::Frame* captured = capturer->captureFrame(&error);
        if (!captured)
            return nullptr;
        std::shared_ptr<base::FrameSimple> copy = base::FrameSimple::create(captured->size());
        copy->copyPixelsFrom(*captured, QPoint(0, 0), QRect(QPoint(0, 0), captured->size()));
        copy->copyFrameInfoFrom(*captured);
        *copy->updatedRegion() = QRegion(QRect(QPoint(0, 0), captured->size()));
        return copy;
    }

    // A client of the test's one screen, joined to it as the user session joins a desktop
    // client session to its desktop.
    struct Viewer
    {
        std::unique_ptr<DesktopClient> client;
        QPointer<ClientSessionDesktop> session;
    };

    std::unique_ptr<Viewer> addViewer(uint32_t type, proto::desktop::VideoEncoding encoding)
    {
        static int screen;
        auto viewer = std::make_unique<Viewer>();
        viewer->client = connect(type);
        viewer->session = session_;
        on(viewer->session, [](ClientSessionDesktop* s) { s->setScreen(&screen); });
        configure(viewer->client.get(), encoding);
        return viewer;
    }

    // Hands one capture to every viewer, as the desktop session manager does.
    void feedAll(const std::vector<Viewer*>& viewers, std::shared_ptr<const base::Frame> frame)
    {
        for (Viewer* viewer : viewers)
        {
            on(viewer->session, [frame](ClientSessionDesktop* s) { s->receiveScreen(frame, nullptr); });
        }
    }

    // Whether the client's picture, decoded from its first message on, becomes |screen|
    // (exactly, or at |min_psnr| or more).
    static bool showsPicture(const Viewer& viewer, proto::desktop::VideoEncoding encoding,
                             const base::Frame& screen, double min_psnr)
    {
        return waitUntil([&]() {
            std::unique_ptr<base::FrameSimple> picture = decodeAll(encoding, viewer.client->messages());
            if (!picture || picture->size() != screen.size())
                return false;
            return min_psnr == 0 ? base::test::sameRgb(*picture, screen)
                                 : base::test::psnr(*picture, screen) >= min_psnr;
        }, 30s);
    }

    // How many of |viewers| encode themselves, and how many are in a group of |group_size|.
    std::pair<int, int> encodersAndGrouped(const std::vector<Viewer*>& viewers, int group_size)
    {
        int encoders = 0;
        int grouped = 0;
        for (Viewer* viewer : viewers)
        {
            on(viewer->session, [&](ClientSessionDesktop* s) {
                encoders += s->hasVideoEncoder() ? 1 : 0;
                grouped += s->groupViewers() == group_size ? 1 : 0;
            });
        }
        return { encoders, grouped };
    }

    void requireXvfb()
    {
        if (!xvfb_ || !xvfb_->isRunning())
            GTEST_SKIP() << "Xvfb is not available";
    }

    static QTemporaryDir* log_dir_;
    static base::testing::XvfbDisplay* xvfb_;
    base::sys::ScopedSysRoot sys_root_;
    QTemporaryDir settings_dir_;
    WorkerThread server_thread_;
    Server* server_ = nullptr;
    uint16_t port_ = 0;
    Recorder recorder_;
    QPointer<ClientSessionDesktop> session_;
};

QTemporaryDir* DesktopSessionTest::log_dir_ = new QTemporaryDir();
base::testing::XvfbDisplay* DesktopSessionTest::xvfb_ = nullptr;

TEST_F(DesktopSessionTest, RegisteredTypesAnnounceTheirCapabilities)
{
    registerClientSessions();
    struct Case { uint32_t type; const char* user; const char* password; const char* extensions; } cases[] = {
        // The names and their order are what clients look for, byte for byte.
        { kManage, "manager", "Secret123",
          "select_screen;preferred_size;power_control;remote_update;system_info;video_recording;"
          "task_manager;video_pause;audio_pause;screen_type" },
        { kView, "viewer", "Secret456",
          "select_screen;preferred_size;system_info;video_recording;video_pause;audio_pause;screen_type" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        const testing::ConnectResult result = testing::connectToHost(port_, c.user, c.password, c.type);
        ASSERT_TRUE(result.authenticated);
        proto::desktop::HostToClient message;
        ASSERT_TRUE(message.ParseFromArray(result.greeting.constData(), int(result.greeting.size())));
        ASSERT_TRUE(message.has_capabilities());
        const proto::desktop::Capabilities& caps = message.capabilities();
        EXPECT_EQ(caps.extensions(), c.extensions);
        EXPECT_STREQ(c.type == kManage ? ClientSessionDesktop::kManageExtensions : ClientSessionDesktop::kViewExtensions,
                     c.extensions);
        EXPECT_EQ(caps.os_type(), proto::desktop::Capabilities::OS_TYPE_LINUX);
        EXPECT_EQ(caps.video_encodings(), base::supportedVideoEncodings());
        EXPECT_EQ(caps.audio_encodings(), 3u);
        EXPECT_EQ(caps.flag_size(), 0);
        EXPECT_FALSE(message.has_video_packet());
    }
}

TEST_F(DesktopSessionTest, EachCodecStreamsTheScreen)
{
    requireXvfb();
    if (IsSkipped())
        return;
    const std::shared_ptr<const base::Frame> screen = captureScreen(1);
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->size(), kScreenSize);

    // Lossy floors: about 3 dB under what one key frame of this screen measured (VP8 43.3,
    // VP9 45.6, H.264 30.7, H.265 30.6 dB); zstd is exact.
    struct Case { proto::desktop::VideoEncoding encoding; double min_psnr; } cases[] = {
        { proto::desktop::VIDEO_ENCODING_ZSTD, 0 },
        { proto::desktop::VIDEO_ENCODING_VP8, 40.0 },
        { proto::desktop::VIDEO_ENCODING_VP9, 42.5 },
        { proto::desktop::VIDEO_ENCODING_H264, 27.5 },
        { proto::desktop::VIDEO_ENCODING_H265, 27.5 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(proto::desktop::VideoEncoding_Name(c.encoding));
        std::unique_ptr<DesktopClient> client = connect(kManage);
        // Until a config arrives nothing is sent.
        feed(screen);
        configure(client.get(), c.encoding);
        const int before = client->count();
        feed(screen);
        const auto packet = client->waitFor(before, hasVideo);
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->video_packet().encoding(), c.encoding);
        ASSERT_TRUE(packet->video_packet().has_format());
        EXPECT_EQ(packet->video_packet().format().screen_size().width(), kScreenSize.width());
        EXPECT_EQ(packet->video_packet().format().screen_size().height(), kScreenSize.height());

        const QList<proto::desktop::HostToClient> all = client->messages();
        EXPECT_EQ(std::count_if(all.begin(), all.end(), hasVideo), 1)
            << "a frame before the config must not be sent";
        std::unique_ptr<base::FrameSimple> picture = decodeAll(c.encoding, all);
        ASSERT_TRUE(picture);
        ASSERT_EQ(picture->size(), kScreenSize);
        if (c.min_psnr == 0)
        {
            EXPECT_TRUE(base::test::sameRgb(*picture, *screen));
        }
        else
        {
            EXPECT_GE(base::test::psnr(*picture, *screen), c.min_psnr);
        }
    }
}

TEST_F(DesktopSessionTest, PreferredSizeScalesFramesAndMapsTheMouseBack)
{
    requireXvfb();
    if (IsSkipped())
        return;
    const std::shared_ptr<const base::Frame> screen = captureScreen(2);
    ASSERT_TRUE(screen);

    std::unique_ptr<DesktopClient> client = connect(kManage);
    configure(client.get(), proto::desktop::VIDEO_ENCODING_ZSTD,
              proto::desktop::ENABLE_CURSOR_SHAPE);

    auto mouse = [&](int x, int y) {
        const int before = recorder_.get(recorder_.mouse).size();
        proto::desktop::ClientToHost message;
        message.mutable_mouse_event()->set_x(x);
        message.mutable_mouse_event()->set_y(y);
        message.mutable_mouse_event()->set_mask(1);
        client->send(message);
        EXPECT_TRUE(waitUntil([&]() { return recorder_.get(recorder_.mouse).size() > before; }, 20s));
        const proto::desktop::MouseEvent event = recorder_.get(recorder_.mouse).last();
        EXPECT_EQ(event.mask(), 1u);
        return QPoint(event.x(), event.y());
    };

    // Before any frame has been scaled the client's coordinates are the screen's.
    EXPECT_EQ(mouse(100, 200), QPoint(100, 200));

    feed(screen);
    ASSERT_TRUE(client->waitFor(0, hasVideo));

    proto::desktop::Size size;
    size.set_width(640);
    size.set_height(360);
    client->sendExtension("preferred_size", size);
    ASSERT_TRUE(waitUntil([&]() { return recorder_.get(recorder_.capture_requests) == 1; }, 20s));

    int before = client->count();
    feed(screen);
    const auto scaled = client->waitFor(before, hasVideo);
    ASSERT_TRUE(scaled);
    ASSERT_TRUE(scaled->video_packet().has_format());
    EXPECT_EQ(scaled->video_packet().format().video_rect().width(), 640);
    EXPECT_EQ(scaled->video_packet().format().video_rect().height(), 360);
    EXPECT_EQ(scaled->video_packet().format().screen_size().width(), kScreenSize.width());

    std::unique_ptr<base::FrameSimple> picture =
        decodeAll(proto::desktop::VIDEO_ENCODING_ZSTD, client->messages());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), QSize(640, 360));

    EXPECT_EQ(mouse(320, 180), QPoint(640, 360));
    EXPECT_EQ(mouse(639, 359), QPoint(1278, 718));
    EXPECT_EQ(mouse(5000, -7), QPoint(1279, 0));

    // Sizes the host refuses leave the preferred size as it was.
    for (const QSize& bad : { QSize(32768, 100), QSize(-1, 100) })
    {
        size.set_width(bad.width());
        size.set_height(bad.height());
        client->sendExtension("preferred_size", size);
    }
    EXPECT_EQ(mouse(320, 180), QPoint(640, 360));
    EXPECT_EQ(recorder_.get(recorder_.capture_requests), 1);

    // A cursor without a frame goes out alone.
    QByteArray image(32 * 32 * 4, char(0x7F));
    auto cursor = std::make_shared<const base::MouseCursor>(std::move(image), QSize(32, 32), QPoint(1, 1));
    before = client->count();
    feed(nullptr, cursor);
    const auto shape = client->waitFor(before, [](const auto& m) { return m.has_cursor_shape(); });
    ASSERT_TRUE(shape);
    EXPECT_FALSE(shape->has_video_packet());
}

TEST_F(DesktopSessionTest, ViewSessionsCannotControlTheHost)
{
    struct Case { uint32_t type; bool accepted; } cases[] = { { kView, false }, { kManage, true } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        testing::LogLines log;
        const QStringList power_before = base::sys::PowerActions::recordedRequests();
        const int mouse_before = recorder_.get(recorder_.mouse).size();
        const int keys_before = recorder_.get(recorder_.keys).size();
        const int clipboard_before = recorder_.get(recorder_.clipboard).size();

        std::unique_ptr<DesktopClient> client = connect(c.type);
        configure(client.get(), proto::desktop::VIDEO_ENCODING_VP8);

        proto::desktop::ClientToHost message;
        message.mutable_mouse_event()->set_x(10);
        client->send(message);
        message.Clear();
        message.mutable_key_event()->set_usb_keycode(0x070004);
        message.mutable_key_event()->set_flags(1);
        client->send(message);
        message.Clear();
        message.mutable_clipboard_event()->set_mime_type("text/plain; charset=UTF-8");
        message.mutable_clipboard_event()->set_data("secret");
        client->send(message);
        proto::desktop::PowerControl power;
        power.set_action(proto::desktop::PowerControl::ACTION_REBOOT);
        client->sendExtension("power_control", power);
        power.set_action(proto::desktop::PowerControl::ACTION_LOCK);
        client->sendExtension("power_control", power);
        // The video-pause reply marks the end of the messages above.
        proto::desktop::Pause pause;
        pause.set_enable(false);
        client->sendExtension("video_pause", pause);
        ASSERT_TRUE(waitUntil([&]() { return log.contains("Video paused:"); }, 20s));

        const int accepted = c.accepted ? 1 : 0;
        EXPECT_EQ(recorder_.get(recorder_.mouse).size() - mouse_before, accepted);
        EXPECT_EQ(recorder_.get(recorder_.keys).size() - keys_before, accepted);
        EXPECT_EQ(recorder_.get(recorder_.clipboard).size() - clipboard_before, accepted);
        EXPECT_EQ(base::sys::PowerActions::recordedRequests().size() - power_before.size(), accepted);
        EXPECT_EQ(recorder_.get(recorder_.controls).contains(proto::internal::DesktopControl::LOCK),
                  c.accepted);
        EXPECT_EQ(log.contains("Power management is only accessible from a desktop manage session"),
                  !c.accepted);
        EXPECT_EQ(log.contains("Key event for non-desktop-manage session"), !c.accepted);

        // The host's clipboard reaches manage sessions only.
        const int before = client->count();
        proto::desktop::ClipboardEvent event;
        event.set_mime_type("text/plain; charset=UTF-8");
        event.set_data("host text");
        onSession([event](ClientSessionDesktop* s) { s->sendClipboardEvent(event); });
        proto::desktop::ScreenType type;
        type.set_type(proto::desktop::ScreenType::TYPE_DESKTOP);
        onSession([type](ClientSessionDesktop* s) { s->sendScreenType(type); });
        ASSERT_TRUE(client->waitFor(before, [](const auto& m) { return m.has_extension(); }));
        const QList<proto::desktop::HostToClient> all = client->messages();
        EXPECT_EQ(std::any_of(all.begin() + before, all.end(),
                              [](const auto& m) { return m.has_clipboard_event(); }),
                  c.accepted);
    }
}

TEST_F(DesktopSessionTest, SafeModeRebootRegistersTheRunningService)
{
    testing::LogLines log;
    setRunningServiceName(QStringLiteral("kelto-service"));
    std::unique_ptr<DesktopClient> client = connect(kManage);
    configure(client.get(), proto::desktop::VIDEO_ENCODING_ZSTD);

    proto::desktop::PowerControl power;
    power.set_action(proto::desktop::PowerControl::ACTION_REBOOT_SAFE_MODE);
    client->sendExtension("power_control", power);
    ASSERT_TRUE(waitUntil([&]() { return !base::sys::PowerActions::recordedRequests().isEmpty(); }, 20s));
    setRunningServiceName(QString());

    EXPECT_TRUE(log.contains("Safe Mode boot enabled successfully"));
    const QString base_path = QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Network\\");
    uint32_t type = 0;
    QByteArray data;
    EXPECT_EQ(base::sys::Registry::queryValue(base::sys::REGISTRY_ROOT_LOCAL_MACHINE,
                                              base_path + "kelto-service",
                                              base::sys::REGISTRY_ACCESS_READ, QString(), &type,
                                              &data), 0u);
    EXPECT_NE(base::sys::Registry::openKey(base::sys::REGISTRY_ROOT_LOCAL_MACHINE,
                                           base_path + "kelto-host-service",
                                           base::sys::REGISTRY_ACCESS_READ), 0u);
    EXPECT_EQ(base::sys::BootConfig::value(QStringLiteral("safeboot")), QStringLiteral("network"));
    EXPECT_TRUE(HostStorage().isBootToSafeMode());
}

TEST_F(DesktopSessionTest, StalledClientOverflowsThenRecovers)
{
    testing::LogLines log;
    std::unique_ptr<DesktopClient> client = connect(kManage);
    configure(client.get(), proto::desktop::VIDEO_ENCODING_ZSTD);

    // Noise does not compress: every frame is about 1 MiB on the wire.
    const QSize size(640, 400);
    std::shared_ptr<base::FrameSimple> noise = base::FrameSimple::create(size);
    QRandomGenerator random(7);
    for (int y = 0; y < size.height(); ++y)
    {
        random.fillRange(reinterpret_cast<uint32_t*>(noise->frameDataAtPos(0, y)),
                         size.width());
    }
    *noise->updatedRegion() = QRegion(QRect(QPoint(0, 0), size));

    client->stopReading();

    // Frames come slowly until the queue counts as an overflow, then fast until it is critical.
    bool overflow = false;
    bool critical = false;
    for (int i = 0; i < 400 && !critical; ++i)
    {
        feed(noise);
        overflow = overflow || log.contains("Overflow:");
        critical = log.contains("Critical overflow:");
        QThread::msleep(overflow ? 20 : 150);
    }
    EXPECT_TRUE(overflow);
    ASSERT_TRUE(critical);
    EXPECT_GE(recorder_.get(recorder_.fps_changes).size(), 1);
    EXPECT_FALSE(client->failed());

    // The screen changes once more while the queue is critical: a picture of one colour, of
    // which the capture names a small part as changed. That capture is dropped, and nothing
    // new comes after it.
    const uint32_t colour = 0xff3060c0;
    std::shared_ptr<base::FrameSimple> next = base::FrameSimple::create(size);
    for (int y = 0; y < size.height(); ++y)
    {
        uint32_t* row = reinterpret_cast<uint32_t*>(next->frameDataAtPos(0, y));
        std::fill(row, row + size.width(), colour);
    }
    *next->updatedRegion() = QRegion(QRect(0, 0, 16, 16));
    feed(next);

    client->resumeReading();
    ASSERT_TRUE(waitUntil([&]() { return log.contains("Overflow finished:"); }, 30s));
    EXPECT_FALSE(client->failed());

    // Once drained, the dropped capture goes out whole, whenever the client reads it: the
    // client's picture becomes that colour everywhere with one packet, whose changes cover
    // the whole picture at the size in effect.
    std::unique_ptr<base::VideoDecoder> decoder = base::VideoDecoder::create(proto::desktop::VIDEO_ENCODING_ZSTD);
    std::unique_ptr<base::FrameSimple> picture;
    QSize sent;
    int decoded = 0;
    std::optional<proto::desktop::HostToClient> packet;
    auto showsColour = [&]() {
        for (int y = 0; y < picture->size().height(); ++y)
        {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(picture->frameDataAtPos(0, y));
            for (int x = 0; x < picture->size().width(); ++x)
            {
                if ((row[x] & 0xffffff) != (colour & 0xffffff))
                    return false;
            }
        }
        return true;
    };
    // True once the packet is found, or a packet failed to decode.
    auto decodeNew = [&]() {
        const QList<proto::desktop::HostToClient> all = client->messages();
        for (; decoded < all.size(); ++decoded)
        {
            const proto::desktop::HostToClient& m = all[decoded];
            if (!hasVideo(m))
                continue;
            if (m.video_packet().has_format())
            {
                sent = QSize(m.video_packet().format().video_rect().width(),
                             m.video_packet().format().video_rect().height());
                picture = base::FrameSimple::create(sent);
            }
            if (!picture || !decoder->decode(m.video_packet(), picture.get()))
                return true;
            if (showsColour())
            {
                packet = m;
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(waitUntil(decodeNew, 60s));
    ASSERT_TRUE(packet) << "the client's picture never became the dropped capture";
    // How far the rate came down before the queue counted as critical depends on how many
    // checks fell into the stall: any step of the size ladder may be in effect.
    bool on_the_ladder = false;
    for (int percent : { 100, 90, 80, 70 })
        on_the_ladder |= sent == QSize(size.width() * percent / 100, size.height() * percent / 100);
    EXPECT_TRUE(on_the_ladder) << sent.width() << "x" << sent.height();
    ASSERT_EQ(packet->video_packet().dirty_rect_size(), 1);
    EXPECT_EQ(packet->video_packet().dirty_rect(0).width(), sent.width());
    EXPECT_EQ(packet->video_packet().dirty_rect(0).height(), sent.height());
    EXPECT_FALSE(client->failed());
}

} // namespace
} // namespace host

namespace host {
namespace {

TEST_F(DesktopSessionTest, SystemInfoForBothTypesTaskManagerForManageOnly)
{
    auto extensionNamed = [](const char* name) {
        return [name](const proto::desktop::HostToClient& m) { return m.has_extension() && m.extension().name() == name; };
    };

    struct Case { uint32_t type; bool manage; } cases[] = { { kView, false }, { kManage, true } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        testing::LogLines log;
        std::unique_ptr<DesktopClient> client = connect(c.type);
        configure(client.get(), proto::desktop::VIDEO_ENCODING_VP8);

        // An empty system-information request is answered with the summary.
        int before = client->count();
        client->sendExtension("system_info", proto::system_info::SystemInfoRequest());
        ASSERT_TRUE(client->waitFor(before, extensionNamed("system_info")));
        proto::system_info::SystemInfo info;
        for (const proto::desktop::HostToClient& m : client->messages().mid(before))
        {
            if (m.has_extension() && m.extension().name() == "system_info")
            {
                ASSERT_TRUE(info.ParseFromString(m.extension().data()));
            }
        }
        EXPECT_TRUE(info.has_computer());
        EXPECT_FALSE(info.has_footer());

        proto::task_manager::ClientToHost request;
        request.mutable_process_list_request();
        if (!c.manage)
        {
            before = client->count();
            client->sendExtension("task_manager", request);
            proto::desktop::Pause pause;
            pause.set_enable(false);
            client->sendExtension("video_pause", pause);
            ASSERT_TRUE(waitUntil([&]() { return log.contains("Video paused:"); }, 20s));
            EXPECT_TRUE(log.contains("Task manager is only accessible from a desktop manage session"));
            const QList<proto::desktop::HostToClient> all = client->messages();
            EXPECT_FALSE(std::any_of(all.begin() + before, all.end(), extensionNamed("task_manager")));
            continue;
        }

        // Each list request gets its list back.
        auto ask = [&](const proto::task_manager::ClientToHost& message) {
            const int start = client->count();
            client->sendExtension("task_manager", message);
            proto::task_manager::HostToClient reply;
            EXPECT_TRUE(client->waitFor(start, extensionNamed("task_manager")));
            for (const proto::desktop::HostToClient& m : client->messages().mid(start))
            {
                if (m.has_extension() && m.extension().name() == "task_manager")
                {
                    EXPECT_TRUE(reply.ParseFromString(m.extension().data()));
                }
            }
            return reply;
        };
        QProcess sleeper;
        sleeper.start(QStringLiteral("sleep"), { QStringLiteral("30") });
        ASSERT_TRUE(sleeper.waitForStarted(5000));
        const int64_t sleeper_pid = sleeper.processId();

        proto::task_manager::HostToClient processes = ask(request);
        auto listed = [&](int64_t pid) {
            for (const auto& process : processes.process_list().process())
            {
                if (static_cast<int64_t>(process.process_id()) == pid)
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(listed(sleeper_pid));
        EXPECT_TRUE(listed(1));

        proto::task_manager::ClientToHost services;
        services.mutable_service_list_request();
        EXPECT_TRUE(ask(services).has_service_list());
        proto::task_manager::ClientToHost users;
        users.mutable_user_list_request();
        const proto::task_manager::HostToClient user_list = ask(users);
        ASSERT_TRUE(user_list.has_user_list());
        ASSERT_GE(user_list.user_list().user_size(), 1);
        EXPECT_EQ(QString::fromStdString(user_list.user_list().user(0).user_name()),
                  base::sys::userNameOf(base::sys::effectiveUserId()));

        proto::task_manager::ClientToHost end;
        end.mutable_end_process_request()->set_pid(static_cast<uint64_t>(sleeper_pid));
        client->sendExtension("task_manager", end);
        EXPECT_TRUE(sleeper.waitForFinished(10000));
        end.mutable_end_process_request()->set_pid(1);
        client->sendExtension("task_manager", end);
        ASSERT_TRUE(waitUntil([&]() { return log.contains("Unable to end system process"); }, 20s));
        processes = ask(request);
        EXPECT_TRUE(listed(1));
        EXPECT_FALSE(listed(sleeper_pid));
    }
}

// A burst of whole-screen changes through a lossy codec, then stillness: the host sharpens
// the client's picture by itself (floors about 3 dB under the measured 44.7 dB for VP9 and
// 34.0 dB for H.264; the burst alone left 40.3 and 15.6 dB), then sends nothing more.
TEST_F(DesktopSessionTest, StillPictureIsSharpenedThenNothingMoreIsSent)
{
    struct Case { proto::desktop::VideoEncoding encoding; double min_psnr; } cases[] = {
        { proto::desktop::VIDEO_ENCODING_VP8, 42.0 },
        { proto::desktop::VIDEO_ENCODING_VP9, 42.0 },
        { proto::desktop::VIDEO_ENCODING_H264, 31.0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(proto::desktop::VideoEncoding_Name(c.encoding));
        std::unique_ptr<DesktopClient> client = connect(kManage);
        configure(client.get(), c.encoding);

        std::shared_ptr<const base::Frame> last;
        for (int i = 0; i < 10; ++i)
        {
            std::shared_ptr<base::FrameAligned> frame =
                base::test::makeDesktopFrame(kScreenSize, base::test::Palette::FULL, i);
            *frame->updatedRegion() = QRegion(QRect(QPoint(0, 0), kScreenSize));
            last = frame;
            feed(last);
        }
        uint64_t burst = 0;
        onSession([&burst](ClientSessionDesktop* s) { burst = s->statCounter()->videoPackets(); });

        // Sharpening passes follow the stillness, then the session has nothing left to do.
        bool pending = true;
        ASSERT_TRUE(waitUntil([&]() {
            onSession([&pending](ClientSessionDesktop* s) { pending = s->isRefinementPending(); });
            return !pending;
        }, 30s));
        uint64_t sent = 0;
        onSession([&sent](ClientSessionDesktop* s) { sent = s->statCounter()->videoPackets(); });
        EXPECT_GT(sent, burst);
        auto videoCount = [&client]() {
            const QList<proto::desktop::HostToClient> all = client->messages();
            return uint64_t(std::count_if(all.begin(), all.end(), hasVideo));
        };
        ASSERT_TRUE(waitUntil([&]() { return videoCount() >= sent; }, 20s));

        std::unique_ptr<base::FrameSimple> picture = decodeAll(c.encoding, client->messages());
        ASSERT_TRUE(picture);
        EXPECT_GE(base::test::psnr(*picture, *last), c.min_psnr);

        // A still screen: well past the stillness delay nothing else arrives.
        const uint64_t settled = videoCount();
        QThread::msleep(4 * RefinementSchedule::kDelayMs);
        EXPECT_EQ(videoCount(), settled);
    }
}

// A scroll stops and a text cursor goes on blinking, several times within the stillness
// delay: the blinks are small changes on a still picture and must not put the sharpening off.
// The client's picture reaches 38 dB with every VPx codec. Counted in blinks, not in time:
// each one follows the last after a fifth of the delay.
TEST_F(DesktopSessionTest, BlinkingCursorDoesNotPutOffTheSharpening)
{
    constexpr int kMaxBlinks = 60;
    const QRect cursor(700, 300, 9, 18);
    for (proto::desktop::VideoEncoding encoding :
         { proto::desktop::VIDEO_ENCODING_VP8, proto::desktop::VIDEO_ENCODING_VP9 })
    {
        SCOPED_TRACE(proto::desktop::VideoEncoding_Name(encoding));
        std::unique_ptr<DesktopClient> client = connect(kManage);
        configure(client.get(), encoding);

        std::shared_ptr<base::FrameAligned> still;
        for (int i = 0; i < 10; ++i)
        {
            still = base::test::makeDesktopFrame(kScreenSize, base::test::Palette::FULL, i);
            *still->updatedRegion() = QRegion(QRect(QPoint(0, 0), kScreenSize));
            feed(still);
        }

        std::shared_ptr<const base::Frame> last = still;
        int blinks = 0;
        bool pending = true;
        while (pending && blinks < kMaxBlinks)
        {
            QThread::msleep(RefinementSchedule::kDelayMs / 5);
            // A new frame for each capture, as the agent hands them over.
            std::shared_ptr<base::FrameAligned> blink =
                base::FrameAligned::create(kScreenSize, base::PixelFormat::ARGB());
            blink->copyPixelsFrom(*still, QPoint(0, 0), QRect(QPoint(0, 0), kScreenSize));
            if (blinks % 2 == 0)
            {
                for (int y = cursor.top(); y <= cursor.bottom(); ++y)
                {
                    uint32_t* row =
                        reinterpret_cast<uint32_t*>(blink->frameDataAtPos(cursor.left(), y));
                    std::fill(row, row + cursor.width(), 0xFF000000u);
                }
            }
            *blink->updatedRegion() = cursor;
            last = blink;
            feed(last);
            ++blinks;
            onSession([&pending](ClientSessionDesktop* s) { pending = s->isRefinementPending(); });
        }
        EXPECT_FALSE(pending) << "still waiting to sharpen after " << blinks << " blinks";

        uint64_t sent = 0;
        onSession([&sent](ClientSessionDesktop* s) { sent = s->statCounter()->videoPackets(); });
        ASSERT_TRUE(waitUntil([&]() {
            const QList<proto::desktop::HostToClient> all = client->messages();
            return uint64_t(std::count_if(all.begin(), all.end(), hasVideo)) >= sent;
        }, 20s));
        std::unique_ptr<base::FrameSimple> picture = decodeAll(encoding, client->messages());
        ASSERT_TRUE(picture);
        EXPECT_GE(base::test::psnr(*picture, *last), 38.0);
    }
}

TEST_F(DesktopSessionTest, ViewersWithEqualSettingsShareOneEncoderAndEachDecodesEveryPicture)
{
    requireXvfb();
    if (IsSkipped())
        return;

    // Lossy floor: the pictures after their sharpening passes.
    struct Case { proto::desktop::VideoEncoding encoding; double min_psnr; } cases[] = {
        { proto::desktop::VIDEO_ENCODING_ZSTD, 0 },
        { proto::desktop::VIDEO_ENCODING_VP8, 35.0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(proto::desktop::VideoEncoding_Name(c.encoding));
        std::unique_ptr<Viewer> manager = addViewer(kManage, c.encoding);
        std::unique_ptr<Viewer> first = addViewer(kView, c.encoding);
        std::unique_ptr<Viewer> second = addViewer(kView, c.encoding);
        const std::vector<Viewer*> all{ manager.get(), first.get(), second.get() };

        for (int seed = 10; seed < 13; ++seed)
        {
            const std::shared_ptr<const base::Frame> screen = captureScreen(seed);
            ASSERT_TRUE(screen);
            feedAll(all, screen);
            for (Viewer* viewer : all)
                ASSERT_TRUE(showsPicture(*viewer, c.encoding, *screen, c.min_psnr)) << seed;
        }
        EXPECT_EQ(encodersAndGrouped(all, 3), std::make_pair(1, 3));
    }
}

TEST_F(DesktopSessionTest, ViewerJoiningARunningStreamDecodesFromItsFirstPicture)
{
    requireXvfb();
    if (IsSkipped())
        return;

    // Lossy floors: after the sharpening passes, and H.264's key frame of this screen.
    struct Case { proto::desktop::VideoEncoding encoding; double min_psnr; } cases[] = {
        { proto::desktop::VIDEO_ENCODING_VP8, 35.0 },
        { proto::desktop::VIDEO_ENCODING_H264, 27.5 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(proto::desktop::VideoEncoding_Name(c.encoding));
        std::unique_ptr<Viewer> manager = addViewer(kManage, c.encoding);
        std::unique_ptr<Viewer> viewer = addViewer(kView, c.encoding);
        for (int seed = 20; seed < 22; ++seed)
        {
            const std::shared_ptr<const base::Frame> screen = captureScreen(seed);
            ASSERT_TRUE(screen);
            feedAll({ manager.get(), viewer.get() }, screen);
            ASSERT_TRUE(showsPicture(*manager, c.encoding, *screen, c.min_psnr));
            ASSERT_TRUE(showsPicture(*viewer, c.encoding, *screen, c.min_psnr));
        }

        // The joiner's stream starts with a picture its decoder can start from; the others'
        // decoders go on through it.
        std::unique_ptr<Viewer> joiner = addViewer(kView, c.encoding);
        const std::vector<Viewer*> all{ manager.get(), viewer.get(), joiner.get() };
        const std::shared_ptr<const base::Frame> screen = captureScreen(22);
        ASSERT_TRUE(screen);
        feedAll(all, screen);
        for (Viewer* v : all)
            ASSERT_TRUE(showsPicture(*v, c.encoding, *screen, c.min_psnr));

        const QList<proto::desktop::HostToClient> received = joiner->client->messages();
        const auto first = std::find_if(received.begin(), received.end(), hasVideo);
        ASSERT_NE(first, received.end());
        EXPECT_TRUE(first->video_packet().has_format());
        EXPECT_EQ(encodersAndGrouped(all, 3), std::make_pair(1, 3));
    }
}

TEST_F(DesktopSessionTest, ViewerLeavingOrChangingSizeLeavesTheOthersStreaming)
{
    requireXvfb();
    if (IsSkipped())
        return;

    const proto::desktop::VideoEncoding kZstd = proto::desktop::VIDEO_ENCODING_ZSTD;
    std::vector<std::unique_ptr<Viewer>> viewers;
    viewers.push_back(addViewer(kManage, kZstd));
    viewers.push_back(addViewer(kView, kZstd));
    viewers.push_back(addViewer(kView, kZstd));
    auto pointers = [&]() {
        std::vector<Viewer*> list;
        for (const auto& viewer : viewers)
            list.push_back(viewer.get());
        return list;
    };

    std::shared_ptr<const base::Frame> screen = captureScreen(30);
    ASSERT_TRUE(screen);
    feedAll(pointers(), screen);
    for (Viewer* viewer : pointers())
        ASSERT_TRUE(showsPicture(*viewer, kZstd, *screen, 0));

    // The viewer that encodes for the others leaves: the next one takes over.
    auto leader = std::find_if(viewers.begin(), viewers.end(), [&](const auto& viewer) {
        bool encodes = false;
        on(viewer->session, [&](ClientSessionDesktop* s) { encodes = s->hasVideoEncoder(); });
        return encodes;
    });
    ASSERT_NE(leader, viewers.end());
    viewers.erase(leader);
    ASSERT_TRUE(waitUntil([&]() { return encodersAndGrouped(pointers(), 2).second == 2; }, 30s));

    screen = captureScreen(31);
    ASSERT_TRUE(screen);
    feedAll(pointers(), screen);
    for (Viewer* viewer : pointers())
        ASSERT_TRUE(showsPicture(*viewer, kZstd, *screen, 0));
    EXPECT_EQ(encodersAndGrouped(pointers(), 2), std::make_pair(1, 2));

    // One asks for smaller pictures: it streams on its own, the other goes on as before.
    proto::desktop::Size size;
    size.set_width(320);
    size.set_height(240);
    const int requests = recorder_.get(recorder_.capture_requests);
    viewers[1]->client->sendExtension("preferred_size", size);
    ASSERT_TRUE(waitUntil([&]() { return recorder_.get(recorder_.capture_requests) > requests; }, 20s));

    screen = captureScreen(32);
    ASSERT_TRUE(screen);
    feedAll(pointers(), screen);
    ASSERT_TRUE(showsPicture(*viewers[0], kZstd, *screen, 0));
    ASSERT_TRUE(waitUntil([&]() {
        std::unique_ptr<base::FrameSimple> picture = decodeAll(kZstd, viewers[1]->client->messages());
        return picture && picture->size() == QSize(320, 240);
    }, 30s));
    EXPECT_EQ(encodersAndGrouped(pointers(), 1), std::make_pair(2, 2));
}

TEST_F(DesktopSessionTest, PausedEncodingViewerHandsTheStreamOnAndRejoinsItAfterwards)
{
    requireXvfb();
    if (IsSkipped())
        return;

    const proto::desktop::VideoEncoding kVp8 = proto::desktop::VIDEO_ENCODING_VP8;
    std::unique_ptr<Viewer> manager = addViewer(kManage, kVp8);
    std::unique_ptr<Viewer> viewer = addViewer(kView, kVp8);
    const std::vector<Viewer*> all{ manager.get(), viewer.get() };
    std::shared_ptr<const base::Frame> screen = captureScreen(50);
    ASSERT_TRUE(screen);
    feedAll(all, screen);
    for (Viewer* v : all)
        ASSERT_TRUE(showsPicture(*v, kVp8, *screen, 35.0));

    Viewer* leader = nullptr;
    for (Viewer* v : all)
    {
        on(v->session, [&](ClientSessionDesktop* s) {
            if (s->hasVideoEncoder())
                leader = v;
        });
    }
    ASSERT_TRUE(leader);
    Viewer* other = leader == manager.get() ? viewer.get() : manager.get();

    auto pause = [&](bool enable) {
        proto::desktop::Pause message;
        message.set_enable(enable);
        leader->client->sendExtension("video_pause", message);
        ASSERT_TRUE(waitUntil([&]() {
            bool paused = !enable;
            on(leader->session, [&](ClientSessionDesktop* s) { paused = s->isVideoPaused(); });
            return paused == enable;
        }, 20s));
    };
    pause(true);
    EXPECT_EQ(encodersAndGrouped({ leader }, 0), std::make_pair(0, 1));

    // The other viewer now encodes, from a picture its client's decoder starts again from.
    screen = captureScreen(51);
    ASSERT_TRUE(screen);
    feedAll(all, screen);
    ASSERT_TRUE(showsPicture(*other, kVp8, *screen, 35.0));
    EXPECT_EQ(encodersAndGrouped({ other }, 1), std::make_pair(1, 1));

    // Back from the pause, the first viewer joins the stream with a whole picture. On a busy
    // machine its queue may have grown before the pause: the flow control then gives it smaller
    // pictures, which are a stream of their own, until a whole picture at full size has reached
    // it. It joins with the next picture after that.
    pause(false);
    std::pair<int, int> encoders_and_grouped;
    for (int round = 0; round < 10; ++round)
    {
        screen = captureScreen(52 + round);
        ASSERT_TRUE(screen);
        feedAll(all, screen);
        for (Viewer* v : all)
            ASSERT_TRUE(showsPicture(*v, kVp8, *screen, 35.0));
        encoders_and_grouped = encodersAndGrouped(all, 2);
        if (encoders_and_grouped == std::make_pair(1, 2))
            break;
        // The sharpening passes end with the picture at full size.
        ASSERT_TRUE(waitUntil([&]() {
            bool refining = false;
            for (Viewer* v : all)
                on(v->session, [&](ClientSessionDesktop* s) { refining = refining || s->isRefinementPending(); });
            return !refining;
        }, 30s));
    }
    EXPECT_EQ(encoders_and_grouped, std::make_pair(1, 2));
}

TEST_F(DesktopSessionTest, StalledViewerDropsTheSharedStreamAndCatchesUpWithAWholePicture)
{
    requireXvfb();
    if (IsSkipped())
        return;

    const proto::desktop::VideoEncoding kZstd = proto::desktop::VIDEO_ENCODING_ZSTD;
    std::unique_ptr<Viewer> manager = addViewer(kManage, kZstd);
    std::unique_ptr<Viewer> viewer = addViewer(kView, kZstd);
    std::unique_ptr<Viewer> stalled = addViewer(kView, kZstd);
    const std::vector<Viewer*> all{ manager.get(), viewer.get(), stalled.get() };

    std::shared_ptr<const base::Frame> screen = captureScreen(40);
    ASSERT_TRUE(screen);
    feedAll(all, screen);
    for (Viewer* v : all)
        ASSERT_TRUE(showsPicture(*v, kZstd, *screen, 0));

    // Pictures that do not compress, while one client reads nothing: its queue grows until
    // the flow control drops the stream for it.
    QRandomGenerator random(41);
    auto noise = [&]() {
        std::shared_ptr<base::FrameSimple> frame = base::FrameSimple::create(kScreenSize);
        for (int y = 0; y < kScreenSize.height(); ++y)
        {
            auto* row = reinterpret_cast<quint32*>(frame->frameDataAtPos(0, y));
            random.fillRange(row, kScreenSize.width());
        }
        *frame->updatedRegion() = QRegion(QRect(QPoint(0, 0), kScreenSize));
        return std::shared_ptr<const base::Frame>(frame);
    };
    // Paced by a client that reads: each noise picture has reached it before the next.
    auto feedNoise = [&]() {
        const int before = manager->client->count();
        feedAll(all, noise());
        return manager->client->waitFor(before, hasVideo).has_value();
    };
    auto critical = [&]() {
        bool value = false;
        on(stalled->session, [&](ClientSessionDesktop* s) { value = s->isCriticalOverflow(); });
        return value;
    };
    auto sent = [&]() {
        uint64_t value = 0;
        on(stalled->session, [&](ClientSessionDesktop* s) { value = s->statCounter()->videoPackets(); });
        return value;
    };

    stalled->client->stopReading();
    for (int i = 0; i < 200 && !critical(); ++i)
        ASSERT_TRUE(feedNoise());
    ASSERT_TRUE(critical());

    // While it lags, nothing more is queued for it; the others go on.
    const uint64_t sent_before = sent();
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(feedNoise());
    EXPECT_EQ(sent(), sent_before);

    stalled->client->resumeReading();
    ASSERT_TRUE(waitUntil([&]() { return !critical(); }, 30s));
    screen = captureScreen(42);
    ASSERT_TRUE(screen);
    feedAll(all, screen);
    for (Viewer* v : all)
        ASSERT_TRUE(showsPicture(*v, kZstd, *screen, 0));
}

} // namespace
} // namespace host
