#include "client/desktop/client_desktop.h"

#include "base/codec/video_encoder_zstd.h"
#include "base/crypto/scoped_log_capture.h"
#include "base/desktop/frame_simple.h"
#include "base/desktop/mouse_cursor.h"
#include "base/testing/test_support.h"
#include "client/desktop/desktop_frame.h"
#include "client/session_state.h"
#include "client/testing/client_desktop_peer.h"
#include "client/testing/scripted_peer.h"
#include "proto/peer.pb.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace client {
namespace {

using base::testing::waitUntil;
using Peer = ClientDesktopTestPeer;
using proto::desktop::MouseEvent;

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "Secret123";

// A picture whose pixels depend on their place and |seed|.
std::unique_ptr<base::FrameSimple> makePicture(const QSize& size, uint32_t seed)
{
    std::unique_ptr<base::FrameSimple> frame = base::FrameSimple::create(size);
    for (int y = 0; y < size.height(); ++y)
    {
        uint32_t* row = reinterpret_cast<uint32_t*>(frame->frameDataAtPos(0, y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = 0xFF000000u | ((uint32_t(x) * 7 + seed) & 0xFF) << 16 |
                     ((uint32_t(y) * 3) & 0xFF) << 8 | ((uint32_t(x ^ y) + seed) & 0xFF);
    }
    *frame->updatedRegion() = QRegion(QRect(QPoint(0, 0), size));
    return frame;
}

proto::desktop::HostToClient videoMessage(const proto::desktop::VideoPacket& packet)
{
    proto::desktop::HostToClient message;
    *message.mutable_video_packet() = packet;
    return message;
}

proto::desktop::VideoPacket formatPacket(int64_t width, int64_t height, int64_t screen_width = -1,
                                         int64_t screen_height = -1)
{
    proto::desktop::VideoPacket packet;
    packet.set_encoding(proto::desktop::VIDEO_ENCODING_ZSTD);
    proto::desktop::Rect* rect = packet.mutable_format()->mutable_video_rect();
    rect->set_width(int32_t(width));
    rect->set_height(int32_t(height));
    if (screen_width >= 0)
    {
        packet.mutable_format()->mutable_screen_size()->set_width(int32_t(screen_width));
        packet.mutable_format()->mutable_screen_size()->set_height(int32_t(screen_height));
    }
    packet.set_data("not a zstd stream");
    return packet;
}

proto::desktop::Config configWithFlags(uint32_t flags)
{
    proto::desktop::Config config = defaultDesktopManageConfig();
    config.set_flags(flags);
    return config;
}

// A clipboard that remembers what the session put into it.
class FakeClipboard final : public DesktopClipboard
{
public:
    using DesktopClipboard::DesktopClipboard;

    void start() final { ++starts; }
    void injectClipboardEvent(const proto::desktop::ClipboardEvent& event) final
    {
        injected.push_back(event.data());
    }

    int starts = 0;
    std::vector<std::string> injected;
};

// The desktop session without a network: its hooks are called directly on the test's thread.
class ClientDesktopTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        client_.reset();
        ClientDesktop::setClipboardFactory(nullptr);
    }

    void makeClient(uint32_t session_type = proto::peer::SESSION_TYPE_DESKTOP_MANAGE,
                    const QString& computer_name = "office-pc")
    {
        Config config;
        config.address_or_id = "127.0.0.1";
        config.session_type = session_type;
        config.computer_name = computer_name;

        client_ = std::make_unique<ClientDesktop>();
        client_->setSessionState(std::make_shared<SessionState>(config));

        QObject::connect(client_.get(), &ClientDesktop::sig_frameChanged, client_.get(),
                         [this](const QSize& screen_size, std::shared_ptr<base::Frame> frame) {
                             events_.append(QString("changed:%1x%2")
                                                .arg(screen_size.width())
                                                .arg(screen_size.height()));
                             frame_ = std::move(frame);
                         });
        QObject::connect(client_.get(), &ClientDesktop::sig_drawFrame, client_.get(),
                         [this] { events_.append("draw"); });
        QObject::connect(client_.get(), &ClientDesktop::sig_frameError, client_.get(),
                         [this](proto::desktop::VideoErrorCode code) {
                             events_.append(QString("error:%1").arg(int(code)));
                         });
        QObject::connect(client_.get(), &ClientDesktop::sig_metrics, client_.get(),
                         [this](const ClientDesktop::Metrics& metrics) { metrics_ = metrics; });
    }

    ClientDesktop::Metrics metrics()
    {
        client_->onMetricsRequest();
        return metrics_;
    }

    std::unique_ptr<ClientDesktop> client_;
    QStringList events_;
    std::shared_ptr<base::Frame> frame_;
    ClientDesktop::Metrics metrics_;
};

TEST_F(ClientDesktopTest, FramesWithAFormatAreMadeThenDrawn)
{
    makeClient();
    Peer::startSession(client_.get());

    base::VideoEncoderZstd encoder(base::PixelFormat::ARGB(), 3);
    const QSize size(64, 32);

    proto::desktop::VideoPacket first;
    ASSERT_TRUE(encoder.encode(makePicture(size, 1).get(), &first));
    ASSERT_TRUE(first.has_format());
    Peer::receive(client_.get(), videoMessage(first));
    EXPECT_EQ(events_, QStringList({ "changed:64x32", "draw" }));

    auto* frame = DesktopFrame::cast(frame_.get());
    ASSERT_NE(frame, nullptr);
    const std::shared_ptr<base::Frame> first_frame = frame_;

    // A packet without a format draws into the same frame.
    std::unique_ptr<base::FrameSimple> second_picture = makePicture(size, 77);
    proto::desktop::VideoPacket second;
    ASSERT_TRUE(encoder.encode(second_picture.get(), &second));
    ASSERT_FALSE(second.has_format());
    Peer::receive(client_.get(), videoMessage(second));
    EXPECT_EQ(events_, QStringList({ "changed:64x32", "draw", "draw" }));
    EXPECT_EQ(frame_, first_frame);

    // The picture as painted: RGB32 ignores the alpha byte.
    DesktopFrame::Lock lock(*frame);
    for (int y = 0; y < size.height(); ++y)
    {
        const QRgb* row = reinterpret_cast<const QRgb*>(frame->constImage().constScanLine(y));
        const uint32_t* expected =
            reinterpret_cast<const uint32_t*>(second_picture->frameDataAtPos(0, y));
        for (int x = 0; x < size.width(); ++x)
            ASSERT_EQ(row[x] & 0xFFFFFF, expected[x] & 0xFFFFFF) << x << "," << y;
    }
}

TEST_F(ClientDesktopTest, DecodingWaitsWhileTheWindowReadsTheFrame)
{
    makeClient();
    Peer::startSession(client_.get());

    base::VideoEncoderZstd encoder(base::PixelFormat::ARGB(), 3);
    const QSize size(64, 32);
    proto::desktop::VideoPacket first;
    ASSERT_TRUE(encoder.encode(makePicture(size, 1).get(), &first));
    Peer::receive(client_.get(), videoMessage(first));
    auto* frame = DesktopFrame::cast(frame_.get());
    ASSERT_NE(frame, nullptr);
    proto::desktop::VideoPacket second;
    ASSERT_TRUE(encoder.encode(makePicture(size, 77).get(), &second));

    const auto pixels = [frame] {
        const QImage& image = frame->constImage();
        return QByteArray(reinterpret_cast<const char*>(image.constBits()),
                          static_cast<qsizetype>(image.sizeInBytes()));
    };
    QByteArray before;
    QByteArray while_decoding;
    std::atomic_bool holding{ false };
    std::atomic_bool release{ false };

    // Another thread reads the picture as a paint does; the next packet arrives meanwhile.
    std::thread reader([&] {
        DesktopFrame::Lock lock(*frame);
        before = pixels();
        holding = true;
        for (int i = 0; i < 300 && !release.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while_decoding = pixels();
    });
    ASSERT_TRUE(waitUntil([&] { return holding.load(); }));
    // With the lock held, the decoder does not return until the reader has let go; the reader
    // lets go after a while, also when the decoder wrongly did not wait.
    std::atomic_bool decoded{ false };
    std::thread unblock([&] {
        base::testing::expectNothingWithin([&] { return decoded.load(); }, std::chrono::milliseconds(200));
        release = true;
    });
    Peer::receive(client_.get(), videoMessage(second));
    decoded = true;
    reader.join();
    unblock.join();

    EXPECT_TRUE(while_decoding == before) << "the picture changed while it was being read";
    DesktopFrame::Lock lock(*frame);
    EXPECT_FALSE(pixels() == before) << "the packet was not decoded";
    EXPECT_EQ(events_.count("draw"), 2);
}

TEST_F(ClientDesktopTest, FormatSizesAreChecked)
{
    struct Case
    {
        const char* name;
        proto::desktop::VideoPacket packet;
        const char* changed;  // Null: refused.
    } const cases[] = {
        { "video side too large", formatPacket(16385, 100), nullptr },
        { "a frame of 65534 on each side", formatPacket(65534, 65534), nullptr },
        { "largest side", formatPacket(16384, 1), "changed:16384x1" },
        { "no video size", formatPacket(0, 10), nullptr },
        { "negative width", formatPacket(-5, 10), nullptr },
        { "no screen size gives the video size", formatPacket(800, 600), "changed:800x600" },
        { "screen size", formatPacket(800, 600, 1920, 1080), "changed:1920x1080" },
        { "empty screen size", formatPacket(800, 600, 0, 0), nullptr },
        { "screen side too large", formatPacket(800, 600, 70000, 1080), nullptr },
        { "screen of 65534 on each side", formatPacket(800, 600, 65534, 65534), nullptr },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        makeClient();
        Peer::startSession(client_.get());
        events_.clear();
        frame_.reset();

        Peer::receive(client_.get(), videoMessage(c.packet));
        if (c.changed)
        {
            ASSERT_EQ(events_.size(), 1);  // The data does not decode: no draw.
            EXPECT_EQ(events_.front(), c.changed);
            ASSERT_TRUE(frame_);
            EXPECT_EQ(frame_->size(), QSize(c.packet.format().video_rect().width(),
                                            c.packet.format().video_rect().height()));
        }
        else
        {
            EXPECT_TRUE(events_.isEmpty()) << events_.join(' ').toStdString();
        }
    }
}

TEST_F(ClientDesktopTest, PacketsThatCannotBeDrawn)
{
    makeClient();
    Peer::startSession(client_.get());
    base::ScopedLogCapture log;

    // An error code is reported even with another encoding, and nothing else happens.
    proto::desktop::VideoPacket paused;
    paused.set_encoding(proto::desktop::VIDEO_ENCODING_VP8);
    paused.set_error_code(proto::desktop::VIDEO_ERROR_CODE_PAUSED);
    Peer::receive(client_.get(), videoMessage(paused));
    EXPECT_EQ(events_, QStringList({ "error:1" }));

    // The first packet without a format has no frame to go into.
    proto::desktop::VideoPacket no_format;
    no_format.set_encoding(proto::desktop::VIDEO_ENCODING_ZSTD);
    no_format.set_data("x");
    Peer::receive(client_.get(), videoMessage(no_format));
    EXPECT_TRUE(log.contains("The desktop frame is not initialized"));

    // An encoding without a decoder.
    proto::desktop::VideoPacket unknown = formatPacket(10, 10);
    unknown.set_encoding(proto::desktop::VideoEncoding(64));
    Peer::receive(client_.get(), videoMessage(unknown));
    EXPECT_TRUE(log.contains("Video decoder not initialized"));

    Peer::receiveBytes(client_.get(), QByteArray("\xff\xff\xff", 3));
    EXPECT_TRUE(log.contains("Invalid message from host"));
    EXPECT_EQ(events_, QStringList({ "error:1" }));
    EXPECT_EQ(metrics().video_packet_count, 0);
}

TEST_F(ClientDesktopTest, MouseCoalescing)
{
    struct Event
    {
        int32_t x;
        int32_t y;
        uint32_t mask;
        bool sent;
    };
    struct Case
    {
        const char* name;
        std::vector<Event> events;
    } const cases[] = {
        { "small moves", { { 100, 100, 0, true }, { 101, 99, 0, false }, { 101, 99, 0, false },
                           { 102, 99, 0, true } } },
        { "first event near the start point", { { 1, 1, 0, false }, { 2, 2, 0, true } } },
        { "button changes are sent", { { 50, 50, 0, true }, { 50, 50, MouseEvent::LEFT_BUTTON, true },
                                       { 50, 50, MouseEvent::LEFT_BUTTON, false },
                                       { 50, 50, 0, true } } },
        { "wheel is never dropped",
          { { 10, 10, 0, true }, { 10, 10, MouseEvent::WHEEL_UP, true },
            { 10, 10, MouseEvent::WHEEL_UP, true }, { 10, 10, MouseEvent::WHEEL_DOWN, true },
            { 10, 10, 0, false } } },
        { "extreme coordinates", { { INT32_MIN, INT32_MAX, 0, true },
                                   { INT32_MAX, INT32_MIN, 0, true } } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        makeClient();
        Peer::startSession(client_.get());

        int32_t sent = 0;
        int32_t dropped = 0;
        for (const Event& e : c.events)
        {
            MouseEvent event;
            event.set_x(e.x);
            event.set_y(e.y);
            event.set_mask(e.mask);
            client_->onMouseEvent(event);
            (e.sent ? sent : dropped) += 1;

            const ClientDesktop::Metrics m = metrics();
            EXPECT_EQ(m.send_mouse, sent);
            EXPECT_EQ(m.drop_mouse, dropped);
        }
    }
}

TEST_F(ClientDesktopTest, InputNeedsAManageSessionAndAFreeChannel)
{
    struct Case
    {
        const char* name;
        uint32_t session_type;
        size_t pending;
        bool sent;
    } const cases[] = {
        { "manage", proto::peer::SESSION_TYPE_DESKTOP_MANAGE, 1, true },
        { "manage, two messages pending", proto::peer::SESSION_TYPE_DESKTOP_MANAGE, 2, false },
        { "view", proto::peer::SESSION_TYPE_DESKTOP_VIEW, 0, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        makeClient(c.session_type);
        Peer::startSession(client_.get());
        client_->setDesktopConfig(configWithFlags(proto::desktop::ENABLE_CLIPBOARD));
        Peer::messageWritten(client_.get(), c.pending);

        proto::desktop::KeyEvent key;
        key.set_usb_keycode(0x70004);
        key.set_flags(proto::desktop::KeyEvent::PRESSED);
        client_->onKeyEvent(key);
        proto::desktop::TextEvent text;
        text.set_text("x");
        client_->onTextEvent(text);
        MouseEvent mouse;
        mouse.set_x(300);
        client_->onMouseEvent(mouse);
        Peer::localClipboardChanged(client_.get(), proto::desktop::ClipboardEvent());

        const ClientDesktop::Metrics m = metrics();
        const int32_t expected = c.sent ? 1 : 0;
        EXPECT_EQ(m.send_key, expected);
        EXPECT_EQ(m.send_text, expected);
        EXPECT_EQ(m.send_mouse, expected);
        EXPECT_EQ(m.send_clipboard, expected);
        EXPECT_EQ(m.drop_mouse, 0);  // Dropped input is not coalesced input.
    }
}

TEST_F(ClientDesktopTest, PauseCounters)
{
    makeClient();
    client_->setVideoPause(false);  // Nothing was paused: nothing to resume.
    client_->setAudioPause(false);
    ClientDesktop::Metrics m = metrics();
    EXPECT_EQ(m.video_pause_count + m.video_resume_count + m.audio_pause_count +
                  m.audio_resume_count,
              0);

    client_->setVideoPause(true);
    client_->setVideoPause(false);
    client_->setAudioPause(true);
    m = metrics();
    EXPECT_EQ(m.video_pause_count, 1);
    EXPECT_EQ(m.video_resume_count, 1);
    EXPECT_EQ(m.audio_pause_count, 1);
    EXPECT_EQ(m.audio_resume_count, 0);
}

TEST_F(ClientDesktopTest, MetricsValues)
{
    makeClient();
    Peer::startSession(client_.get());
    base::ScopedLogCapture log;

    ClientDesktop::Metrics m = metrics();
    EXPECT_EQ(m.fps, 0);
    EXPECT_EQ(m.min_video_packet, 0);
    EXPECT_EQ(m.max_video_packet, 0);
    EXPECT_EQ(m.avg_video_packet, 0);
    EXPECT_EQ(m.min_audio_packet, 0);
    EXPECT_EQ(m.cursor_cached, 0);
    // No channel: the traffic is 0 and each accessor says so.
    EXPECT_EQ(m.total_rx, 0);
    EXPECT_EQ(m.speed_tx, 0);
    for (const char* text : { "totalRx called but channel not initialized",
                              "totalTx called but channel not initialized",
                              "speedRx called but channel not initialized",
                              "speedTx called but channel not initialized" })
    {
        EXPECT_TRUE(log.contains(text)) << text;
    }

    // Three packets of different sizes; the statistics follow the serialised sizes.
    base::VideoEncoderZstd encoder(base::PixelFormat::ARGB(), 3);
    std::vector<uint64_t> sizes;
    const QSize picture_sizes[] = { QSize(40, 30), QSize(40, 30), QSize(200, 100) };
    uint32_t seed = 0;
    for (const QSize& size : picture_sizes)
    {
        proto::desktop::VideoPacket packet;
        ASSERT_TRUE(encoder.encode(makePicture(size, seed += 50).get(), &packet));
        if (packet.has_format())
            packet.mutable_format()->set_capturer_type(4);
        sizes.push_back(packet.ByteSizeLong());
        Peer::receive(client_.get(), videoMessage(packet));
    }
    ASSERT_EQ(events_.count("draw"), 3);

    uint64_t avg = 0;
    for (uint64_t size : sizes)
        avg = uint64_t(double(avg) * 0.9 + double(size) * 0.1);

    m = metrics();
    EXPECT_EQ(m.video_packet_count, 3);
    EXPECT_EQ(uint64_t(m.min_video_packet), *std::min_element(sizes.begin(), sizes.end()));
    EXPECT_EQ(uint64_t(m.max_video_packet), *std::max_element(sizes.begin(), sizes.end()));
    EXPECT_EQ(uint64_t(m.avg_video_packet), avg);
    EXPECT_EQ(m.video_capturer, 4);
    EXPECT_GE(m.duration.count(), 0);
}

TEST_F(ClientDesktopTest, CursorShapesAndPositions)
{
    struct Case
    {
        const char* name;
        uint32_t session_type;
        uint32_t flags;
        int32_t shapes;
        int32_t positions;
    } const cases[] = {
        { "manage with both", proto::peer::SESSION_TYPE_DESKTOP_MANAGE,
          proto::desktop::ENABLE_CURSOR_SHAPE | proto::desktop::CURSOR_POSITION, 1, 1 },
        { "manage without them", proto::peer::SESSION_TYPE_DESKTOP_MANAGE, 0, 0, 0 },
        // Positions have no session-type test, shapes have.
        { "view with both", proto::peer::SESSION_TYPE_DESKTOP_VIEW,
          proto::desktop::ENABLE_CURSOR_SHAPE | proto::desktop::CURSOR_POSITION, 0, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        makeClient(c.session_type);
        Peer::startSession(client_.get());
        client_->setDesktopConfig(configWithFlags(c.flags));

        proto::desktop::HostToClient message;
        message.mutable_cursor_shape()->set_width(2);  // Does not decode: no signal either way.
        Peer::receive(client_.get(), message);

        message.Clear();
        message.mutable_cursor_position()->set_x(5);
        Peer::receive(client_.get(), message);

        // Audio and a position together: only the audio packet is read.
        message.mutable_audio_packet()->set_encoding(proto::desktop::AUDIO_ENCODING_RAW);
        Peer::receive(client_.get(), message);

        const ClientDesktop::Metrics m = metrics();
        EXPECT_EQ(m.cursor_shape_count, c.shapes);
        EXPECT_EQ(m.cursor_pos_count, c.positions);
    }
}

TEST_F(ClientDesktopTest, VideoAndCursorInOneMessageAreBothRead)
{
    makeClient();
    Peer::startSession(client_.get());
    client_->setDesktopConfig(configWithFlags(proto::desktop::ENABLE_CURSOR_SHAPE));

    base::VideoEncoderZstd encoder(base::PixelFormat::ARGB(), 3);
    proto::desktop::VideoPacket packet;
    ASSERT_TRUE(encoder.encode(makePicture(QSize(8, 8), 3).get(), &packet));
    proto::desktop::HostToClient message = videoMessage(packet);
    message.mutable_cursor_shape()->set_width(1);
    Peer::receive(client_.get(), message);

    EXPECT_EQ(events_.count("draw"), 1);
    EXPECT_EQ(metrics().cursor_shape_count, 1);
}

TEST_F(ClientDesktopTest, Extensions)
{
    makeClient();
    QStringList seen;
    QObject::connect(client_.get(), &ClientDesktop::sig_screenListChanged, client_.get(),
                     [&](const proto::desktop::ScreenList& list) {
                         seen.append(QString("screens:%1").arg(list.screen_size()));
                     });
    QObject::connect(client_.get(), &ClientDesktop::sig_screenTypeChanged, client_.get(),
                     [&](const proto::desktop::ScreenType& type) {
                         seen.append(QString("type:%1").arg(int(type.type())));
                     });
    QObject::connect(client_.get(), &ClientDesktop::sig_systemInfo, client_.get(),
                     [&](const proto::system_info::SystemInfo&) { seen.append("system_info"); });
    QObject::connect(client_.get(), &ClientDesktop::sig_taskManager, client_.get(),
                     [&](const proto::task_manager::HostToClient&) { seen.append("task_manager"); });

    proto::desktop::ScreenList screens;
    screens.add_screen()->set_title("one");
    screens.add_screen()->set_title("two");
    proto::desktop::ScreenType screen_type;
    screen_type.set_type(proto::desktop::ScreenType::TYPE_LOCK);

    struct Case
    {
        const char* name;
        std::string data;
        const char* expected;  // Null: nothing emitted.
    } const cases[] = {
        { "select_screen", screens.SerializeAsString(), "screens:2" },
        { "select_screen", "\xff\xff\xff", nullptr },
        { "screen_type", screen_type.SerializeAsString(), "type:2" },
        { "screen_type", "\x0a\xff", nullptr },
        { "system_info", std::string(), "system_info" },
        { "task_manager", std::string(), "task_manager" },
        { "task_manager", "\xff\xff", nullptr },
        { "no_such_extension", std::string(), nullptr },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        seen.clear();
        proto::desktop::HostToClient message;
        message.mutable_extension()->set_name(c.name);
        message.mutable_extension()->set_data(c.data);
        Peer::receive(client_.get(), message);
        EXPECT_EQ(seen, c.expected ? QStringList({ c.expected }) : QStringList());
    }
}

TEST_F(ClientDesktopTest, AScreenListIsCutBeforeTheWindowSeesIt)
{
    makeClient();
    std::vector<proto::desktop::ScreenList> seen;
    QObject::connect(client_.get(), &ClientDesktop::sig_screenListChanged, client_.get(),
                     [&](const proto::desktop::ScreenList& list) { seen.push_back(list); });

    // A million screens and a million resolutions in one message.
    proto::desktop::ScreenList screens;
    screens.set_current_screen(3);
    for (int i = 0; i < 1000000; ++i)
    {
        proto::desktop::Screen* screen = screens.add_screen();
        screen->set_id(i);
        proto::desktop::Size* size = screens.add_resolution();
        size->set_width(640 + i);
        size->set_height(480);
    }
    proto::desktop::HostToClient message;
    message.mutable_extension()->set_name("select_screen");
    message.mutable_extension()->set_data(screens.SerializeAsString());
    Peer::receive(client_.get(), message);

    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].screen_size(), ClientDesktop::kMaxScreens);
    ASSERT_EQ(seen[0].resolution_size(), ClientDesktop::kMaxResolutions);
    // The first ones are kept, in order.
    EXPECT_EQ(seen[0].screen(ClientDesktop::kMaxScreens - 1).id(), ClientDesktop::kMaxScreens - 1);
    EXPECT_EQ(seen[0].resolution(0).width(), 640);
    EXPECT_EQ(seen[0].current_screen(), 3);
}

TEST_F(ClientDesktopTest, OneClipboardMonitorAcrossReconnections)
{
    std::vector<FakeClipboard*> made;
    ClientDesktop::setClipboardFactory([&made](QObject* parent) {
        made.push_back(new FakeClipboard(parent));
        return made.back();
    });

    makeClient();
    Peer::startSession(client_.get());
    client_->setDesktopConfig(configWithFlags(proto::desktop::ENABLE_CLIPBOARD));
    Peer::startSession(client_.get());  // A successful reconnection.

    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made.front()->starts, 1);

    // One local change is sent once.
    proto::desktop::ClipboardEvent event;
    event.set_mime_type("text/plain; charset=UTF-8");
    event.set_data("local");
    Q_EMIT made.front()->sig_clipboardEvent(event);
    EXPECT_EQ(metrics().send_clipboard, 1);

    // The host's content goes into the local clipboard.
    proto::desktop::HostToClient message;
    message.mutable_clipboard_event()->set_data("remote");
    Peer::receive(client_.get(), message);
    EXPECT_EQ(made.front()->injected, std::vector<std::string>({ "remote" }));
    EXPECT_EQ(metrics().read_clipboard, 1);
}

// A hostile host floods the clipboard: the local clipboard gets the first content at once and
// then only the latest, once per interval; nothing else is kept.
TEST_F(ClientDesktopTest, ClipboardFloodKeepsOnlyTheLatestContent)
{
    std::vector<FakeClipboard*> made;
    ClientDesktop::setClipboardFactory([&made](QObject* parent) {
        made.push_back(new FakeClipboard(parent));
        return made.back();
    });
    makeClient();
    Peer::startSession(client_.get());
    client_->setDesktopConfig(configWithFlags(proto::desktop::ENABLE_CLIPBOARD));
    ASSERT_EQ(made.size(), 1u);

    base::ScopedLogCapture log;
    constexpr int kFlood = 20000;
    const std::string content(4096, 'c');
    for (int i = 0; i < kFlood; ++i)
    {
        proto::desktop::HostToClient message;
        message.mutable_clipboard_event()->set_mime_type("text/plain; charset=UTF-8");
        message.mutable_clipboard_event()->set_data(content + std::to_string(i));
        Peer::receive(client_.get(), message);
    }
    EXPECT_EQ(metrics().read_clipboard, kFlood);
    // Only the first went in while the flood lasted.
    ASSERT_EQ(made.front()->injected.size(), 1u);
    EXPECT_EQ(made.front()->injected.front(), content + "0");

    // The latest follows after the interval; once an interval passes quietly the flood is
    // over, told in one line, and nothing more went in.
    ASSERT_TRUE(waitUntil([&]() { return made.front()->injected.size() >= 2; }));
    EXPECT_EQ(made.front()->injected.back(), content + std::to_string(kFlood - 1));
    ASSERT_TRUE(waitUntil([&]() { return log.contains("contents were dropped"); }));
    EXPECT_EQ(made.front()->injected.size(), 2u);
    EXPECT_EQ(log.lines().filter("contents were dropped").size(), 1);

    // After the flood a single change goes in at once again.
    proto::desktop::HostToClient message;
    message.mutable_clipboard_event()->set_data("after");
    Peer::receive(client_.get(), message);
    EXPECT_EQ(made.front()->injected.back(), "after");
}

TEST_F(ClientDesktopTest, ViewSessionsIgnoreTheHostsClipboard)
{
    std::vector<FakeClipboard*> made;
    ClientDesktop::setClipboardFactory([&made](QObject* parent) {
        made.push_back(new FakeClipboard(parent));
        return made.back();
    });

    makeClient(proto::peer::SESSION_TYPE_DESKTOP_VIEW);
    Peer::startSession(client_.get());
    client_->setDesktopConfig(configWithFlags(proto::desktop::ENABLE_CLIPBOARD));

    proto::desktop::HostToClient message;
    message.mutable_clipboard_event()->set_data("remote");
    Peer::receive(client_.get(), message);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made.front()->injected.empty());
    EXPECT_EQ(metrics().read_clipboard, 0);
}

// Streams of a file as ffprobe reads them.
QJsonArray probeStreams(const QString& file)
{
    QProcess process;
    process.start("ffprobe", { "-v", "error", "-of", "json", "-show_streams", file });
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QJsonArray();
    return QJsonDocument::fromJson(process.readAllStandardOutput())
        .object()
        .value("streams")
        .toArray();
}

TEST_F(ClientDesktopTest, RecordingIsVp8AndOpusWebm)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + "/records";

