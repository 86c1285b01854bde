#include "host/user_session/user_session_manager.h"

#include "base/ipc/ipc_server.h"
#include "base/ipc/ipc_test_support.h"
#include "base/logging.h"
#include "base/net/tcp_test_util.h"
#include "base/peer/user_list.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/identity.h"
#include "base/sys/process_launcher.h"
#include "base/sys/scoped_sys_root.h"
#include "base/testing/file_log.h"
#include "base/testing/test_support.h"
#include "base/win/windows_version.h"
#include "host/chat/client_session_text_chat.h"
#include "host/host_storage.h"
#include "host/server/server.h"
#include "host/system_settings.h"
#include "host/testing/host_test_support.h"
#include "host/user_session/unconfirmed_client_session.h"
#include "host/user_session/user_session.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <vector>

namespace host {
namespace {

using namespace std::chrono_literals;
using base::testing::waitUntil;
using base::testing::LogLines;
using testing::procList;
using testing::procUid;
using testing::TestClient;

constexpr uint32_t kDesktopView = proto::peer::SESSION_TYPE_DESKTOP_VIEW;
constexpr uint32_t kTextChat = proto::peer::SESSION_TYPE_TEXT_CHAT;

// True once |pid| no longer exists: ended and reaped.
bool waitUntilGone(int64_t pid)
{
    return waitUntil([pid]() { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }, 20s);
}

QByteArray serialize(const google::protobuf::MessageLite& message)
{
    return base::protoToBytes(message);
}

proto::text_chat::TextChat chatMessage(const std::string& text)
{
    proto::text_chat::TextChat text_chat;
    text_chat.mutable_chat_message()->set_text(text);
    return text_chat;
}

// The test's end of the user-interface link: the stand-in user interface relays the service's
// link to a channel of this server, one channel per stand-in.
class UiControl
{
public:
    UiControl()
    {
        io_.run([this]() {
            server_ = std::make_unique<base::IpcServer>();
            channel_id_ = base::IpcServer::createUniqueId();
            QObject::connect(server_.get(), &base::IpcServer::sig_newConnection, server_.get(), [this]() {
                while (server_->hasPendingConnections())
                {
                    std::unique_ptr<base::IpcChannel> channel = server_->nextPendingConnection();
                    auto link = std::make_unique<Link>();
                    link->recorder.attach(channel.get());
                    channel->resume();
                    link->pid = channel->peerPid();
                    link->channel = std::move(channel);
                    std::scoped_lock lock(mutex_);
                    links_.push_back(std::move(link));
                }
            });
            started_ = server_->start(channel_id_);
        });
    }

    ~UiControl()
    {
        io_.run([this]() {
            std::scoped_lock lock(mutex_);
            links_.clear();
            server_.reset();
        });
    }

    bool isStarted() const { return started_; }
    const QString& channelId() const { return channel_id_; }

    bool waitForLinks(size_t count)
    {
        return waitUntil([&]() {
            std::scoped_lock lock(mutex_);
            return links_.size() >= count;
        }, 20s);
    }

    int64_t pid(size_t index)
    {
        std::scoped_lock lock(mutex_);
        return links_.at(index)->pid;
    }

    void send(size_t index, const proto::internal::UiToService& message)
    {
        std::scoped_lock lock(mutex_);
        links_.at(index)->channel->send(serialize(message));
    }

    bool waitForDisconnect(size_t index)
    {
        return waitUntil([&]() {
            std::scoped_lock lock(mutex_);
            return links_.at(index)->recorder.disconnects() > 0;
        }, 20s);
    }

    // The first message of link |index| for which |match| holds, waiting for it.
    std::optional<proto::internal::ServiceToUi> waitForMessage(
        size_t index, const std::function<bool(const proto::internal::ServiceToUi&)>& match)
    {
        std::optional<proto::internal::ServiceToUi> found;
        waitUntil([&]() {
            QList<QByteArray> messages;
            {
                std::scoped_lock lock(mutex_);
                messages = links_.at(index)->recorder.messages();
            }
            for (const QByteArray& buffer : messages)
            {
                proto::internal::ServiceToUi message;
                if (message.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())) && match(message))
                {
                    found = message;
                    return true;
                }
            }
            return false;
        }, 20s);
        return found;
    }

private:
    struct Link
    {
        std::unique_ptr<base::IpcChannel> channel;
        base::testing::ChannelRecorder recorder;
        int64_t pid = -1;
    };

    base::testing::IoThread io_;
    std::unique_ptr<base::IpcServer> server_;
    QString channel_id_;
    bool started_ = false;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Link>> links_;
};

