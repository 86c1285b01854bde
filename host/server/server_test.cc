#include "host/server/server.h"

#include "base/logging.h"
#include "base/net/tcp_test_util.h"
#include "base/peer/user_list.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/scoped_sys_root.h"
#include "base/testing/file_log.h"
#include "base/testing/test_support.h"
#include "host/system_settings.h"
#include "host/testing/host_test_support.h"
#include "proto/text_chat.pb.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

namespace host {
namespace {

using base::TcpChannel;
using base::testing::WorkerThread;
using base::testing::waitUntil;
using testing::ConnectResult;
using testing::TestClient;
using testing::connectToHost;

constexpr uint32_t kDesktopManage = proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
constexpr uint32_t kDesktopView = proto::peer::SESSION_TYPE_DESKTOP_VIEW;
constexpr uint32_t kFileTransfer = proto::peer::SESSION_TYPE_FILE_TRANSFER;
constexpr uint32_t kTextChat = proto::peer::SESSION_TYPE_TEXT_CHAT;
constexpr uint32_t kShell = proto::peer::SESSION_TYPE_SHELL;

base::User makeUser(const QString& name, const QString& password, uint32_t sessions)
{
    base::User user = base::User::create(name, password);
    user.sessions = sessions;
    user.flags = base::User::FLAG_ENABLED;
    return user;
}

// A host server on a worker thread with its settings file and data folder in temporary
// folders, listening on 127.0.0.1.
class ServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        testing::registerEchoSessions();
        // The reload and password lines are INFO lines; the tests wait for some of them.
        file_log_ = std::make_unique<base::testing::ScopedFileLog>();
    }

    static void TearDownTestSuite()
    {
        file_log_.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE(sys_root_.isValid());
        // Client sessions are served by the user session of the console: the machine has one.
        ASSERT_NE(base::sys::EmulatedSessions().add(QStringLiteral("alice"), QStringLiteral(":0"), false),
                  base::sys::kInvalidSessionId);
        ASSERT_TRUE(settings_dir_.isValid());
        SystemSettings::setDefaultFolderForTesting(settings_dir_.path());

        port_ = testing::freeLocalPort();
        SystemSettings settings;
        settings.setTcpPort(port_);
        base::UserList users;
        users.add(makeUser("alice", "Secret123", kDesktopView | kFileTransfer | kTextChat));
        users.add(makeUser("bob", "Secret456", kDesktopManage));
        settings.setUserList(users);
        settings.setOneTimePasswordExpire(std::chrono::milliseconds(0));
        customize(settings);
        ASSERT_TRUE(settings.save());
    }

    void TearDown() override
    {
        stopServer();
        SystemSettings::setDefaultFolderForTesting(QString());
    }

    virtual void customize(SystemSettings& /* settings */) {}

