// Both user-session agents against a real host server on 127.0.0.1: the pipe agent as the
// user interface of the emulated console session (this test process is that user interface),
// and the in-process twin beside a server of its own.

#include "host/server/local_user_session_agent.h"
#include "host/user_session/user_session_agent.h"

#include "base/ipc/ipc_test_support.h"
#include "base/logging.h"
#include "base/net/tcp_test_util.h"
#include "base/peer/user_list.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/identity.h"
#include "base/sys/scoped_sys_root.h"
#include "base/testing/file_log.h"
#include "host/chat/client_session_text_chat.h"
#include "host/server/server.h"
#include "host/system_settings.h"
#include "host/testing/host_test_support.h"
#include "host/testing/user_session_agent_recorder.h"
#include "host/user_session/user_session_manager.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace host {
namespace {

using namespace std::chrono_literals;
using base::testing::waitUntil;
using testing::AgentRecorder;
using testing::LogLines;
using testing::TestClient;

constexpr uint32_t kTextChat = proto::peer::SESSION_TYPE_TEXT_CHAT;
constexpr uint32_t kDesktopManage = proto::peer::SESSION_TYPE_DESKTOP_MANAGE;

proto::text_chat::TextChat chatMessage(const std::string& text)
{
    proto::text_chat::TextChat text_chat;
    text_chat.mutable_chat_message()->set_text(text);
    return text_chat;
}

bool clientReceivedChat(const TestClient& client, const std::string& text)
{
    for (const QByteArray& buffer : client.messages())
    {
        proto::text_chat::TextChat text_chat;
        if (text_chat.ParseFromArray(buffer.constData(), static_cast<int>(buffer.size())) &&
            text_chat.chat_message().text() == text)
        {
            return true;
        }
    }
    return false;
}

// A host server on its own thread over an emulated machine whose console session (id 1)
// belongs to a user; with a text-chat and desktop account "alice" and confirmation of every
// connection.
class AgentHostTest : public ::testing::Test
{
protected:
    static void TearDownTestSuite() { file_log_.reset(); }

    static void SetUpTestSuite()
    {
        file_log_ = std::make_unique<base::testing::ScopedFileLog>();
        testing::registerEchoSessions();
        ClientSession::setCreator(proto::peer::SESSION_TYPE_TEXT_CHAT, [](base::TcpChannel* channel) {
            return new ClientSessionTextChat(channel);
        });
    }

    void SetUp() override
    {
        ASSERT_TRUE(sys_root_.isValid());
        ASSERT_TRUE(settings_dir_.isValid());
        SystemSettings::setDefaultFolderForTesting(settings_dir_.path());

        const QString user = base::sys::isElevated() ? QStringLiteral("nobody")
                                                     : base::sys::userNameOf(base::sys::effectiveUserId());
        ASSERT_EQ(sessions_.add(user, qEnvironmentVariable("DISPLAY", QStringLiteral(":0")), false), 1u)
            << "the test program runs in session 1";

        port_ = testing::freeLocalPort();
        SystemSettings settings;
        settings.setTcpPort(port_);
        base::UserList users;
        base::User alice = base::User::create(QStringLiteral("alice"), QStringLiteral("Secret123"));
        alice.sessions = kTextChat | kDesktopManage;
        alice.flags = base::User::FLAG_ENABLED;
        users.add(alice);
        settings.setUserList(users);
        settings.setOneTimePasswordExpire(0ms);
        settings.setConnectConfirmationEnabled(true);
        settings.setAutoConfirmationInterval(0ms);
        ASSERT_TRUE(settings.save());

        // The service accepts only its user-interface program on the link: here, this program.
        UserSessionManager::setUiProgramForTesting(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    }

    void TearDown() override
    {
        stopServer();
        UserSessionManager::setUiProgramForTesting(QString());
        SystemSettings::setDefaultFolderForTesting(QString());
    }

    void startServer()
    {
        server_thread_.run([this]() {
            server_ = new Server();
            server_->setListenInterfaceForTesting(QStringLiteral("127.0.0.1"));
            server_->start();
        });
    }

    void stopServer()
    {
        server_thread_.run([this]() {
            delete server_;
            server_ = nullptr;
        });
    }

    // Runs |call| on the server's thread and waits for it.
    void onServer(const std::function<void(Server*)>& call)
    {
        server_thread_.run([&]() { call(server_); });
    }

    static inline std::unique_ptr<base::testing::ScopedFileLog> file_log_;
    base::sys::ScopedSysRoot sys_root_;
    base::sys::EmulatedSessions sessions_;
    QTemporaryDir settings_dir_;
    base::testing::WorkerThread server_thread_;
    Server* server_ = nullptr;
    uint16_t port_ = 0;
};


// The pipe agent on an I/O thread of its own, reached through queued invocations only.
class UserSessionAgentHostTest : public AgentHostTest
{
protected:
    void SetUp() override
    {
        AgentHostTest::SetUp();
        if (HasFatalFailure())
            return;
        io_.run([this]() {
            agent_ = new UserSessionAgent();
            recorder_.attach(agent_);
        });
    }