// A host server with an emulated machine whose console session belongs to a user (nobody
// when the test runs as root, so the user interface runs as another user, else the test's own
// user) on the test's X display. The user interface is the stand-in program.
class UserSessionManagerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        testing::registerEchoSessions();
        ClientSession::setCreator(proto::peer::SESSION_TYPE_TEXT_CHAT, [](base::TcpChannel* channel) {
            return new ClientSessionTextChat(channel);
        });
        log_ = std::make_unique<base::testing::ScopedFileLog>();
    }

    static void TearDownTestSuite() { log_.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(sys_root_.isValid());
        // The user interface may run as another user: it must reach the sockets and the
        // published channel id below the root.
        ASSERT_TRUE(QFile::setPermissions(sys_root_.path(), QFileDevice::Permissions(0x7755)));
        ASSERT_TRUE(settings_dir_.isValid());
        SystemSettings::setDefaultFolderForTesting(settings_dir_.path());

        user_ = base::sys::isElevated() ? QStringLiteral("nobody")
                                        : base::sys::userNameOf(base::sys::effectiveUserId());
        uint32_t gid = 0;
        ASSERT_TRUE(base::sys::userIdsOf(user_, &uid_, &gid)) << user_.toStdString();
        display_ = qEnvironmentVariable("DISPLAY", QStringLiteral(":0"));
        console_id_ = sessions_.add(user_, display_, false);
        ASSERT_NE(console_id_, base::sys::kInvalidSessionId);

        port_ = testing::freeLocalPort();
        SystemSettings settings;
        settings.setTcpPort(port_);
        base::UserList users;
        base::User alice = base::User::create(QStringLiteral("alice"), QStringLiteral("Secret123"));
        alice.sessions = kDesktopView | kTextChat | proto::peer::SESSION_TYPE_FILE_TRANSFER |
                         proto::peer::SESSION_TYPE_SYSTEM_INFO | proto::peer::SESSION_TYPE_PORT_FORWARDING |
                         proto::peer::SESSION_TYPE_SHELL;
        alice.flags = base::User::FLAG_ENABLED;
        users.add(alice);
        settings.setUserList(users);
        settings.setOneTimePasswordExpire(0ms);
        settings.setConnectConfirmationEnabled(true);
        settings.setAutoConfirmationInterval(0ms);
        ASSERT_TRUE(settings.save());

        ASSERT_TRUE(ui_.isStarted());
        qputenv("KELTO_TEST_UI_CONTROL", ui_.channelId().toUtf8());
        UserSessionManager::setUiProgramForTesting(QStringLiteral(KELTO_TEST_SESSION_PROCESS));
    }

    void TearDown() override
    {
        server_thread_.run([this]() {
            delete server_;
            server_ = nullptr;
        });
        UserSessionManager::setUiProgramForTesting(QString());
        UserSessionManager::setKeepUserInterfacesRunning(false);
        UserSessionManager::setUiRetryIntervalForTesting(0ms);
        UnconfirmedClientSession::setRejectTimeoutForTesting(0ms);
        UserSession::setAttachTimeoutForTesting(0ms);
        SystemSettings::setDefaultFolderForTesting(QString());
        qunsetenv("KELTO_TEST_UI_CONTROL");
    }

    void startServer()
    {
        server_thread_.run([this]() {
            server_ = new Server();
            QObject::connect(server_, &Server::sig_connectConfirmationRequest, server_,
                             [this](const proto::internal::ConnectConfirmationRequest& request) {
                                 std::scoped_lock lock(mutex_);
                                 signalled_requests_.append(request);
                             });
            QObject::connect(server_, &Server::sig_clientConnected, server_,
                             [this](uint32_t id, const QString&, const QString&, proto::peer::SessionType) {
                                 std::scoped_lock lock(mutex_);
                                 connected_ids_.append(id);
                             });
            server_->setListenInterfaceForTesting(QStringLiteral("127.0.0.1"));
            server_->start();
        });
    }

    void sessionEvent(base::SessionStatus status, base::SessionId id)
    {
        server_thread_.run([&]() { server_->setSessionEvent(status, id); });
    }

    // A logon in the console session launches the user interface, which links back.
    void linkUi()
    {
        sessionEvent(base::SessionStatus::SESSION_LOGON, console_id_);
        ASSERT_TRUE(ui_.waitForLinks(1));
        // The linked user session asks for the router state at once.
        ASSERT_TRUE(ui_.waitForMessage(0, [](const auto& m) { return m.has_router_state(); }));
    }

    proto::internal::ConnectConfirmationRequest waitForUiRequest(size_t link, proto::peer::SessionType type)
    {
        std::optional<proto::internal::ServiceToUi> message = ui_.waitForMessage(link, [&](const auto& m) {
            return m.has_connect_confirmation_request() &&
                   m.connect_confirmation_request().session_type() == type &&
                   !answered_.contains(m.connect_confirmation_request().id());
        });
        EXPECT_TRUE(message);
        if (!message)
            return {};
        answered_.append(message->connect_confirmation_request().id());
        return message->connect_confirmation_request();
    }

    void answer(size_t link, uint32_t id, bool accept)
    {
        proto::internal::UiToService message;
        message.mutable_connect_confirmation()->set_id(id);
        message.mutable_connect_confirmation()->set_accept_connection(accept);
        ui_.send(link, message);
    }

    std::optional<proto::internal::ConnectConfirmationRequest> waitForSignalledRequest()
    {
        std::optional<proto::internal::ConnectConfirmationRequest> result;
        waitUntil([&]() {
            std::scoped_lock lock(mutex_);
            if (signalled_requests_.isEmpty())
                return false;
            result = signalled_requests_.takeFirst();
            return true;
        }, 20s);
        return result;
    }

    static inline std::unique_ptr<base::testing::ScopedFileLog> log_;
    base::sys::ScopedSysRoot sys_root_;
    base::sys::EmulatedSessions sessions_;
    QTemporaryDir settings_dir_;
    UiControl ui_;
    base::testing::WorkerThread server_thread_;
    Server* server_ = nullptr;
    QString user_;
    uint32_t uid_ = 0;
    QString display_;
    base::SessionId console_id_ = 0;
    uint16_t port_ = 0;
    std::mutex mutex_;
    QList<proto::internal::ConnectConfirmationRequest> signalled_requests_;
    QList<uint32_t> connected_ids_;
    QList<uint32_t> answered_;
};