    void startServer()
    {
        server_thread_.run([this]() {
            server_ = new Server();
            QObject::connect(server_, &Server::sig_clientConnected, server_,
                             [this](uint32_t id, const QString&, const QString&, proto::peer::SessionType type) {
                                 if (type == proto::peer::SESSION_TYPE_TEXT_CHAT)
                                     text_chat_client_id_ = id;
                                 ++connected_;
                             });
            QObject::connect(server_, &Server::sig_clientDisconnected, server_,
                             [this](uint32_t) { ++disconnected_; });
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

    uint16_t listeningPort()
    {
        uint16_t port = 0;
        server_thread_.run([&]() { port = server_->listeningPort(); });
        return port;
    }

    QString oneTimePassword()
    {
        QString password;
        server_thread_.run([&]() { password = server_->oneTimePassword(); });
        return password;
    }

    // Changes the settings file the way other processes do: load, change, atomic save.
    void changeSettings(const std::function<void(SystemSettings&)>& change)
    {
        SystemSettings settings;
        change(settings);
        ASSERT_TRUE(settings.save());
    }

    static inline std::unique_ptr<base::testing::ScopedFileLog> file_log_;
    base::sys::ScopedSysRoot sys_root_;
    QTemporaryDir settings_dir_;
    WorkerThread server_thread_;
    Server* server_ = nullptr;
    uint16_t port_ = 0;
    std::atomic<int> connected_{ 0 };
    std::atomic<int> disconnected_{ 0 };
    std::atomic<uint32_t> text_chat_client_id_{ 0 };
};


TEST_F(ServerTest, AccountsAndTheOneTimeUserGetTheirSessionTypesOnly)
{
    startServer();
    ASSERT_EQ(listeningPort(), port_);
    const QString one_time = oneTimePassword();
    // Eight characters of the whole sets are as strong as nine without the look-alikes.
    ASSERT_EQ(one_time.size(), 9);

    struct Case
    {
        const char* user;
        QString password;
        uint32_t session_type;
        bool served;
        TcpChannel::ErrorCode error;
    } const cases[] = {
        { "alice", "Secret123", kDesktopView, true, TcpChannel::ErrorCode::SUCCESS },
        { "ALICE", "Secret123", kFileTransfer, true, TcpChannel::ErrorCode::SUCCESS },
        { "alice", "Secret123", kDesktopManage, false, TcpChannel::ErrorCode::SESSION_DENIED },
        { "alice", "Secret124", kDesktopView, false, TcpChannel::ErrorCode::ACCESS_DENIED },
        { "bob", "Secret456", kDesktopManage, true, TcpChannel::ErrorCode::SUCCESS },
        // Desktop manage does not bring the shell with it.
        { "bob", "Secret456", kShell, false, TcpChannel::ErrorCode::SESSION_DENIED },
        { "mallory", "Secret123", kDesktopView, false, TcpChannel::ErrorCode::ACCESS_DENIED },
        { "#one_time", one_time, kShell, true, TcpChannel::ErrorCode::SUCCESS },
        { "#one_time", one_time + "x", kDesktopManage, false, TcpChannel::ErrorCode::ACCESS_DENIED },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.user) + " " + std::to_string(c.session_type));
        const ConnectResult result = connectToHost(port_, c.user, c.password, c.session_type);
        EXPECT_EQ(result.authenticated, c.served);
        if (c.served)
            EXPECT_EQ(result.greeting, QByteArray("hello"));
        else
            EXPECT_EQ(result.error, c.error);
    }
}

class OneTimeSessionsTest : public ServerTest
{
protected:
    void customize(SystemSettings& settings) override
    {
        settings.writeValue(QStringLiteral("host.one_time_sessions"), static_cast<int>(kTextChat));
        settings.setOneTimePasswordLength(12);
        settings.setOneTimePasswordCharacters(4);
    }
};

TEST_F(OneTimeSessionsTest, OneTimeUserHasTheOneTimeSessionMask)
{
    startServer();
    const QString one_time = oneTimePassword();
    // Twelve of ten digits are as strong as fourteen of the eight without 0 and 1.
    ASSERT_EQ(one_time.size(), 14);
    for (QChar c : one_time)
        EXPECT_TRUE(c.isDigit());

    EXPECT_TRUE(connectToHost(port_, "#one_time", one_time, kTextChat).authenticated);
    const ConnectResult denied = connectToHost(port_, "#one_time", one_time, kDesktopManage);
    EXPECT_FALSE(denied.authenticated);
    EXPECT_EQ(denied.error, TcpChannel::ErrorCode::SESSION_DENIED);
}

class SecureOnlyTest : public ServerTest
{
protected:
    void customize(SystemSettings& settings) override { settings.setPasswordMode(1); }
};

TEST_F(SecureOnlyTest, OneTimePasswordIsShownButRefused)
{
    startServer();
    const QString one_time = oneTimePassword();
    ASSERT_FALSE(one_time.isEmpty());
    const ConnectResult result = connectToHost(port_, "#one_time", one_time, kDesktopView);
    EXPECT_FALSE(result.authenticated);
    EXPECT_EQ(result.error, TcpChannel::ErrorCode::ACCESS_DENIED);
    EXPECT_TRUE(connectToHost(port_, "alice", "Secret123", kDesktopView).authenticated);
}

TEST_F(ServerTest, EachAtomicSaveReloadsAndMovesTheListener)
{
    testing::LogLines capture;
    startServer();
    ASSERT_EQ(listeningPort(), port_);
    const QString one_time = oneTimePassword();

    // Two saves through temporary files and renames: the watch must follow the new file.
    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE(round);
        const uint16_t new_port = testing::freeLocalPort();
        changeSettings([&](SystemSettings& settings) { settings.setTcpPort(new_port); });
        ASSERT_TRUE(waitUntil([&]() { return listeningPort() == new_port; }));
        EXPECT_TRUE(connectToHost(new_port, "alice", "Secret123", kDesktopView).authenticated);
        EXPECT_EQ(capture.count("Executing configuration reload"), round);
    }

