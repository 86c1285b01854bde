#include "host/router/router_controller.h"

#include "base/logging.h"
#include "base/peer/user_list.h"
#include "base/testing/file_log.h"
#include "host/host_storage.h"
#include "host/server/server.h"
#include "host/system_settings.h"
#include "host/testing/host_test_support.h"
#include "router/server.h"
#include "router/session_host.h"
#include "router/session_manager.h"
#include "router/testing/router_test_peer.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace host {
namespace {

using router::testing::RouterFixture;
using router::testing::waitUntil;
using State = proto::internal::RouterState;

// One entry per reported state, with the time it was reported.
struct StateLog
{
    QList<State::State> states;
    QList<qint64> times_ms;
    QElapsedTimer clock;

    StateLog() { clock.start(); }

    void record(const State& state)
    {
        states.append(state.state());
        times_ms.append(clock.elapsed());
    }
    int count(State::State state) const { return static_cast<int>(states.count(state)); }
};

// A controller whose router never answers sees its attempts spaced 2, 5, 10 and then 30 time
// units apart, and keeps trying past the 15th retry.
TEST(RouterControllerTest, UnreachableRouterIsRetriedOnScheduleWithoutEnd)
{
    base::sys::ScopedSysRoot sys_root;
    constexpr std::chrono::milliseconds kUnit(4);
    constexpr int kAttempts = 19; // the first and 18 retries

    auto controller = std::make_unique<RouterController>();
    controller->setReconnectTimeUnitForTesting(kUnit);
    controller->setRouterAddress(QStringLiteral("127.0.0.1"));
    controller->setRouterPort(router::testing::freeLoopbackPort());
    controller->setRouterPublicKey(QByteArray(32, 'k'));

    StateLog log;
    QObject::connect(controller.get(), &RouterController::sig_routerStateChanged,
                     [&log](const State& state) { log.record(state); });
    controller->connectToRouter();

    ASSERT_TRUE(waitUntil([&] { return log.count(State::CONNECTING) >= kAttempts; },
                          std::chrono::seconds(30)));
    EXPECT_EQ(controller->routerState().host_name(), "127.0.0.1");
    EXPECT_EQ(log.count(State::CONNECTED), 0);

    // Going while a connect is pending: the channel goes once its connect has ended.
    controller.reset();
    waitUntil([] { return false; }, std::chrono::milliseconds(200));

    // Each wait runs from a failure to the next attempt.
    const int expected_seconds[] = { 2, 5, 10, 30, 30 };
    int retry = 0;
    for (int i = 1; i < log.states.size(); ++i)
    {
        if (log.states[i] != State::CONNECTING)
            continue;
        ASSERT_EQ(log.states[i - 1], State::FAILED) << i;
        const int seconds = expected_seconds[std::min(retry, 4)];
        // Coarse timers may fire up to 5 % early.
        EXPECT_GE(log.times_ms[i] - log.times_ms[i - 1], seconds * kUnit.count() * 9 / 10)
            << "retry " << retry + 1;
        ++retry;
    }
    EXPECT_GE(retry, kAttempts - 1);
}

// A router that refuses a host's request for a new ID (its limit on new IDs for the host's
// network is spent) gives one once the limit allows: the host asks again on its schedule while
// it stays connected, instead of staying without an ID.
TEST(RouterControllerTest, RefusedHostAsksAgainUntilItGetsAnId)
{
    RouterFixture router;
    ASSERT_TRUE(router.isValid());
    router.writeSettings();
    ASSERT_NE(router.startRouter(), nullptr);

    // Others of the host's network take every new ID the router hands out at once.
    int granted = 0;
    bool refused = false;
    for (int session = 0; !refused && session < 10; ++session)
    {
        std::unique_ptr<router::testing::TestPeer> peer = router.connectHost();
        ASSERT_TRUE(peer->waitAuthenticated());
        for (int i = 0; !refused && i < router::SessionHost::kMaxHostIds; ++i)
        {
            proto::router::PeerToRouter request;
            request.mutable_host_id_request()->set_type(proto::router::HostIdRequest::NEW_ID);
            peer->send(request);
            proto::router::RouterToPeer answer;
            ASSERT_TRUE(peer->receive(&answer));
            if (answer.host_id_response().error_code() == proto::router::HostIdResponse::SUCCESS)
                ++granted;
            else
                refused = true;
        }
    }
    ASSERT_TRUE(refused);
    ASSERT_GE(granted, router::SessionManager::kNewHostIdBurst);

    auto controller = std::make_unique<RouterController>();
    controller->setReconnectTimeUnitForTesting(std::chrono::milliseconds(100));
    controller->setRouterAddress(QStringLiteral("127.0.0.1"));
    controller->setRouterPort(router.port());
    controller->setRouterPublicKey(router.publicKey());
    base::HostId assigned = 0;
    QObject::connect(controller.get(), &RouterController::sig_hostIdAssigned,
                     [&assigned](base::HostId host_id) { assigned = host_id; });
    controller->connectToRouter();

    // The network's next new ID comes within one refill interval.
    EXPECT_TRUE(waitUntil([&] { return assigned != 0; },
                          router::SessionManager::kNewHostIdInterval * 3));
    EXPECT_EQ(controller->hostId(), assigned);
    EXPECT_EQ(controller->routerState().state(), State::CONNECTED);
}

// Logging to a file from the first test on, for the rest of the program.
void startLoggingOnce()
{
    static base::testing::ScopedFileLog* const log = new base::testing::ScopedFileLog();
    Q_UNUSED(log);
}

// A host server on the test's thread with a router beside it, both in temporary folders.
class HostRouterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        startLoggingOnce();
        testing::registerEchoSessions();
        ASSERT_TRUE(router_.isValid());
        router_.writeSettings();
        ASSERT_NE(router_.startRouter(), nullptr);