TEST_F(UserSessionManagerTest, LaunchesTheUserInterfaceInTheSessionAndChatFlowsBothWays)
{
    startServer();
    linkUi();

    // The user interface runs as the session's user, in the session, on its display.
    const int64_t pid = ui_.pid(0);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(procUid(pid), uid_);
    EXPECT_EQ(procList(pid, "cmdline"),
              (QList<QByteArray>{ QByteArray(KELTO_TEST_SESSION_PROCESS), "--hidden" }));
    const QList<QByteArray> environment = procList(pid, "environ");
    EXPECT_TRUE(environment.contains("DISPLAY=" + display_.toLocal8Bit()));
    EXPECT_TRUE(environment.contains("KELTO_SESSION_ID=" + QByteArray::number(console_id_)));
    EXPECT_TRUE(environment.contains("USER=" + user_.toLocal8Bit()));

    TestClient chat(port_, QStringLiteral("alice"), QStringLiteral("Secret123"), kTextChat);
    ASSERT_TRUE(chat.waitForAuthentication());
    const proto::internal::ConnectConfirmationRequest request =
        waitForUiRequest(0, proto::peer::SESSION_TYPE_TEXT_CHAT);
    EXPECT_EQ(request.user_name(), "alice");
    EXPECT_EQ(request.timeout(), 0u);
    answer(0, request.id(), true);

    ASSERT_TRUE(ui_.waitForMessage(0, [&](const auto& m) {
        return m.has_connect_event() && m.connect_event().id() == request.id();
    }));

    // From the client to the people at the host...
    chat.send(serialize(chatMessage("hi host")));
    EXPECT_TRUE(ui_.waitForMessage(0, [](const auto& m) {
        return m.has_text_chat() && m.text_chat().chat_message().text() == "hi host";
    }));

    // ...and back.
    proto::internal::UiToService reply;
    *reply.mutable_text_chat() = chatMessage("hi client");
    ui_.send(0, reply);
    ASSERT_TRUE(waitUntil([&]() {
        for (const QByteArray& buffer : chat.messages())
        {
            proto::text_chat::TextChat text_chat;
            if (text_chat.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())) &&
                text_chat.chat_message().text() == "hi client")
                return true;
        }
        return false;
    }, 20s));

    // A kill request must name the client by an unsigned number; then it ends the client.
    LogLines log;
    proto::internal::UiToService kill;
    kill.mutable_control()->set_code(proto::internal::ServiceControl::CODE_KILL);
    kill.mutable_control()->set_boolean(true);
    ui_.send(0, kill);
    kill.mutable_control()->set_unsigned_integer(request.id());
    ui_.send(0, kill);
    EXPECT_TRUE(chat.waitForError());
    EXPECT_TRUE(ui_.waitForMessage(0, [&](const auto& m) {
        return m.has_disconnect_event() && m.disconnect_event().id() == request.id();
    }));
    EXPECT_TRUE(log.contains(QStringLiteral("Invalid parameter for CODE_KILL (sid")));
}