    makeClient(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, "office-pc");
    Peer::startSession(client_.get());

    base::VideoEncoderZstd encoder(base::PixelFormat::ARGB(), 3);
    proto::desktop::VideoPacket packet;
    ASSERT_TRUE(encoder.encode(makePicture(QSize(160, 120), 9).get(), &packet));
    Peer::receive(client_.get(), videoMessage(packet));

    // A second start while recording: still one tick every 60 ms.
    client_->setVideoRecording(true, folder);
    client_->setVideoRecording(true, folder);
    EXPECT_EQ(Peer::activeRecordingTimers(client_.get()), 1);

    auto files = [&] { return QDir(folder).entryList({ "*.webm" }, QDir::Files, QDir::Name); };
    ASSERT_TRUE(waitUntil([&] { return !files().isEmpty(); }));

    // Stereo 48 kHz opus from the host is written beside the video; 20 ms frames.
    proto::desktop::HostToClient audio;
    proto::desktop::AudioPacket* audio_packet = audio.mutable_audio_packet();
    audio_packet->set_encoding(proto::desktop::AUDIO_ENCODING_OPUS);
    audio_packet->set_channels(proto::desktop::AudioPacket::CHANNELS_STEREO);
    audio_packet->set_sampling_rate(proto::desktop::AudioPacket::SAMPLING_RATE_48000);
    audio_packet->set_bytes_per_sample(proto::desktop::AudioPacket::BYTES_PER_SAMPLE_2);
    // An opus TOC byte for a 20 ms CELT frame, followed by silence.
    audio_packet->add_data(std::string("\xfc\xff\xfe", 3));
    for (int i = 0; i < 10; ++i)
        Peer::receive(client_.get(), audio);

