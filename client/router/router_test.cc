#include "client/router/router.h"

#include "base/crypto/scoped_log_capture.h"
#include "base/peer/user.h"
#include "client/client.h"
#include "proto/router_common.pb.h"
#include "router/testing/router_test_peer.h"

#include <QMetaObject>


#include <gtest/gtest.h>

namespace client {
namespace {

using router::testing::RouterFixture;
using router::testing::waitUntil;
using namespace std::chrono_literals;

// Everything the link reports, in order, as short names.
class LinkRecorder : public QObject
{
public:
    explicit LinkRecorder(Router* router)
    {
        connect(router, &Router::sig_connecting, this, [this] { events.append("connecting"); });
        connect(router, &Router::sig_connected, this, [this](const QVersionNumber& version) {
            events.append("connected");
            router_version = version;
        });
        connect(router, &Router::sig_errorOccurred, this,
                [this](base::TcpChannel::ErrorCode code) {
                    events.append("error");
                    errors.append(code);
                });
        connect(router, &Router::sig_waitForRouter, this, [this] { events.append("wait"); });
        connect(router, &Router::sig_waitForRouterTimeout, this,
                [this] { events.append("timeout"); });
        connect(router, &Router::sig_sessionList, this,
                [this](std::shared_ptr<proto::router::SessionList> list) {
                    session_lists.append(list);
                });
        connect(router, &Router::sig_sessionResult, this,
                [this](std::shared_ptr<proto::router::SessionResult> result) {
                    session_results.append(result);
                });
        connect(router, &Router::sig_userList, this,
                [this](std::shared_ptr<proto::router::UserList> list) {
                    user_lists.append(list);
                });
        connect(router, &Router::sig_userResult, this,
                [this](std::shared_ptr<proto::router::UserResult> result) {
                    user_results.append(result);
                });
    }

    int count(const QString& event) const { return static_cast<int>(events.count(event)); }

    QStringList events;
    QList<base::TcpChannel::ErrorCode> errors;
    QVersionNumber router_version;
    QList<std::shared_ptr<proto::router::SessionList>> session_lists;
    QList<std::shared_ptr<proto::router::SessionResult>> session_results;
    QList<std::shared_ptr<proto::router::UserList>> user_lists;
    QList<std::shared_ptr<proto::router::UserResult>> user_results;
};

QStringList userNames(const proto::router::UserList& list)
{
    QStringList names;
    for (const proto::router::User& user : list.user())
        names.append(QString::fromStdString(user.name()));
    return names;
}

class RouterLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fixture_.isValid());
        fixture_.writeSettings();
        ASSERT_NE(fixture_.startRouter(), nullptr);
    }

    // A link with the fixture's administrator account.
    std::unique_ptr<Router> makeLink(const QString& password = RouterFixture::kPassword)
    {
        auto router = std::make_unique<Router>();
        router->setUserName(RouterFixture::kAdminName);
        router->setPassword(password);
        return router;
    }

    std::shared_ptr<proto::router::UserList> fetchUsers(Router* router, LinkRecorder* recorder)
    {
        const qsizetype before = recorder->user_lists.size();
        router->refreshUserList();
        if (!waitUntil([&] { return recorder->user_lists.size() > before; }))
            return nullptr;
        return recorder->user_lists.last();
    }

    RouterFixture fixture_;
};