// A chat message may reach the host before its session starts (here: while the person at the
// host is still deciding); the person still reads it once the session is accepted.
TEST_F(UserSessionManagerTest, ChatSentBeforeTheSessionStartsReachesTheUserInterface)
{
    startServer();
    linkUi();

    TestClient chat(port_, QStringLiteral("alice"), QStringLiteral("Secret123"), kTextChat);
    ASSERT_TRUE(chat.waitForAuthentication());
    const proto::internal::ConnectConfirmationRequest request =
        waitForUiRequest(0, proto::peer::SESSION_TYPE_TEXT_CHAT);
    chat.send(serialize(chatMessage("early hello")));
    answer(0, request.id(), true);

    EXPECT_TRUE(ui_.waitForMessage(0, [](const auto& m) {
        return m.has_text_chat() && m.text_chat().chat_message().text() == "early hello";
    }));
    for (const QByteArray& buffer : chat.messages())
    {
        proto::text_chat::TextChat text_chat;
        ASSERT_TRUE(text_chat.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())));
        EXPECT_NE(text_chat.chat_status().code(), proto::text_chat::Status::CODE_USER_DISCONNECTED);
    }
}

TEST_F(UserSessionManagerTest, RejectionAndTheTimeOutCloseTheClient)
{
    UnconfirmedClientSession::setRejectTimeoutForTesting(300ms);
    startServer();
    linkUi();

    TestClient rejected(port_, QStringLiteral("alice"), QStringLiteral("Secret123"), kTextChat);
    ASSERT_TRUE(rejected.waitForAuthentication());
    answer(0, waitForUiRequest(0, proto::peer::SESSION_TYPE_TEXT_CHAT).id(), false);
    EXPECT_TRUE(rejected.waitForError());

    LogLines log;
    TestClient unanswered(port_, QStringLiteral("alice"), QStringLiteral("Secret123"), kTextChat);
    ASSERT_TRUE(unanswered.waitForAuthentication());
    const uint32_t id = waitForUiRequest(0, proto::peer::SESSION_TYPE_TEXT_CHAT).id();
    EXPECT_TRUE(unanswered.waitForError());

    // A late answer finds nothing to decide.
    answer(0, id, true);
    EXPECT_TRUE(waitUntil([&]() { return log.contains(QStringLiteral("WARNING: No pending client found with id")); }));
    std::scoped_lock lock(mutex_);
    EXPECT_FALSE(connected_ids_.contains(id));
}

// A shell, a forwarded port or a look at the machine acts as much for the client as a desktop
// does: the person at the host is asked for each of them as well, and one let in is listed with
// its type and ended on request like any other.
TEST_F(UserSessionManagerTest, EverySessionTypeWaitsForTheConfirmationAndIsListedOnceLetIn)
{
    startServer();
    linkUi();
    for (const proto::peer::SessionType type : { proto::peer::SESSION_TYPE_SHELL,
                                                 proto::peer::SESSION_TYPE_PORT_FORWARDING,
                                                 proto::peer::SESSION_TYPE_SYSTEM_INFO })
    {
        SCOPED_TRACE(type);
        TestClient declined(port_, QStringLiteral("alice"), QStringLiteral("Secret123"), type);
        ASSERT_TRUE(declined.waitForAuthentication());
        answer(0, waitForUiRequest(0, type).id(), false);
        EXPECT_TRUE(declined.waitForError());

        TestClient client(port_, QStringLiteral("alice"), QStringLiteral("Secret123"), type);
        ASSERT_TRUE(client.waitForAuthentication());
        const uint32_t id = waitForUiRequest(0, type).id();
        answer(0, id, true);
        ASSERT_TRUE(ui_.waitForMessage(0, [&](const auto& m) {
            return m.has_connect_event() && m.connect_event().id() == id && m.connect_event().session_type() == type;
        }));

        proto::internal::UiToService kill;
        kill.mutable_control()->set_code(proto::internal::ServiceControl::CODE_KILL);
        kill.mutable_control()->set_unsigned_integer(id);
        ui_.send(0, kill);
        EXPECT_TRUE(client.waitForError());
        EXPECT_TRUE(ui_.waitForMessage(0, [&](const auto& m) {
            return m.has_disconnect_event() && m.disconnect_event().id() == id;
        }));
    }
}