    // A few more video ticks (one per 60 ms), then stop: the file is finalised.
    waitUntil([] { return false; }, std::chrono::milliseconds(400));
    client_->setVideoRecording(false, folder);
    EXPECT_EQ(Peer::activeRecordingTimers(client_.get()), 0);

    ASSERT_EQ(files().size(), 1);
    EXPECT_TRUE(files().front().startsWith("office-pc-"));
    if (QStandardPaths::findExecutable("ffprobe").isEmpty())
        GTEST_SKIP() << "ffprobe is not installed";

    const QJsonArray streams = probeStreams(folder + "/" + files().front());
    QStringList codecs;
    for (const QJsonValue& stream : streams)
    {
        codecs.append(stream.toObject().value("codec_name").toString());
        if (codecs.back() == "vp8")
        {
            EXPECT_EQ(stream.toObject().value("width").toInt(), 160);
        }
    }
    codecs.sort();
    EXPECT_EQ(codecs, QStringList({ "opus", "vp8" }));
}

TEST_F(ClientDesktopTest, RecordingWithoutAFrameWritesNothing)
{
    QTemporaryDir dir;
    makeClient();
    Peer::startSession(client_.get());
    client_->setVideoRecording(true, dir.path());
    base::testing::expectNothingWithin(
        [&] { return !QDir(dir.path()).entryList({ "*.webm" }, QDir::Files).isEmpty(); },
        std::chrono::milliseconds(300));
    client_->setVideoRecording(false, dir.path());
    EXPECT_TRUE(QDir(dir.path()).entryList({ "*.webm" }, QDir::Files).isEmpty());
}

