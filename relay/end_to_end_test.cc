// The whole road of a relayed connection on 127.0.0.1: a router with its SQLite database, a
// relay linked to it, a host server linked to it under its ID, and a client that asks the router
// for that ID. The router always hands out a relay, so the client reaches the host only through
// the relay; it authenticates with the host there and runs a desktop session over the channel.
//
// Everything but the relay's forwarding thread and the host's client-session threads runs on the
// test's main thread, which runs the asio event dispatcher.

#include "base/codec/codec_test_util.h"
#include "base/codec/video_decoder.h"
#include "base/desktop/frame_simple.h"
#include "base/logging.h"
#include "base/peer/client_authenticator.h"
#include "base/peer/user_list.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/identity.h"
#include "base/testing/file_log.h"
#include "client/router_link.h"
#include "host/client_session.h"
#include "host/desktop/client_session_desktop.h"
#include "host/server/register_client_sessions.h"
#include "host/server/server.h"
#include "host/system_settings.h"
#include "host/testing/host_test_support.h"
#include "proto/desktop.pb.h"
#include "proto/peer.pb.h"
#include "relay/controller.h"
#include "relay/settings.h"
#include "router/server.h"
#include "router/session_manager.h"
#include "router/session_relay.h"
#include "router/testing/router_test_peer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace relay {
namespace {

using router::testing::RouterFixture;
using router::testing::freeLoopbackPort;
using router::testing::waitUntil;
using namespace std::chrono_literals;

constexpr char kHostUser[] = "operator";
constexpr char kHostPassword[] = "Secret123";
constexpr std::chrono::seconds kWait{ 20 };

// Logging to a file from the first test on, for the rest of the program.
void startLoggingOnce()
{
    static base::testing::ScopedFileLog* const log = new base::testing::ScopedFileLog();
    Q_UNUSED(log);
}

// A picture whose pixels depend on their place, as a capturer would hand it over.
std::shared_ptr<const base::Frame> makePicture(const QSize& size)
{
    std::shared_ptr<base::FrameSimple> frame = base::FrameSimple::create(size);
    for (int y = 0; y < size.height(); ++y)
    {
        uint32_t* row = reinterpret_cast<uint32_t*>(frame->frameDataAtPos(0, y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = 0xFF000000u | (uint32_t(x) * 5 & 0xFF) << 16 | (uint32_t(y) * 3 & 0xFF) << 8 |
                     (uint32_t(x ^ y) & 0xFF);
    }
    *frame->updatedRegion() = QRegion(QRect(QPoint(0, 0), size));
    return frame;
}

// The frame that the stand-in for the desktop agent gives each configured session.
std::shared_ptr<const base::Frame>& agentFrame()
{
    static std::shared_ptr<const base::Frame> frame;
    return frame;
}

// The client's end of the relayed host channel, speaking the desktop protocol.
class DesktopChannel
{
public:
    explicit DesktopChannel(base::TcpChannel* channel)
        : channel_(channel)
    {
        QObject::connect(channel_, &base::TcpChannel::sig_messageReceived, channel_,
                         [this](uint8_t, const QByteArray& buffer) {
                             proto::desktop::HostToClient message;
                             if (message.ParseFromArray(buffer.constData(), int(buffer.size())))
                                 messages_.append(message);
                             else
                                 ++garbage_;
                         });
        QObject::connect(channel_, &base::TcpChannel::sig_errorOccurred, channel_,
                         [this](base::TcpChannel::ErrorCode) { closed_ = true; });
        // The channel holds what arrived during the hand-over until it is resumed.
        channel_->resume();
    }

    ~DesktopChannel() { delete channel_.data(); }

    void send(const proto::desktop::ClientToHost& message)
    {
        channel_->send(proto::peer::CHANNEL_ID_SESSION,
                       QByteArray::fromStdString(message.SerializeAsString()));
    }

    // The first message from |from| on that |matches|; none after the time-out or a close.
    template <typename Predicate>
    std::optional<proto::desktop::HostToClient> waitFor(qsizetype from, Predicate matches)
    {
        std::optional<proto::desktop::HostToClient> found;
        waitUntil([&] {
            for (qsizetype i = from; i < messages_.size(); ++i)
            {
                if (matches(messages_[i]))
                {
                    found = messages_[i];
                    return true;
                }
            }
            return closed_;
        }, kWait);
        return found;
    }

    const QList<proto::desktop::HostToClient>& messages() const { return messages_; }
    bool isClosed() const { return closed_; }
    int garbage() const { return garbage_; }

private:
    QPointer<base::TcpChannel> channel_;
    QList<proto::desktop::HostToClient> messages_;
    bool closed_ = false;
    int garbage_ = 0;
};

class RelayEndToEndTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { startLoggingOnce(); }

    void SetUp() override
    {
        ASSERT_TRUE(router_.isValid());
        router_.writeSettings();
        ASSERT_NE(router_.startRouter(), nullptr);
        ASSERT_NO_FATAL_FAILURE(startRelay());
        ASSERT_NO_FATAL_FAILURE(startHost());
    }

    void TearDown() override
    {
        desktop_.reset();
        delete client_controller_.data();
        delete host_;
        host_ = nullptr;
        delete relay_;
        relay_ = nullptr;
        // Channels and sessions go by deferred deletion.
        waitUntil([] { return false; }, 100ms);
        router_.stopRouter();
        host::ClientSession::setCreator(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, {});
        host::ClientSession::setCreator(proto::peer::SESSION_TYPE_DESKTOP_VIEW, {});
        host::SystemSettings::setDefaultFolderForTesting(QString());
        agentFrame().reset();
    }

    // A relay that accepts peers on its own free port and supplies keys to the router.
    void startRelay()
    {
        const QJsonObject settings{
            { "router_address", "127.0.0.1" },
            { "router_port", router_.port() },
            { "router_public_key", QString::fromLatin1(router_.publicKey().toBase64()) },
            { "peer_address", "127.0.0.1" },
            { "peer_port", freeLoopbackPort() },
            { "peer_idle_timeout", 5 },
            { "max_peer_count", 4 },
            { "statistics_enabled", false },
            { "statistics_interval", 5 },
            { "listen_interface", "127.0.0.1" },
        };
        ASSERT_TRUE(QDir().mkpath(Settings::directoryPath()));
        QFile file(Settings::directoryPath() + QStringLiteral("/relay.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(settings).toJson());
        file.close();

        relay_ = new Controller();
        ASSERT_TRUE(relay_->start());
        // The router can offer the relay once its keys and peer address have arrived.
        ASSERT_TRUE(waitUntil([this] { return routerHasRelayKeys(); }, kWait));
    }

    bool routerHasRelayKeys() const
    {
        for (const router::Session* session : router_.server()->sessionManager()->sessions())
        {
            const auto* relay = qobject_cast<const router::SessionRelay*>(session);
            if (relay && relay->peerData())
                return true;
        }
        return false;
    }

    // A host server with one account, linked to the router, with its ID assigned, on a machine
    // whose console session has a logged-on user (the test's own, or nobody under root).
    void startHost()
    {
        const QString session_user = base::sys::isElevated()
            ? QStringLiteral("nobody")
            : base::sys::userNameOf(base::sys::effectiveUserId());
        ASSERT_NE(sessions_.add(session_user, qEnvironmentVariable("DISPLAY", QStringLiteral(":0")), false),
                  base::sys::kInvalidSessionId);

        ASSERT_TRUE(settings_dir_.isValid());
        host::SystemSettings::setDefaultFolderForTesting(settings_dir_.path());
        host::SystemSettings settings;
        settings.setTcpPort(host::testing::freeLocalPort());
        base::UserList users;
        base::User user = base::User::create(kHostUser, kHostPassword);
        user.sessions = proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
        user.flags = base::User::FLAG_ENABLED;
        users.add(user);
        settings.setUserList(users);
        settings.setOneTimePasswordExpire(std::chrono::milliseconds(0));
        settings.setRouterEnabled(true);
        settings.setRouterAddress(QStringLiteral("127.0.0.1"));
        settings.setRouterPort(router_.port());
        settings.setRouterPublicKey(router_.publicKey());
        ASSERT_TRUE(settings.save());

        host_ = new host::Server();
        QObject::connect(host_, &host::Server::sig_credentialsUpdated, host_,
                         [this](base::HostId host_id, const QString&) { host_id_ = host_id; });
        host_->setListenInterfaceForTesting(QStringLiteral("127.0.0.1"));
        host_->setRouterStartDelayForTesting(0ms);
        host_->start();
        ASSERT_TRUE(waitUntil([this] { return host_id_ != 0; }, kWait));
    }

    // Asks the router for |host_id| as the router's client account and authenticates with the
    // host through the offered relay. True once the host channel is authenticated; otherwise
    // |error_| tells why.
    bool connectById(base::HostId host_id, const QString& password)
    {
        client::RouterConfig config;
        config.address = QStringLiteral("127.0.0.1");
        config.port = router_.port();
        config.username = RouterFixture::kClientName;
        config.password = RouterFixture::kPassword;

        client_controller_ = new client::RouterController(config);
        bool connected = false;
        QObject::connect(client_controller_, &client::RouterController::sig_hostConnected,
                         client_controller_, [&connected] { connected = true; });
        QObject::connect(client_controller_, &client::RouterController::sig_errorOccurred,
                         client_controller_,
                         [this](const client::RouterController::Error& error) { error_ = error; });

        auto* authenticator = new base::ClientAuthenticator();
        authenticator->setIdentify(proto::key_exchange::IDENTIFY_SRP);
        authenticator->setUserName(kHostUser);
        authenticator->setPassword(password);
        authenticator->setSessionType(proto::peer::SESSION_TYPE_DESKTOP_MANAGE);
        client_controller_->connectTo(host_id, authenticator, false);

        waitUntil([&] { return connected || error_.has_value(); }, kWait);
        if (!connected)
            return false;
        base::TcpChannel* channel = client_controller_->takeChannel();
        if (!channel)
            return false;
        desktop_ = std::make_unique<DesktopChannel>(channel);
        return true;
    }

    static proto::desktop::ClientToHost zstdConfig()
    {
        proto::desktop::ClientToHost message;
        proto::desktop::Config* config = message.mutable_config();
        config->set_video_encoding(proto::desktop::VIDEO_ENCODING_ZSTD);
        config->set_audio_encoding(proto::desktop::AUDIO_ENCODING_OPUS);
        config->set_compress_ratio(3);
        return message;
    }

    RouterFixture router_;
    base::sys::EmulatedSessions sessions_;
    QTemporaryDir settings_dir_;
    Controller* relay_ = nullptr;
    host::Server* host_ = nullptr;
    base::HostId host_id_ = 0;
    QPointer<client::RouterController> client_controller_;
    std::optional<client::RouterController::Error> error_;
    std::unique_ptr<DesktopChannel> desktop_;
};

bool hasVideo(const proto::desktop::HostToClient& message)
{
    return message.has_video_packet() && !message.video_packet().data().empty();
}

// The registered desktop session opens with its capabilities through the relay and takes the
// client's Config.
TEST_F(RelayEndToEndTest, DesktopSessionByHostIdRunsThroughTheRelay)
{
    host::registerClientSessions();
    host::testing::LogLines log;

    ASSERT_TRUE(connectById(host_id_, kHostPassword));
    EXPECT_TRUE(waitUntil([this] { return relay_->sessionCount() == 1; }, kWait));

    const auto capabilities = desktop_->waitFor(0, [](const proto::desktop::HostToClient& m) {
        return m.has_capabilities();
    });
    ASSERT_TRUE(capabilities);
    EXPECT_EQ(capabilities->capabilities().extensions(),
              host::ClientSessionDesktop::kManageExtensions);
    EXPECT_EQ(capabilities->capabilities().os_type(),
              proto::desktop::Capabilities::OS_TYPE_LINUX);

    desktop_->send(zstdConfig());
    EXPECT_TRUE(waitUntil([&] { return log.contains("Client configuration changed"); }, kWait));
    EXPECT_FALSE(desktop_->isClosed());
    EXPECT_EQ(desktop_->garbage(), 0);
}

// A frame captured on the host after the Config reaches the client through the relay and
// decodes to exactly the captured picture. The capture side is stood in for: each configured
// session is handed one frame, as the desktop agent's capture would hand it.
TEST_F(RelayEndToEndTest, CapturedFrameArrivesThroughTheRelayUnchanged)
{
    agentFrame() = makePicture(QSize(160, 96));
    auto creator = [](base::TcpChannel* channel) -> host::ClientSession* {
        auto* session = new host::ClientSessionDesktop(channel);
        QObject::connect(session, &host::ClientSession::sig_clientSessionConfigured, session,
                         [session] { session->encodeScreen(agentFrame(), nullptr); });
        return session;
    };
    host::ClientSession::setCreator(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, creator);

    ASSERT_TRUE(connectById(host_id_, kHostPassword));
    ASSERT_TRUE(desktop_->waitFor(0, [](const auto& m) { return m.has_capabilities(); }));

    const qsizetype before = desktop_->messages().size();
    desktop_->send(zstdConfig());
    const auto packet = desktop_->waitFor(before, hasVideo);
    ASSERT_TRUE(packet);
    const proto::desktop::VideoPacket& video = packet->video_packet();
    ASSERT_EQ(video.encoding(), proto::desktop::VIDEO_ENCODING_ZSTD);
    ASSERT_TRUE(video.has_format());
    EXPECT_EQ(video.format().screen_size().width(), 160);
    EXPECT_EQ(video.format().screen_size().height(), 96);

    std::unique_ptr<base::FrameSimple> picture = base::FrameSimple::create(
        QSize(video.format().video_rect().width(), video.format().video_rect().height()));
    std::unique_ptr<base::VideoDecoder> decoder =
        base::VideoDecoder::create(proto::desktop::VIDEO_ENCODING_ZSTD);
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(decoder->decode(video, picture.get()));
    EXPECT_TRUE(base::test::sameRgb(*picture, *agentFrame()));
}

// The ways a relayed attempt fails end in one error each and no session on the host.
TEST_F(RelayEndToEndTest, FailedAttemptsAreReportedToTheClient)
{
    host::registerClientSessions();
    using Code = client::RouterController::ErrorCode;
    struct Case
    {
        const char* name;
        bool unknown_id;
        const char* password;
        Code expected;
    } const cases[] = {
        { "no host has the ID", true, kHostPassword, Code::PEER_NOT_FOUND },
        { "the host refuses the password", false, "Wrong123", Code::RELAY_ERROR },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        error_.reset();
        delete client_controller_.data();
        const base::HostId id = c.unknown_id ? host_id_ + 1 : host_id_;
        EXPECT_FALSE(connectById(id, QString::fromLatin1(c.password)));
        ASSERT_TRUE(error_.has_value());
        EXPECT_EQ(error_->type, client::RouterController::ErrorType::ROUTER);
        EXPECT_EQ(error_->code, static_cast<int32_t>(c.expected));
    }
}

} // namespace
} // namespace relay