TEST_F(UserSessionManagerTest, OnlyAnAdministratorsInterfaceMayChangeTheOneTimeAccount)
{
    if (!base::sys::isElevated())
        GTEST_SKIP() << "the user interface runs as the test's own user, who may be an administrator";
    testing::LogLines log;
    startServer();
    linkUi();

    // The interface of an ordinary user ("nobody") asks for every session type and a new
    // password for the one-time account: both are refused.
    proto::internal::UiToService sessions;
    sessions.mutable_one_time_sessions()->set_sessions(0x7F);
    ui_.send(0, sessions);
    proto::internal::UiToService password;
    password.mutable_credentials_request()->set_type(proto::internal::CredentialsRequest::NEW_PASSWORD);
    ui_.send(0, password);
    EXPECT_TRUE(waitUntil([&]() { return log.count("One-time account change refused") >= 2; }, 20s));
}

TEST_F(UserSessionManagerTest, SessionsWaitingForAConfirmationAreCapped)
{
    testing::LogLines log;
    startServer();

    // Nobody answers: the first few wait, the rest are refused at once.
    std::vector<std::unique_ptr<TestClient>> clients;
    const int count = UserSession::kMaxPendingConfirmationsPerUser + 2;
    for (int i = 0; i < count; ++i)
    {
        clients.push_back(std::make_unique<TestClient>(port_, QStringLiteral("alice"), QStringLiteral("Secret123"),
                                                       kTextChat));
        if (i < UserSession::kMaxPendingConfirmationsPerUser)
        {
            ASSERT_TRUE(clients.back()->waitForAuthentication()) << i;
            continue;
        }
        // The host closes a refused client right after its login, so on a busy machine the
        // client may see the close before its own login reports success: either is fine here,
        // the close must come.
        clients.back()->waitForAuthentication();
        EXPECT_TRUE(clients.back()->waitForError(20s)) << i;
    }
    EXPECT_TRUE(log.contains("too many sessions wait for a confirmation"));
    std::scoped_lock lock(mutex_);
    EXPECT_EQ(signalled_requests_.size(), UserSession::kMaxPendingConfirmationsPerUser);
}

TEST_F(UserSessionManagerTest, WithoutUserInterfaceTheServerAsksAndChatIsAnsweredUntilOneArrives)
{
    startServer();

    TestClient chat(port_, QStringLiteral("alice"), QStringLiteral("Secret123"), kTextChat);
    ASSERT_TRUE(chat.waitForAuthentication());
    const std::optional<proto::internal::ConnectConfirmationRequest> request = waitForSignalledRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->session_type(), proto::peer::SESSION_TYPE_TEXT_CHAT);
    server_thread_.run([&]() { server_->onConnectConfirmation(request->id(), true); });
    ASSERT_TRUE(waitUntil([&]() {
        std::scoped_lock lock(mutex_);
        return connected_ids_.contains(request->id());
    }, 20s));

    // Nobody can read it: the client learns so, from this computer.
    chat.send(serialize(chatMessage("anybody there?")));
    ASSERT_TRUE(chat.waitForMessages(1));
    proto::text_chat::TextChat status;
    ASSERT_TRUE(status.ParseFromArray(chat.messages()[0].constData(), static_cast<int>(chat.messages()[0].size())));
    EXPECT_EQ(status.chat_status().code(), proto::text_chat::Status::CODE_USER_DISCONNECTED);
    EXPECT_EQ(QString::fromStdString(status.chat_status().source()), base::computerName());

    // A user interface that arrives tells the open chat that somebody is there; chat then
    // reaches it.
    linkUi();
    ASSERT_TRUE(chat.waitForMessages(2));
    ASSERT_TRUE(status.ParseFromArray(chat.messages()[1].constData(), static_cast<int>(chat.messages()[1].size())));
    EXPECT_EQ(status.chat_status().code(), proto::text_chat::Status::CODE_USER_CONNECTED);
    chat.send(serialize(chatMessage("now?")));
    EXPECT_TRUE(ui_.waitForMessage(0, [](const auto& m) {
        return m.has_text_chat() && m.text_chat().chat_message().text() == "now?";
    }));
}