// The session against a scripted host over the network, for what it sends.
class ClientDesktopSessionTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(host_.start()); }

    void TearDown() override
    {
        thread_.run([this] { delete client_; });
    }

    void connect(uint32_t session_type, const proto::desktop::Config& config)
    {
        Config session;
        session.address_or_id = "127.0.0.1";
        session.port = host_.port();
        session.username = kUser;
        session.password = kPassword;
        session.session_type = session_type;
        auto state = std::make_shared<SessionState>(session);

        thread_.run([&] {
            client_ = new ClientDesktop();
            client_->setSessionState(state);
            client_->setDesktopConfig(config);
            QObject::connect(client_, &ClientDesktop::sig_configRequired, client_,
                             [this] { ++config_required_; });
            QObject::connect(client_, &Client::sig_statusChanged, client_,
                             [this](Client::Status status, const QVariant&) {
                                 if (status == Client::Status::HOST_CONNECTED)
                                     connected_ = true;
                             });
            client_->start();
        });
        ASSERT_TRUE(waitUntil([this] { return connected_.load(); }));
        // The host side has taken the connection too.
        ASSERT_TRUE(waitUntil([this] { return host_.connectionCount() == 1; }));
    }

    // What the host received, parsed.
    std::vector<proto::desktop::ClientToHost> received() const
    {
        std::vector<proto::desktop::ClientToHost> result;
        for (const QByteArray& buffer : host_.messages())
        {
            result.emplace_back();
            EXPECT_TRUE(result.back().ParseFromArray(buffer.constData(), int(buffer.size())));
        }
        return result;
    }

    void sendCapabilities(uint32_t video_encodings)
    {
        proto::desktop::HostToClient message;
        message.mutable_capabilities()->set_video_encodings(video_encodings);
        host_.send(QByteArray::fromStdString(message.SerializeAsString()));
    }

    testing::ScriptedPeer host_{ kUser, kPassword, 0x7F };
    base::testing::WorkerThread thread_;
    ClientDesktop* client_ = nullptr;
    std::atomic<bool> connected_{ false };
    std::atomic<int> config_required_{ 0 };
};