    void TearDown() override
    {
        io_.run([this]() { delete agent_; });
        AgentHostTest::TearDown();
    }

    void invoke(std::function<void(UserSessionAgent*)> call)
    {
        QMetaObject::invokeMethod(agent_, [this, call]() { call(agent_); }, Qt::QueuedConnection);
    }

    // Links to the service; it answers with its router state at once.
    void link(qsizetype router_states)
    {
        invoke([](UserSessionAgent* agent) { agent->onConnectToService(); });
        ASSERT_TRUE(waitUntil([&]() { return recorder_.routerStates().size() >= router_states; }, 20s));
    }

    base::testing::IoThread io_;
    UserSessionAgent* agent_ = nullptr;
    AgentRecorder recorder_;
};

TEST_F(UserSessionAgentHostTest, ConfirmationChatAndControlsReachTheHost)
{
    startServer();
    link(1);
    EXPECT_EQ(recorder_.trace().value(0), QStringLiteral("status 0"));
    EXPECT_EQ(recorder_.routerStates().value(0).state(), proto::internal::RouterState::DISABLED);

    // A connection waits for the person at the host; the answer travels back.
    TestClient chat(port_, QStringLiteral("alice"), QStringLiteral("Secret123"), kTextChat);
    ASSERT_TRUE(chat.waitForAuthentication());
    ASSERT_TRUE(waitUntil([&]() { return !recorder_.requests().isEmpty(); }, 20s));
    const proto::internal::ConnectConfirmationRequest request = recorder_.requests().value(0);
    EXPECT_EQ(request.user_name(), "alice");
    EXPECT_EQ(request.session_type(), proto::peer::SESSION_TYPE_TEXT_CHAT);
    invoke([id = request.id()](UserSessionAgent* agent) { agent->onConnectConfirmation(id, true); });
    ASSERT_TRUE(recorder_.waitForLine(QStringLiteral("clients %1").arg(request.id())));
    const UserSessionAgent::Client client = recorder_.clientLists().last().value(0);
    EXPECT_EQ(client.session_type, proto::peer::SESSION_TYPE_TEXT_CHAT);
    EXPECT_EQ(client.id, request.id());

    // Chat both ways.
    chat.send(base::protoToBytes(chatMessage("hi host")));
    EXPECT_TRUE(recorder_.waitForLine(QStringLiteral("chat hi host")));
    invoke([](UserSessionAgent* agent) { agent->onTextChat(chatMessage("hi client")); });
    EXPECT_TRUE(waitUntil([&]() { return clientReceivedChat(chat, "hi client"); }, 20s));

    // Locks and pause reach the user session.
    LogLines log;
    invoke([](UserSessionAgent* agent) { agent->onMouseLock(true); });
    invoke([](UserSessionAgent* agent) { agent->onKeyboardLock(true); });
    invoke([](UserSessionAgent* agent) { agent->onPause(true); });
    EXPECT_TRUE(waitUntil([&]() {
        return log.contains(QStringLiteral("lock_mouse true")) && log.contains(QStringLiteral("lock_keyboard true")) &&
               log.contains(QStringLiteral("paused true"));
    }, 20s));

    // Killing the client ends it, and the list follows.
    invoke([id = request.id()](UserSessionAgent* agent) { agent->onKillClient(id); });
    EXPECT_TRUE(chat.waitForError());
    EXPECT_TRUE(waitUntil([&]() {
        return recorder_.clientLists().size() >= 2 && recorder_.clientLists().last().isEmpty();
    }, 20s));
}

TEST_F(UserSessionAgentHostTest, RejectionClosesTheClient)
{
    startServer();
    link(1);

    TestClient chat(port_, QStringLiteral("alice"), QStringLiteral("Secret123"), kTextChat);
    ASSERT_TRUE(chat.waitForAuthentication());
    ASSERT_TRUE(waitUntil([&]() { return !recorder_.requests().isEmpty(); }, 20s));
    invoke([id = recorder_.requests().value(0).id()](UserSessionAgent* agent) {
        agent->onConnectConfirmation(id, false);
    });
    EXPECT_TRUE(chat.waitForError());
    EXPECT_TRUE(recorder_.clientLists().isEmpty());
}

TEST_F(UserSessionAgentHostTest, CredentialsAndRouterStateArriveAndTheLinkComesBackAfterTheServiceRestarts)
{
    startServer();
    link(1);

    // What the router link would report.
    proto::internal::RouterState router;
    router.set_host_name("router.example");
    router.set_host_port(8060);
    router.set_state(proto::internal::RouterState::CONNECTED);
    onServer([&](Server* server) { server->onRouterStateChanged(router); });
    ASSERT_TRUE(recorder_.waitForLine(QStringLiteral("router 3")));
    EXPECT_EQ(recorder_.routerStates().last().host_name(), "router.example");
    EXPECT_EQ(recorder_.routerStates().last().host_port(), 8060u);

    onServer([](Server* server) {
        server->findChild<UserSessionManager*>()->onCredentialsChanged(1234567, QStringLiteral("pass-2"));
    });
    ASSERT_TRUE(recorder_.waitForLine(QStringLiteral("credentials 1234567")));
    EXPECT_EQ(recorder_.credentials().last().password(), "pass-2");

    // The service goes: the windows hear of an empty list first, then of the lost link.
    const qsizetype before = recorder_.trace().size();
    stopServer();
    ASSERT_TRUE(recorder_.waitForLine(QStringLiteral("status 1")));
    EXPECT_EQ(recorder_.trace().mid(before), (QStringList{ QStringLiteral("clients"), QStringLiteral("status 1") }));

    // Its owner asks again once the service is back (on a new channel id).
    startServer();
    link(3);
    EXPECT_EQ(recorder_.statuses().last(), UserSessionAgent::CONNECTED_TO_SERVICE);

    TestClient chat(port_, QStringLiteral("alice"), QStringLiteral("Secret123"), kTextChat);
    ASSERT_TRUE(chat.waitForAuthentication());
    EXPECT_TRUE(waitUntil([&]() { return !recorder_.requests().isEmpty(); }, 20s));
}

// The in-process twin and its server share the server's thread, as the main window's
// in-process host mode has them share the GUI thread.
class LocalUserSessionAgentTest : public AgentHostTest
{
protected:
    void SetUp() override
    {
        AgentHostTest::SetUp();
        if (HasFatalFailure())
            return;
        startServer();
        onServer([this](Server* server) {
            agent_ = new LocalUserSessionAgent(server);
            recorder_.attach(agent_);
        });
    }