    // Neither the length nor the character set changed: the password stays.
    EXPECT_EQ(oneTimePassword(), one_time);
}

class DisabledHostTest : public ServerTest
{
protected:
    void customize(SystemSettings& settings) override { settings.setHostEnabled(false); }
};

TEST_F(DisabledHostTest, NoListenerUntilTheHostIsEnabled)
{
    startServer();
    EXPECT_EQ(listeningPort(), 0);
    const ConnectResult refused = connectToHost(port_, "alice", "Secret123", kDesktopView);
    EXPECT_FALSE(refused.authenticated);
    EXPECT_EQ(refused.error, TcpChannel::ErrorCode::CONNECTION_REFUSED);

    changeSettings([](SystemSettings& settings) { settings.setHostEnabled(true); });
    ASSERT_TRUE(waitUntil([&]() { return listeningPort() == port_; }));
    EXPECT_TRUE(connectToHost(port_, "alice", "Secret123", kDesktopView).authenticated);

    changeSettings([](SystemSettings& settings) { settings.setHostEnabled(false); });
    ASSERT_TRUE(waitUntil([&]() { return listeningPort() == 0; }));
}

TEST_F(ServerTest, OneTimePasswordFollowsItsLengthSetting)
{
    startServer();
    const QString old_password = oneTimePassword();
    ASSERT_EQ(old_password.size(), 9);

    changeSettings([](SystemSettings& settings) { settings.setOneTimePasswordLength(14); });
    ASSERT_TRUE(waitUntil([&]() { return oneTimePassword().size() == 15; }));

    const ConnectResult old_result = connectToHost(port_, "#one_time", old_password, kDesktopView);
    EXPECT_FALSE(old_result.authenticated);
    EXPECT_EQ(old_result.error, TcpChannel::ErrorCode::ACCESS_DENIED);
    EXPECT_TRUE(connectToHost(port_, "#one_time", oneTimePassword(), kDesktopView).authenticated);
}

class ExpiringPasswordTest : public ServerTest
{
protected:
    void customize(SystemSettings& settings) override
    {
        settings.setOneTimePasswordExpire(std::chrono::milliseconds(1500));
    }
};

TEST_F(ExpiringPasswordTest, ExpiryRenewsThePasswordAndTheAccount)
{
    startServer();
    const QString first = oneTimePassword();
    ASSERT_FALSE(first.isEmpty());
    ASSERT_TRUE(waitUntil([&]() { return oneTimePassword() != first; }));

    const ConnectResult old_result = connectToHost(port_, "#one_time", first, kDesktopView);
    EXPECT_FALSE(old_result.authenticated);
    EXPECT_EQ(old_result.error, TcpChannel::ErrorCode::ACCESS_DENIED);

    // The password keeps being renewed; a few tries with the password of the moment.
    bool served = false;
    for (int attempt = 0; attempt < 3 && !served; ++attempt)
        served = connectToHost(port_, "#one_time", oneTimePassword(), kDesktopView).authenticated;
    EXPECT_TRUE(served);
}

// A tool that a working session opens later (the desktop tool bar's chat) logs in with the
// password the session was opened with, also after its lifetime ran out; the password is
// renewed once the sessions opened with it have ended.
TEST_F(ExpiringPasswordTest, PasswordOfAnOpenSessionStaysValidForItsTools)
{
    testing::LogLines log;
    startServer();
    // A renewal may come between reading the password and logging in: a few tries.
    QString first;
    std::unique_ptr<TestClient> session;
    for (int attempt = 0; attempt < 3 && !session; ++attempt)
    {
        first = oneTimePassword();
        session = std::make_unique<TestClient>(port_, "#one_time", first, kFileTransfer);
        if (!session->waitForAuthentication())
            session.reset();
    }
    ASSERT_TRUE(session);
    ASSERT_TRUE(waitUntil([&]() { return connected_ == 1; }));

    ASSERT_TRUE(waitUntil([&]() { return log.contains("it is renewed when the"); }));
    EXPECT_EQ(oneTimePassword(), first);
    auto chat = std::make_unique<TestClient>(port_, "#one_time", first, kTextChat);
    EXPECT_TRUE(chat->waitForAuthentication());
    ASSERT_TRUE(waitUntil([&]() { return connected_ == 2; }));

    // The password stays while any of them is open.
    session.reset();
    ASSERT_TRUE(waitUntil([&]() { return disconnected_ == 1; }));
    EXPECT_EQ(oneTimePassword(), first);
    chat.reset();
    ASSERT_TRUE(waitUntil([&]() { return oneTimePassword() != first; }));
    const ConnectResult old_result = connectToHost(port_, "#one_time", first, kTextChat);
    EXPECT_FALSE(old_result.authenticated);
    EXPECT_EQ(old_result.error, TcpChannel::ErrorCode::ACCESS_DENIED);
}