TEST_F(UserSessionManagerTest, LockedSessionTakesOnlyDesktopSessions)
{
    ASSERT_TRUE(sessions_.lock(console_id_));
    startServer();

    LogLines log;
    TestClient chat(port_, QStringLiteral("alice"), QStringLiteral("Secret123"), kTextChat);
    ASSERT_TRUE(chat.waitForAuthentication());
    EXPECT_TRUE(chat.waitForError());
    EXPECT_TRUE(log.contains(QStringLiteral("Session rejected: User session is locked (sid=")));

    // A desktop session is still asked about.
    TestClient desktop(port_, QStringLiteral("alice"), QStringLiteral("Secret123"), kDesktopView);
    ASSERT_TRUE(desktop.waitForAuthentication());
    const std::optional<proto::internal::ConnectConfirmationRequest> request = waitForSignalledRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->session_type(), proto::peer::SESSION_TYPE_DESKTOP_VIEW);
    EXPECT_EQ(request->user_name(), "alice");
}

TEST_F(UserSessionManagerTest, OnlyTheUserInterfaceProgramOfTheSessionUserMayLink)
{
    startServer();

    // Another program of the session's user (the same relay, installed elsewhere) is
    // disconnected unanswered.
    const QString other_program = sys_root_.filePath(QStringLiteral("other_ui"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KELTO_TEST_SESSION_PROCESS), other_program));
    base::sys::SessionToken token;
    ASSERT_TRUE(UserSessionManager::createLoggedOnUserToken(console_id_, &token));
    LogLines log;
    QString error;
    std::unique_ptr<base::sys::ChildProcess> other =
        base::sys::startProcess(token, other_program, { QStringLiteral("--hidden") }, false, &error);
    ASSERT_TRUE(other) << error.toStdString();
    ASSERT_TRUE(ui_.waitForLinks(1));
    EXPECT_TRUE(ui_.waitForDisconnect(0));
    EXPECT_TRUE(other->waitForFinished(20s));
    EXPECT_EQ(log.count(QStringLiteral("UI link refused")), 1);

    if (!base::sys::isElevated())
        GTEST_SKIP() << "Running the user interface as a third user needs root; this test runs as uid "
                     << base::sys::effectiveUserId();
    uint32_t daemon_uid = 0;
    uint32_t daemon_gid = 0;
    if (!base::sys::userIdsOf(QStringLiteral("daemon"), &daemon_uid, &daemon_gid))
        GTEST_SKIP() << "This system has no user \"daemon\"";

    // The right program as a user that is neither the session's nor root.
    token.uid = daemon_uid;
    token.gid = daemon_gid;
    token.user = QStringLiteral("daemon");
    std::unique_ptr<base::sys::ChildProcess> intruder = base::sys::startProcess(
        token, QStringLiteral(KELTO_TEST_SESSION_PROCESS), { QStringLiteral("--hidden") }, false, &error);
    ASSERT_TRUE(intruder) << error.toStdString();
    ASSERT_TRUE(ui_.waitForLinks(2));
    EXPECT_TRUE(ui_.waitForDisconnect(1));
    EXPECT_TRUE(intruder->waitForFinished(20s));
    EXPECT_EQ(log.count(QStringLiteral("UI link refused")), 2);
}

TEST_F(UserSessionManagerTest, FailedLaunchDoesNotBlockTheNextOne)
{
    startServer();
    LogLines log;
    UserSessionManager::setUiProgramForTesting(QStringLiteral("/nonexistent/kelto_all_in_one"));
    sessionEvent(base::SessionStatus::SESSION_LOGON, console_id_);
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to start process with user token")));

    UserSessionManager::setUiProgramForTesting(QStringLiteral(KELTO_TEST_SESSION_PROCESS));
    sessionEvent(base::SessionStatus::CONSOLE_CONNECT, console_id_);
    EXPECT_TRUE(ui_.waitForLinks(1));
    EXPECT_FALSE(log.contains(QStringLiteral("Session process launch already pending for session:")));
}

TEST_F(UserSessionManagerTest, NewUserInterfaceLinkReplacesTheEarlierOne)
{
    startServer();
    linkUi();

    // A second user interface of the same session, started the way the service starts one.
    base::sys::SessionToken token;
    ASSERT_TRUE(UserSessionManager::createLoggedOnUserToken(console_id_, &token));
    QString error;
    std::unique_ptr<base::sys::ChildProcess> second = base::sys::startProcess(
        token, QStringLiteral(KELTO_TEST_SESSION_PROCESS), { QStringLiteral("--hidden") }, false, &error);
    ASSERT_TRUE(second) << error.toStdString();
    ASSERT_TRUE(ui_.waitForLinks(2));

    // The earlier link is closed; the new one is served.
    EXPECT_TRUE(ui_.waitForDisconnect(0));
    EXPECT_TRUE(ui_.waitForMessage(1, [](const auto& m) { return m.has_router_state(); }));
}