        ASSERT_TRUE(settings_dir_.isValid());
        SystemSettings::setDefaultFolderForTesting(settings_dir_.path());
        port_ = testing::freeLocalPort();
        SystemSettings settings;
        settings.setTcpPort(port_);
        settings.setOneTimePasswordExpire(std::chrono::milliseconds(0));
        settings.setRouterEnabled(true);
        settings.setRouterAddress(QStringLiteral("127.0.0.1"));
        settings.setRouterPort(router_.port());
        settings.setRouterPublicKey(router_.publicKey());
        ASSERT_TRUE(settings.save());
    }

    void TearDown() override
    {
        stopServer();
        SystemSettings::setDefaultFolderForTesting(QString());
    }

    void startServer()
    {
        host_id_ = 0;
        server_ = new Server();
        QObject::connect(server_, &Server::sig_credentialsUpdated,
                         [this](base::HostId host_id, const QString&) { host_id_ = host_id; });
        QObject::connect(server_, &Server::sig_routerStateChanged,
                         [this](const State& state) { states_.record(state); });
        server_->setListenInterfaceForTesting(QStringLiteral("127.0.0.1"));
        server_->setRouterStartDelayForTesting(std::chrono::milliseconds(0));
        server_->start();
    }

    void stopServer()
    {
        delete server_;
        server_ = nullptr;
        waitUntil([] { return false; }, std::chrono::milliseconds(50));
    }

    // Logs in over a direct connection from a thread of its own while this thread serves.
    bool directLogin(const QString& user_name, const QString& password)
    {
        std::atomic<int> result{ -1 };
        std::thread thread([&]() {
            const testing::ConnectResult connect_result = testing::connectToHost(
                port_, user_name, password, proto::peer::SESSION_TYPE_DESKTOP_VIEW,
                std::chrono::seconds(15));
            result = connect_result.authenticated ? 1 : 0;
        });
        waitUntil([&] { return result != -1; }, std::chrono::seconds(20));
        thread.join();
        return result == 1;
    }

    RouterFixture router_;
    QTemporaryDir settings_dir_;
    uint16_t port_ = 0;
    Server* server_ = nullptr;
    base::HostId host_id_ = 0;
    StateLog states_;
};

TEST_F(HostRouterTest, HostObtainsKeepsAndRegainsItsId)
{
    startServer();
    ASSERT_TRUE(waitUntil([this] { return host_id_ != 0; }));
    const base::HostId host_id = host_id_;
    EXPECT_GE(host_id, 100000000u);
    EXPECT_LE(host_id, 999999999u);

    QByteArray host_key;
    {
        HostStorage storage;
        EXPECT_EQ(storage.hostId(), host_id);
        host_key = storage.hostKey();
    }
    EXPECT_EQ(host_key.size(), 512);

    // The one-time user is named after the ID; the old name no longer logs in.
    const QString password = server_->oneTimePassword();
    ASSERT_FALSE(password.isEmpty());
    EXPECT_TRUE(directLogin(QLatin1Char('#') + QString::number(host_id), password));
    EXPECT_FALSE(directLogin(QStringLiteral("#one_time"), password));

    // A restarted host asks for its existing ID with its key and gets the same one.
    stopServer();
    startServer();
    ASSERT_TRUE(waitUntil([this] { return host_id_ != 0; }));
    EXPECT_EQ(host_id_, host_id);
    {
        HostStorage storage;
        EXPECT_EQ(storage.hostId(), host_id);
        EXPECT_EQ(storage.hostKey(), host_key);
    }

    // Losing the router starts the reconnect schedule; a router back on its port gives the
    // host its ID again.
    RouterController* controller = server_->routerControllerForTesting();
    ASSERT_NE(controller, nullptr);
    controller->setReconnectTimeUnitForTesting(std::chrono::milliseconds(20));
    const int failed_before = states_.count(State::FAILED);
    const int connecting_before = states_.count(State::CONNECTING);
    router_.stopRouter();
    ASSERT_TRUE(waitUntil([&] {
        return states_.count(State::FAILED) >= failed_before + 3 &&
               states_.count(State::CONNECTING) >= connecting_before + 3;
    }));
    EXPECT_EQ(controller->hostId(), host_id);

    host_id_ = 0;
    ASSERT_NE(router_.startRouter(), nullptr);
    ASSERT_TRUE(waitUntil([this] { return host_id_ != 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(host_id_, host_id);
    EXPECT_EQ(states_.states.last(), State::CONNECTED);
}

} // namespace
} // namespace host