TEST_F(ClientDesktopSessionTest, CapabilitiesSendTheNormalisedConfig)
{
    proto::desktop::Config config = defaultDesktopManageConfig();
    config.set_compress_ratio(23);
    config.set_audio_encoding(proto::desktop::AUDIO_ENCODING_DEFAULT);
    connect(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, config);

    // Nothing goes out before the host's capabilities.
    EXPECT_TRUE(host_.messages().isEmpty());
    sendCapabilities(proto::desktop::VIDEO_ENCODING_VP8 | proto::desktop::VIDEO_ENCODING_ZSTD);
    ASSERT_TRUE(waitUntil([&] { return host_.messages().size() == 1; }));

    const proto::desktop::ClientToHost sent = received().front();
    ASSERT_TRUE(sent.has_config());
    EXPECT_EQ(sent.config().compress_ratio(), 8u);
    EXPECT_EQ(sent.config().audio_encoding(), proto::desktop::AUDIO_ENCODING_OPUS);
    EXPECT_EQ(sent.config().flags(), 271u);
    EXPECT_EQ(config_required_.load(), 0);
}

TEST_F(ClientDesktopSessionTest, UnsupportedEncodingAsksTheWindow)
{
    proto::desktop::Config config = defaultDesktopManageConfig();
    config.set_video_encoding(proto::desktop::VIDEO_ENCODING_VP9);
    connect(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, config);

    sendCapabilities(proto::desktop::VIDEO_ENCODING_VP8);
    ASSERT_TRUE(waitUntil([&] { return config_required_.load() == 1; }));
    // Probe with a message that is always sent: it must be the first the host sees.
    thread_.run([&] { client_->onRemoteUpdate(); });
    ASSERT_TRUE(waitUntil([&] { return host_.messages().size() == 1; }));
    EXPECT_TRUE(received().front().has_extension());
}