TEST_F(UserSessionManagerTest, EndingTheSessionStopsItsClientsAndLeavesNoProcess)
{
    UserSession::setAttachTimeoutForTesting(300ms);
    startServer();
    linkUi();
    const int64_t ui_pid = ui_.pid(0);

    TestClient accepted(port_, QStringLiteral("alice"), QStringLiteral("Secret123"), kTextChat);
    ASSERT_TRUE(accepted.waitForAuthentication());
    answer(0, waitForUiRequest(0, proto::peer::SESSION_TYPE_TEXT_CHAT).id(), true);
    ASSERT_TRUE(ui_.waitForMessage(0, [](const auto& m) { return m.has_connect_event(); }));

    TestClient waiting(port_, QStringLiteral("alice"), QStringLiteral("Secret123"), kTextChat);
    ASSERT_TRUE(waiting.waitForAuthentication());
    waitForUiRequest(0, proto::peer::SESSION_TYPE_TEXT_CHAT);

    // Logging off ends the session's processes: the user interface goes, the console's user
    // session waits for another one in vain and finishes.
    LogLines log;
    ASSERT_TRUE(sessions_.logoff(console_id_));
    sessionEvent(base::SessionStatus::SESSION_LOGOFF, console_id_);
    EXPECT_TRUE(accepted.waitForError());
    EXPECT_TRUE(waiting.waitForError());
    EXPECT_TRUE(log.contains(QStringLiteral("Session attach timeout (sid")));
    EXPECT_TRUE(waitUntilGone(ui_pid)) << "the user interface was left running or as a zombie";
}

TEST_F(UserSessionManagerTest, ServiceKeepsAUserInterfaceInEverySessionAndSaysWhyOneCannotStart)
{
    // Two more sessions of the user whose interface cannot run: one on a display that does not
    // run, one on the console's display whose session names an authority file that is gone.
    const QRegularExpressionMatch number = QRegularExpression(QStringLiteral("^:(\\d+)")).match(display_);
    ASSERT_TRUE(number.hasMatch()) << display_.toStdString();
    int missing = 900;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(missing)))
        ++missing;
    const QString missing_display = QStringLiteral(":%1").arg(missing);
    const base::SessionId no_display = sessions_.add(user_, missing_display, true);
    const QString screen_display = QStringLiteral(":%1.0").arg(number.captured(1));
    const base::SessionId no_authority = sessions_.add(user_, screen_display, true);
    ASSERT_NE(no_display, base::sys::kInvalidSessionId);
    ASSERT_NE(no_authority, base::sys::kInvalidSessionId);

    // A process of that session's user on that display tells which authority file it uses.
    base::sys::SessionToken token;
    ASSERT_TRUE(UserSessionManager::createLoggedOnUserToken(console_id_, &token));
    token.environment.erase(std::remove_if(token.environment.begin(), token.environment.end(),
                                           [](const QString& variable) {
                                               return variable.startsWith(QLatin1String("DISPLAY=")) ||
                                                      variable.startsWith(QLatin1String("XAUTHORITY="));
                                           }),
                            token.environment.end());
    const QString gone = settings_dir_.filePath(QStringLiteral("gone.Xauthority"));
    token.environment << QStringLiteral("DISPLAY=") + screen_display << QStringLiteral("XAUTHORITY=") + gone;
    QString error;
    std::unique_ptr<base::sys::ChildProcess> witness =
        base::sys::startProcess(token, QStringLiteral("/bin/sleep"), { QStringLiteral("60") }, false, &error);
    ASSERT_TRUE(witness) << error.toStdString();

    UserSessionManager::setKeepUserInterfacesRunning(true);
    UserSessionManager::setUiRetryIntervalForTesting(200ms);
    LogLines log;
    startServer();

    // No session event: the service starts the console's user interface by itself, as the
    // session's user on its display.
    ASSERT_TRUE(ui_.waitForLinks(1));
    const int64_t pid = ui_.pid(0);
    EXPECT_EQ(procUid(pid), uid_);
    EXPECT_EQ(procList(pid, "cmdline"), (QList<QByteArray>{ QByteArray(KELTO_TEST_SESSION_PROCESS), "--hidden" }));
    const QList<QByteArray> environment = procList(pid, "environ");
    EXPECT_TRUE(environment.contains("DISPLAY=" + display_.toLocal8Bit()));
    EXPECT_TRUE(environment.contains("KELTO_SESSION_ID=" + QByteArray::number(console_id_)));

    // The others say why, and are tried again.
    const QString no_display_text = QStringLiteral("The user interface of session %1").arg(no_display);
    const QString why_display = QStringLiteral("its X display %1 does not run").arg(missing_display);
    const QString why_authority = QStringLiteral("the X authority file %1 of display %2 is missing").arg(gone, screen_display);
    EXPECT_TRUE(waitUntil([&]() { return log.count(why_display) >= 2 && log.count(why_authority) >= 2; }, 20s))
        << "display: " << log.count(why_display) << ", authority: " << log.count(why_authority);
    EXPECT_TRUE(log.contains(no_display_text));

    // A user interface that goes away is started again.
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    EXPECT_TRUE(ui_.waitForDisconnect(0));
    ASSERT_TRUE(ui_.waitForLinks(2));
    EXPECT_NE(ui_.pid(1), pid);
    EXPECT_TRUE(log.contains(QStringLiteral("starting it again")));
    witness->terminate(0ms);
}