TEST_F(RouterLinkTest, AdministratorListsSessionsAndEditsUsers)
{
    std::unique_ptr<Router> router = makeLink();
    LinkRecorder recorder(router.get());

    router->connectToRouter("127.0.0.1", fixture_.port());
    ASSERT_TRUE(waitUntil([&] { return router->isConnected(); }));
    EXPECT_EQ(recorder.events, (QStringList{ "connecting", "connected" }));
    EXPECT_EQ(recorder.router_version, Client::version());

    router->refreshSessionList();
    ASSERT_TRUE(waitUntil([&] { return !recorder.session_lists.isEmpty(); }));
    // The administrator's own session is the one listed.
    ASSERT_EQ(recorder.session_lists[0]->session_size(), 1);
    EXPECT_EQ(recorder.session_lists[0]->session(0).session_type(),
              proto::router::SESSION_TYPE_ADMIN);

    router->stopSession(987654321);
    ASSERT_TRUE(waitUntil([&] { return !recorder.session_results.isEmpty(); }));
    EXPECT_EQ(recorder.session_results[0]->type(), proto::router::SESSION_REQUEST_DISCONNECT);
    EXPECT_EQ(recorder.session_results[0]->error_code(),
              proto::router::SessionResult::INVALID_SESSION_ID);

    std::shared_ptr<proto::router::UserList> users = fetchUsers(router.get(), &recorder);
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(userNames(*users), (QStringList{ "admin", "client" }));

    base::User added = base::User::create("operator", "Secret123");
    added.sessions = proto::router::SESSION_TYPE_CLIENT;
    added.flags = base::User::FLAG_ENABLED;
    router->addUser(added.serialize());
    ASSERT_TRUE(waitUntil([&] { return recorder.user_results.size() == 1; }));
    EXPECT_EQ(recorder.user_results[0]->type(), proto::router::USER_REQUEST_ADD);
    EXPECT_EQ(recorder.user_results[0]->error_code(), proto::router::UserResult::SUCCESS);

    users = fetchUsers(router.get(), &recorder);
    ASSERT_NE(users, nullptr);
    ASSERT_EQ(userNames(*users), (QStringList{ "admin", "client", "operator" }));
    base::User stored = base::User::parseFrom(users->user(2));

    stored.flags = 0;
    router->modifyUser(stored.serialize());
    ASSERT_TRUE(waitUntil([&] { return recorder.user_results.size() == 2; }));
    EXPECT_EQ(recorder.user_results[1]->type(), proto::router::USER_REQUEST_MODIFY);
    EXPECT_EQ(recorder.user_results[1]->error_code(), proto::router::UserResult::SUCCESS);
    users = fetchUsers(router.get(), &recorder);
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(users->user(2).flags(), 0u);

    router->deleteUser(stored.entry_id);
    ASSERT_TRUE(waitUntil([&] { return recorder.user_results.size() == 3; }));
    EXPECT_EQ(recorder.user_results[2]->type(), proto::router::USER_REQUEST_DELETE);
    EXPECT_EQ(recorder.user_results[2]->error_code(), proto::router::UserResult::SUCCESS);
    users = fetchUsers(router.get(), &recorder);
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(userNames(*users), (QStringList{ "admin", "client" }));
}

TEST_F(RouterLinkTest, RequestsWithoutAuthenticatedLinkAreDropped)
{
    std::unique_ptr<Router> router = makeLink();
    LinkRecorder recorder(router.get());
    base::ScopedLogCapture log;

    // No channel at all, then a channel still in its key exchange.
    router->refreshSessionList();
    router->connectToRouter("127.0.0.1", fixture_.port());
    router->refreshUserList();
    router->stopSession(1);
    router->deleteUser(2);
    EXPECT_EQ(log.lines().filter("dropped: not connected to the router").size(), 4);

    // Nothing reached the handshake: the log-in goes through, and no answer is on its way.
    ASSERT_TRUE(waitUntil([&] { return router->isConnected(); }));
    waitUntil([] { return false; }, 200ms);
    EXPECT_TRUE(recorder.user_lists.isEmpty());
    EXPECT_TRUE(recorder.session_results.isEmpty());
    EXPECT_TRUE(recorder.user_results.isEmpty());
    EXPECT_EQ(recorder.count("error"), 0);

    // After a failure the link is not connected either.
    router->disconnectFromRouter();
    router->refreshUserList();
    EXPECT_EQ(log.lines().filter("dropped: not connected to the router").size(), 5);
}

TEST_F(RouterLinkTest, ReconnectWindowRunsFromTheFirstFailure)
{
    // Each attempt is refused within milliseconds, far more often than the window is long: a
    // window restarted by every refusal would never run out.
    std::unique_ptr<Router> router = makeLink("not-the-password");
    router->setTimingForTesting(800ms, 50ms);
    LinkRecorder recorder(router.get());

    router->connectToRouter("127.0.0.1", fixture_.port());
    ASSERT_TRUE(waitUntil([&] { return recorder.count("timeout") == 1; }, 10s));
    EXPECT_GE(recorder.count("wait"), 2);
    EXPECT_FALSE(router->isReconnecting());
    EXPECT_TRUE(recorder.errors.contains(base::TcpChannel::ErrorCode::ACCESS_DENIED));

    // Failed for good: no further attempt.
    const int attempts = recorder.count("connecting");
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(recorder.count("connecting"), attempts);
    EXPECT_EQ(recorder.count("connected"), 0);
}