// The lifetime is read again at every reload: one set while the service runs starts then, and
// one taken away stops the renewals.
TEST_F(ServerTest, PasswordLifetimeChangedWhileRunningAppliesAtTheReload)
{
    testing::LogLines log;
    startServer();
    const QString first = oneTimePassword();
    ASSERT_FALSE(first.isEmpty());

    changeSettings([](SystemSettings& settings) { settings.setOneTimePasswordExpire(std::chrono::milliseconds(1000)); });
    ASSERT_TRUE(waitUntil([&]() { return oneTimePassword() != first; }));

    changeSettings([](SystemSettings& settings) { settings.setOneTimePasswordExpire(std::chrono::milliseconds(0)); });
    ASSERT_TRUE(waitUntil([&]() { return log.contains("One-time password lifetime: none"); }));
    // Renewals under way before the reload are over; the one of this moment stays.
    const QString kept = oneTimePassword();
    EXPECT_TRUE(connectToHost(port_, "#one_time", kept, kTextChat).authenticated);
    EXPECT_EQ(oneTimePassword(), kept);
}

// A client learns at the login whether anybody is logged on at the host, so that a session the
// host then closes is not worded as declined by a person.
TEST_F(ServerTest, LoginsAreToldWhetherAnybodyIsLoggedOn)
{
    struct Case
    {
        const char* what;
        bool logged_on;
    } const cases[] = {
        { "the console's user is logged on", true },
        { "the console has no user", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (!c.logged_on)
        {
            QJsonObject console;
            console[QStringLiteral("id")] = 1;
            console[QStringLiteral("name")] = QStringLiteral("console");
            console[QStringLiteral("state")] = 0;
            console[QStringLiteral("display")] = QStringLiteral(":0");
            console[QStringLiteral("uid")] = -1;
            ASSERT_TRUE(testing::writeJsonAtomically(base::sys::EmulatedSessions::filePath(),
                                                     QJsonObject{ { "sessions", QJsonArray{ console } } }));
        }
        startServer();
        TestClient client(port_, "alice", "Secret123", kTextChat);
        ASSERT_TRUE(client.waitForAuthentication());
        EXPECT_EQ(client.hostSaysNobodyLoggedOn(), !c.logged_on);
        stopServer();
    }
}

TEST_F(ServerTest, UnreadableFileDuringReloadKeepsTheRunningConfiguration)
{
    startServer();
    const QString one_time = oneTimePassword();

    struct Case
    {
        const char* name;
        QByteArray content;
        const char* reload_line;
    } const cases[] = {
        { "half-written object", R"({"host": {"tcp_port": 1, "users": [)", "failed to parse JSON" },
        { "top-level array", "[]", "failed to parse JSON" },
        { "truncated to nothing", "", "Configuration file is empty" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testing::LogLines capture;
        ASSERT_TRUE(testing::writeFileInPlace(SystemSettings::defaultFilePath(), c.content));
        ASSERT_TRUE(waitUntil([&]() { return capture.contains(c.reload_line); }));

        EXPECT_EQ(listeningPort(), port_);
        EXPECT_EQ(oneTimePassword(), one_time);
        EXPECT_TRUE(connectToHost(port_, "alice", "Secret123", kDesktopView).authenticated);
        EXPECT_TRUE(connectToHost(port_, "#one_time", one_time, kDesktopView).authenticated);
    }
}

TEST_F(ServerTest, TextChatReachesTextChatSessionsOnlyAndClientsCanBeKilled)
{
    startServer();
    TestClient chat(port_, "alice", "Secret123", kTextChat);
    TestClient files(port_, "alice", "Secret123", kFileTransfer);
    ASSERT_TRUE(chat.waitForAuthentication());
    ASSERT_TRUE(files.waitForAuthentication());
    ASSERT_TRUE(chat.waitForMessages(1));
    ASSERT_TRUE(files.waitForMessages(1));
    ASSERT_TRUE(waitUntil([&]() { return connected_ == 2; }));

    proto::text_chat::TextChat text_chat;
    text_chat.mutable_chat_message()->set_text("hi there");
    server_thread_.run([&]() { server_->sendTextChatToClients(text_chat); });

    ASSERT_TRUE(chat.waitForMessages(2));
    proto::text_chat::TextChat received;
    ASSERT_TRUE(received.ParseFromArray(chat.messages()[1].constData(),
                                        static_cast<int>(chat.messages()[1].size())));
    EXPECT_EQ(received.chat_message().text(), "hi there");

    // The file-transfer session's next message is the answer to its own request.
    files.send("ping");
    ASSERT_TRUE(files.waitForMessages(2));
    EXPECT_EQ(files.messages()[1], QByteArray("echo:ping"));

    server_thread_.run([&]() { server_->killClient(text_chat_client_id_); });
    EXPECT_TRUE(chat.waitForError());
    ASSERT_TRUE(waitUntil([&]() { return disconnected_ == 1; }));
    files.send("still here");
    EXPECT_TRUE(files.waitForMessages(3));
}

TEST_F(ServerTest, DestroyingTheServerEndsRunningSessions)
{
    startServer();
    TestClient client(port_, "bob", "Secret456", kDesktopManage);
    ASSERT_TRUE(client.waitForAuthentication());
    ASSERT_TRUE(client.waitForMessages(1));

    stopServer();
    EXPECT_TRUE(client.waitForError());
    EXPECT_EQ(client.error(), TcpChannel::ErrorCode::REMOTE_HOST_CLOSED);
}

TEST_F(ServerTest, MissingSeedKeyIsCreatedOnceAndKept)
{
    changeSettings([](SystemSettings& settings) {
        QJsonObject host = settings.root().value("host").toObject();
        host.remove("seed_key");
        settings.writeValue("host", host);
    });
    ASSERT_TRUE(SystemSettings().root().value("host").toObject().value("seed_key").isUndefined());

    startServer();
    const QString seed_key = SystemSettings().root().value("host").toObject().value("seed_key").toString();
    EXPECT_EQ(QByteArray::fromBase64(seed_key.toLatin1()).size(), SystemSettings::kSeedKeySize);
    stopServer();

    startServer();
    EXPECT_EQ(SystemSettings().root().value("host").toObject().value("seed_key").toString(), seed_key);
}

} // namespace
} // namespace host