    void TearDown() override
    {
        onServer([this](Server*) { delete agent_; });
        AgentHostTest::TearDown();
    }

    void onAgent(const std::function<void(LocalUserSessionAgent*)>& call)
    {
        server_thread_.run([&]() { call(agent_); });
    }

    // Accepts the first confirmation request the window got; the id of the client session once
    // the window lists it, 0 when either does not come.
    uint32_t acceptFirstRequest()
    {
        if (!waitUntil([&]() { return !recorder_.requests().isEmpty(); }, 20s))
            return 0;
        const uint32_t id = recorder_.requests().value(0).id();
        onAgent([id](LocalUserSessionAgent* agent) { agent->onConnectConfirmation(id, true); });
        return recorder_.waitForLine(QStringLiteral("clients %1").arg(id)) ? id : 0;
    }

    LocalUserSessionAgent* agent_ = nullptr;
    AgentRecorder recorder_;
};

TEST_F(LocalUserSessionAgentTest, ServesTheSameSignalsAndSlotsFromTheServerInTheProcess)
{
    onAgent([](LocalUserSessionAgent* agent) {
        agent->onConnectToService();
        agent->sendCredentials(987, QStringLiteral("local-pass"));
    });
    EXPECT_EQ(recorder_.trace(), (QStringList{ QStringLiteral("status 0"), QStringLiteral("credentials 987") }));
    EXPECT_EQ(recorder_.credentials().value(0).password(), "local-pass");

    // Without a user interface linked to the service, the server asks its own owner.
    TestClient chat(port_, QStringLiteral("alice"), QStringLiteral("Secret123"), kTextChat);
    ASSERT_TRUE(chat.waitForAuthentication());
    const uint32_t id = acceptFirstRequest();
    ASSERT_NE(id, 0u);
    EXPECT_EQ(recorder_.clientLists().last().value(0).session_type, proto::peer::SESSION_TYPE_TEXT_CHAT);

    // Chat the server reports reaches the window.
    onServer([id](Server* server) { Q_EMIT server->sig_textChatMessage(id, chatMessage("hi local host")); });
    EXPECT_TRUE(recorder_.waitForLine(QStringLiteral("chat hi local host")));
    onAgent([](LocalUserSessionAgent* agent) { agent->onTextChat(chatMessage("hi from here")); });
    EXPECT_TRUE(waitUntil([&]() { return clientReceivedChat(chat, "hi from here"); }, 20s));

    proto::internal::RouterState router;
    router.set_state(proto::internal::RouterState::CONNECTING);
    onServer([&](Server* server) { server->onRouterStateChanged(router); });
    EXPECT_TRUE(recorder_.waitForLine(QStringLiteral("router 2")));

    // A kill empties the list at once; the server's later disconnect finds nothing and the
    // unchanged list is emitted again.
    const qsizetype before = recorder_.trace().size();
    onAgent([id](LocalUserSessionAgent* agent) { agent->onKillClient(id); });
    EXPECT_EQ(recorder_.trace().value(before), QStringLiteral("clients"));
    EXPECT_TRUE(chat.waitForError());
    ASSERT_TRUE(recorder_.waitForLines(before + 2));
    EXPECT_EQ(recorder_.trace().mid(before), (QStringList{ QStringLiteral("clients"), QStringLiteral("clients") }));
}

// The window in the process shows the holds the server applies, as one linked to the service
// does: each request as it took effect, and the release when the last desktop client has gone.
TEST_F(LocalUserSessionAgentTest, HoldsInForceReachTheWindow)
{
    std::mutex mutex;
    QList<proto::internal::DesktopHolds> holds;
    onAgent([&](LocalUserSessionAgent* agent) {
        QObject::connect(agent, &LocalUserSessionAgent::sig_holdsChanged, agent,
                         [&](const proto::internal::DesktopHolds& in_force) {
            std::scoped_lock lock(mutex);
            holds.append(in_force);
        }, Qt::DirectConnection);
        agent->onConnectToService();
    });
    auto holdsSeen = [&]() {
        std::scoped_lock lock(mutex);
        return holds;
    };
    auto text = [](const proto::internal::DesktopHolds& in_force) {
        return QStringLiteral("paused %1 mouse %2 keyboard %3")
            .arg(in_force.paused()).arg(in_force.mouse_lock()).arg(in_force.keyboard_lock());
    };

    TestClient desktop(port_, QStringLiteral("alice"), QStringLiteral("Secret123"), kDesktopManage);
    ASSERT_TRUE(desktop.waitForAuthentication());
    const uint32_t id = acceptFirstRequest();
    ASSERT_NE(id, 0u);

    const struct
    {
        std::function<void(LocalUserSessionAgent*)> request;
        QString in_force;
    } steps[] = {
        { [](LocalUserSessionAgent* agent) { agent->onKeyboardLock(true); }, QStringLiteral("paused 0 mouse 0 keyboard 1") },
        { [](LocalUserSessionAgent* agent) { agent->onMouseLock(true); }, QStringLiteral("paused 0 mouse 1 keyboard 1") },
        { [](LocalUserSessionAgent* agent) { agent->onPause(true); }, QStringLiteral("paused 1 mouse 1 keyboard 1") },
        { [](LocalUserSessionAgent* agent) { agent->onMouseLock(false); }, QStringLiteral("paused 1 mouse 0 keyboard 1") },
    };
    for (const auto& step : steps)
    {
        const qsizetype before = holdsSeen().size();
        onAgent([&](LocalUserSessionAgent* agent) { step.request(agent); });
        ASSERT_TRUE(waitUntil([&]() { return holdsSeen().size() > before; }, 20s)) << step.in_force.toStdString();
        EXPECT_EQ(text(holdsSeen().last()), step.in_force);
    }

    // The last desktop client leaving lifts them all, and the window learns it.
    const qsizetype before = holdsSeen().size();
    onAgent([id](LocalUserSessionAgent* agent) { agent->onKillClient(id); });
    ASSERT_TRUE(desktop.waitForError());
    ASSERT_TRUE(waitUntil([&]() { return holdsSeen().size() > before; }, 20s));
    EXPECT_EQ(text(holdsSeen().last()), QStringLiteral("paused 0 mouse 0 keyboard 0"));
}

TEST_F(LocalUserSessionAgentTest, WithoutServerItLogsAndServesNothing)
{
    LogLines log;
    LocalUserSessionAgent agent(nullptr);
    AgentRecorder recorder;
    recorder.attach(&agent);
    agent.onConnectToService();
    agent.onKillClient(3);
    agent.onConnectConfirmation(3, true);
    agent.onPause(true);
    agent.onServerClientDisconnected(3);
    EXPECT_EQ(recorder.trace(), (QStringList{ QStringLiteral("status 0"), QStringLiteral("clients") }));
    EXPECT_TRUE(log.contains(QStringLiteral("Server is null!")));
    EXPECT_TRUE(log.contains(QStringLiteral("Server is null, cannot get credentials")));
}

} // namespace
} // namespace host