TEST_F(RouterLinkTest, SurvivesTheRouterGoingAwayAndComingBack)
{
    std::unique_ptr<Router> router = makeLink();
    router->setTimingForTesting(20s, 100ms);
    LinkRecorder recorder(router.get());

    router->connectToRouter("127.0.0.1", fixture_.port());
    ASSERT_TRUE(waitUntil([&] { return router->isConnected(); }));

    fixture_.stopRouter();
    ASSERT_TRUE(waitUntil([&] { return recorder.count("wait") >= 1; }));
    EXPECT_FALSE(router->isConnected());
    EXPECT_TRUE(router->isReconnecting());
    // While the router is away, attempts keep being refused.
    ASSERT_TRUE(waitUntil([&] { return recorder.count("wait") >= 3; }));

    ASSERT_NE(fixture_.startRouter(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return router->isConnected(); }));
    EXPECT_FALSE(router->isReconnecting());
    EXPECT_EQ(recorder.count("connected"), 2);
    EXPECT_EQ(recorder.count("timeout"), 0);

    std::shared_ptr<proto::router::UserList> users = fetchUsers(router.get(), &recorder);
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(userNames(*users), (QStringList{ "admin", "client" }));
}

TEST_F(RouterLinkTest, AccountWithoutAdministrationIsRefused)
{
    auto router = std::make_unique<Router>();
    router->setUserName(RouterFixture::kClientName);
    router->setPassword(RouterFixture::kPassword);
    LinkRecorder recorder(router.get());

    router->connectToRouter("127.0.0.1", fixture_.port());
    ASSERT_TRUE(waitUntil([&] { return !recorder.errors.isEmpty(); }));
    EXPECT_EQ(recorder.count("connected"), 0);
    EXPECT_NE(recorder.errors[0], base::TcpChannel::ErrorCode::SUCCESS);
    router->disconnectFromRouter();
}

TEST(RouterLinkAnswerTest, OneAnswerPerMessageInFieldOrder)
{
    struct Case
    {
        const char* name;
        QByteArray buffer;
        int session_lists;
        int user_lists;
        int user_results;
        const char* log;
    };

    proto::router::RouterToAdmin both;
    both.mutable_user_list()->add_user()->set_name("admin");
    both.mutable_session_list()->add_session()->set_session_id(5);
    proto::router::RouterToAdmin user_result;
    user_result.mutable_user_result()->set_error_code(proto::router::UserResult::ALREADY_EXISTS);

    const Case cases[] = {
        { "session list wins", QByteArray::fromStdString(both.SerializeAsString()), 1, 0, 0, "" },
        { "user result", QByteArray::fromStdString(user_result.SerializeAsString()), 0, 0, 1, "" },
        { "no answer in it", QByteArray(), 0, 0, 0, "Unknown message type from the router" },
        { "not a message", QByteArray("\xff\xff\xff", 3), 0, 0, 0,
          "Failed to read the message from the router" },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Router router;
        LinkRecorder recorder(&router);
        base::ScopedLogCapture log;
        ASSERT_TRUE(QMetaObject::invokeMethod(&router, "onTcpMessageReceived",
                                              Qt::DirectConnection, Q_ARG(uint8_t, 0),
                                              Q_ARG(QByteArray, c.buffer)));
        EXPECT_EQ(recorder.session_lists.size(), c.session_lists);
        EXPECT_EQ(recorder.user_lists.size(), c.user_lists);
        EXPECT_EQ(recorder.user_results.size(), c.user_results);
        if (c.session_lists)
        {
            EXPECT_EQ(recorder.session_lists[0]->session(0).session_id(), 5);
        }
        if (*c.log)
        {
            EXPECT_TRUE(log.contains(c.log));
        }
    }
}

} // namespace
} // namespace client