TEST_F(ClientDesktopSessionTest, ExtensionNames)
{
    connect(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, defaultDesktopManageConfig());

    thread_.run([&] {
        proto::desktop::Screen screen;
        screen.set_id(7);
        client_->setCurrentScreen(screen);
        client_->setPreferredSize(1280, 720);
        client_->setVideoPause(false);  // Nothing paused yet: not sent.
        client_->setVideoPause(true);
        client_->setAudioPause(true);
        client_->setVideoRecording(false, QString());
        client_->onPowerControl(proto::desktop::PowerControl::ACTION_LOCK);
        client_->onRemoteUpdate();
        client_->onSystemInfoRequest(proto::system_info::SystemInfoRequest());
        client_->onTaskManager(proto::task_manager::ClientToHost());
    });

    const QStringList expected = { "select_screen", "preferred_size", "video_pause",
                                   "audio_pause", "video_recording", "power_control",
                                   "remote_update", "system_info", "task_manager" };
    ASSERT_TRUE(waitUntil([&] { return host_.messages().size() == expected.size(); }));

    QStringList names;
    const std::vector<proto::desktop::ClientToHost> sent = received();
    for (const proto::desktop::ClientToHost& message : sent)
        names.append(QString::fromStdString(message.extension().name()));
    EXPECT_EQ(names, expected);

    proto::desktop::Size size;
    ASSERT_TRUE(size.ParseFromString(sent[1].extension().data()));
    EXPECT_EQ(size.width(), 1280);
    proto::desktop::VideoRecording recording;
    ASSERT_TRUE(recording.ParseFromString(sent[4].extension().data()));
    EXPECT_EQ(recording.action(), proto::desktop::VideoRecording::ACTION_STOPPED);
}

TEST_F(ClientDesktopSessionTest, BackedUpChannelDropsInputButNotRequests)
{
    connect(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, defaultDesktopManageConfig());

    thread_.run([&] {
        Peer::messageWritten(client_, 2);
        proto::desktop::KeyEvent key;
        key.set_usb_keycode(0x70004);
        client_->onKeyEvent(key);
        client_->setPreferredSize(800, 600);
    });
    ASSERT_TRUE(waitUntil([&] { return host_.messages().size() == 1; }));
    EXPECT_EQ(received().front().extension().name(), "preferred_size");
}

TEST_F(ClientDesktopSessionTest, ViewSessionSendsNoPowerControl)
{
    connect(proto::peer::SESSION_TYPE_DESKTOP_VIEW, defaultDesktopViewConfig());
    thread_.run([&] {
        client_->onPowerControl(proto::desktop::PowerControl::ACTION_REBOOT);
        client_->onRemoteUpdate();
    });
    ASSERT_TRUE(waitUntil([&] { return host_.messages().size() == 1; }));
    EXPECT_EQ(received().front().extension().name(), "remote_update");
}

} // namespace
} // namespace client