// A dead desktop agent is started again after a second, at most five times in any minute.
TEST(UserSessionAgentRestartTest, StartsAreBoundedPerMinute)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    struct Case
    {
        const char* name;
        std::vector<std::chrono::milliseconds> ago;  // Earlier starts, oldest first.
        std::chrono::milliseconds delay;
        int kept;
    } const cases[] = {
        { "first", {}, 1000ms, 0 },
        { "four within the minute", { 50s, 40s, 30s, 20s }, 1000ms, 4 },
        { "five within the minute", { 50s, 40s, 30s, 20s, 10s }, 10000ms, 5 },
        { "the oldest of five is a minute old", { 60s, 40s, 30s, 20s, 10s }, 1000ms, 4 },
        { "the oldest nearly a minute old", { 59900ms, 40s, 30s, 20s, 10s }, 1000ms, 5 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QList<Clock::time_point> restarts;
        for (std::chrono::milliseconds ago : c.ago)
            restarts.append(now - ago);
        EXPECT_EQ(UserSession::agentRestartDelay(&restarts, now).count(), c.delay.count());
        EXPECT_EQ(restarts.size(), c.kept);
    }
}

TEST(UserSessionManagerStartTest, KeepsUserSessionsOfLiveSessionsAndStartsOnce)
{
    base::sys::ScopedSysRoot root;
    QTemporaryDir settings_dir;
    ASSERT_TRUE(root.isValid());
    SystemSettings::setDefaultFolderForTesting(settings_dir.path());

    // Session 0 and sessions that are neither active nor disconnected have no user session;
    // the console has one whatever its state.
    struct Entry
    {
        int id;
        const char* name;
        int state;
    } entries[] = { { 0, "services", 0 }, { 1, "console", 0 }, { 2, "remote#1", 4 }, { 3, "remote#2", 1 } };
    QJsonArray array;
    for (const Entry& entry : entries)
    {
        array.append(QJsonObject{ { "id", entry.id }, { "name", entry.name }, { "state", entry.state },
                                  { "user", "nobody" }, { "display", ":0" }, { "uid", 65534 } });
    }
    ASSERT_TRUE(testing::writeJsonAtomically(base::sys::EmulatedSessions::filePath(),
                                              QJsonObject{ { "sessions", array } }));

    base::testing::WorkerThread thread;
    UserSessionManager* manager = nullptr;
    thread.run([&]() {
        manager = new UserSessionManager();
        ASSERT_TRUE(manager->start());
    });
    const QString channel_id = HostStorage().uiChannelId();
    EXPECT_FALSE(channel_id.isEmpty());

    QList<std::pair<base::SessionId, UserSession::Type>> kept;
    thread.run([&]() {
        for (const UserSession* user_session : manager->userSessions())
        {
            kept.append({ user_session->sessionId(), user_session->type() });
            EXPECT_FALSE(user_session->hasUiLink());
            EXPECT_EQ(user_session->state(), UserSession::State::STARTED);
        }
        EXPECT_FALSE(manager->start());
    });
    EXPECT_EQ(kept, (QList<std::pair<base::SessionId, UserSession::Type>>{ { 1, UserSession::Type::CONSOLE },
                                                                           { 2, UserSession::Type::RDP } }));
    EXPECT_EQ(HostStorage().uiChannelId(), channel_id);

    // A remote session that disconnects finishes and goes (its removal is queued, so it has
    // run before the next call queued on that thread).
    thread.run([&]() { manager->onUserSessionEvent(base::SessionStatus::REMOTE_DISCONNECT, 2); });
    qsizetype remaining = 0;
    thread.run([&]() { remaining = manager->userSessions().size(); });
    EXPECT_EQ(remaining, 1);

    thread.run([&]() { delete manager; });
    SystemSettings::setDefaultFolderForTesting(QString());
}

} // namespace
} // namespace host