namespace host {
namespace {

TEST_F(ServerTest, SessionsGetIncreasingIdsAndSeeOnlyTheSessionChannel)
{
    std::atomic<uint32_t> first_id{ 0 };
    std::atomic<uint32_t> last_id{ 0 };
    startServer();
    server_thread_.run([&]() {
        QObject::connect(server_, &Server::sig_clientConnected, server_,
                         [&](uint32_t id, const QString&, const QString&, proto::peer::SessionType) {
                             if (!first_id)
                                 first_id = id;
                             last_id = id;
                         });
    });

    TestClient first(port_, "alice", "Secret123", kDesktopView);
    ASSERT_TRUE(first.waitForAuthentication());
    // Sent before the session may have started: it is answered after the greeting. A message on
    // the service channel (1) is dropped, one on channel 2 only logged.
    first.send("early");
    first.send("service", 1);
    first.send("other", 2);
    first.send("late");
    ASSERT_TRUE(first.waitForMessages(3));
    EXPECT_EQ(first.messages(),
              (QList<QByteArray>{ "hello", "echo:early", "echo:late" }));

    TestClient second(port_, "alice", "Secret123", kFileTransfer);
    ASSERT_TRUE(second.waitForAuthentication());
    ASSERT_TRUE(waitUntil([&]() { return connected_ == 2; }));
    EXPECT_EQ(last_id, first_id + 1);
}

TEST_F(ServerTest, SessionTypeWithoutItsSessionClassIsClosed)
{
    ClientSession::setCreator(proto::peer::SESSION_TYPE_SHELL, {});
    startServer();
    TestClient client(port_, "#one_time", oneTimePassword(), kShell);
    EXPECT_TRUE(client.waitForError());
    EXPECT_EQ(connected_, 0);
    testing::registerEchoSessions();
}

} // namespace
} // namespace host
