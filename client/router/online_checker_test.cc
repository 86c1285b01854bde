#include "client/router/online_checker.h"

#include "base/crypto/scoped_log_capture.h"
#include "client/router/online_checker_direct.h"
#include "client/router/online_checker_router.h"
#include "proto/router_peer.pb.h"
#include "router/testing/router_test_peer.h"

#include <QList>
#include <QMetaObject>
#include <QPair>

#include <algorithm>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <gtest/gtest.h>

namespace client {
namespace {

using router::testing::RouterFixture;
using router::testing::TestPeer;
using router::testing::waitUntil;
using Result = QPair<int, bool>;

// A port on 127.0.0.1 that accepts TCP connections (the kernel completes them) and never says
// anything: a direct check sees it online, a router log-in waits for ever.
class SilentListener
{
public:
    SilentListener()
        : acceptor_(io_context_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
    {
    }

    uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::io_context io_context_;
    asio::ip::tcp::acceptor acceptor_;
};

// Runs an OnlineChecker to its end and keeps what it reported, in order.
struct CheckRun
{
    QList<Result> results;
    int finished = 0;
    bool finished_after_results = true;

    void run(OnlineChecker* checker, const std::optional<RouterConfig>& router_config,
             const OnlineChecker::ComputerList& computers)
    {
        QObject receiver;
        // Emitted on the checker's I/O thread: queued to this thread.
        QObject::connect(checker, &OnlineChecker::sig_checkerResult, &receiver,
                         [this](int computer_id, bool online) {
                             if (finished)
                                 finished_after_results = false;
                             results.append({ computer_id, online });
                         });
        QObject::connect(checker, &OnlineChecker::sig_checkerFinished, &receiver,
                         [this]() { ++finished; });
        checker->start(router_config, computers);
        EXPECT_TRUE(waitUntil([this] { return finished > 0; }));
        // A second finish or a late result would show up here.
        waitUntil([] { return false; }, std::chrono::milliseconds(100));
    }
};

OnlineChecker::Computer computer(int id, const QString& address, uint16_t port = 0)
{
    OnlineChecker::Computer result;
    result.computer_id = id;
    result.address = address;
    result.port = port;
    return result;
}

class OnlineCheckerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(fixture_.isValid()); }

    RouterConfig routerConfig(const QString& password = RouterFixture::kPassword) const
    {
        RouterConfig config;
        config.address = QStringLiteral("127.0.0.1");
        config.port = fixture_.port();
        config.username = RouterFixture::kClientName;
        config.password = password;
        return config;
    }

    // A host connected to the router with an ID of its own.
    uint64_t connectHostWithId(std::unique_ptr<TestPeer>* host)
    {
        *host = fixture_.connectHost();
        EXPECT_TRUE((*host)->waitAuthenticated());
        proto::router::PeerToRouter request;
        request.mutable_host_id_request()->set_type(proto::router::HostIdRequest::NEW_ID);
        (*host)->send(request);
        proto::router::RouterToPeer answer;
        EXPECT_TRUE((*host)->receive(&answer));
        return answer.host_id_response().host_id();
    }

    RouterFixture fixture_;
};

TEST_F(OnlineCheckerTest, DirectComputersAreOnlineWhenTheirPortAccepts)
{
    SilentListener listener;
    const uint16_t closed_port = router::testing::freeLoopbackPort();

    OnlineChecker checker;
    CheckRun run;
    run.run(&checker, std::nullopt,
            { computer(7, "127.0.0.1", listener.port()), computer(8, "127.0.0.1", closed_port) });

    EXPECT_EQ(run.finished, 1);
    EXPECT_TRUE(run.finished_after_results);
    QList<Result> results = run.results;
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (QList<Result>{ { 7, true }, { 8, false } }));
}

TEST_F(OnlineCheckerTest, HostIdsAreAskedAtTheRouterBesideDirectChecks)
{
    fixture_.writeSettings();
    ASSERT_NE(fixture_.startRouter(), nullptr);
    std::unique_ptr<TestPeer> host;
    const uint64_t host_id = connectHostWithId(&host);
    ASSERT_NE(host_id, 0u);

    SilentListener listener;
    OnlineChecker checker;
    CheckRun run;
    run.run(&checker, routerConfig(),
            { computer(1, QString::number(host_id)),
              computer(2, "127.0.0.1", listener.port()),
              computer(3, QString::number(host_id + 1000)),
              // A leading zero is still the same number.
              computer(4, "0" + QString::number(host_id)),
              // More than 64 bits: asked as host ID 0, which no host has.
              computer(5, "123456789012345678901234567890") });

    EXPECT_EQ(run.finished, 1);
    EXPECT_TRUE(run.finished_after_results);

    // The router side answers in list order; the direct result may come anywhere.
    QList<Result> router_results;
    for (const Result& result : run.results)
    {
        if (result.first != 2)
            router_results.append(result);
    }
    EXPECT_EQ(router_results,
              (QList<Result>{ { 1, true }, { 3, false }, { 4, true }, { 5, false } }));
    EXPECT_TRUE(run.results.contains(Result{ 2, true }));
}

TEST_F(OnlineCheckerTest, RouterFailuresReportEveryHostIdOffline)
{
    struct Case
    {
        const char* name;
        bool silent_router;  // A port that accepts and never answers, instead of the router.
        QString password;
    } const cases[] = {
        { "log-in refused", false, QStringLiteral("wrong-password") },
        { "router never answers", true, QString(RouterFixture::kPassword) },
    };

    fixture_.writeSettings();
    ASSERT_NE(fixture_.startRouter(), nullptr);

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SilentListener silent;
        RouterConfig config = routerConfig(c.password);
        if (c.silent_router)
            config.port = silent.port();

        OnlineChecker checker;
        checker.setTimeoutsForTesting(std::chrono::seconds(5), std::chrono::milliseconds(300));
        CheckRun run;
        run.run(&checker, config,
                { computer(11, "101"), computer(12, "102"), computer(13, "103"),
                  computer(14, "104"), computer(15, "105") });

        EXPECT_EQ(run.finished, 1);
        EXPECT_EQ(run.results, (QList<Result>{ { 11, false }, { 12, false }, { 13, false },
                                               { 14, false }, { 15, false } }));
    }
}

TEST_F(OnlineCheckerTest, HostIdsWithoutRouterGetNoResult)
{
    OnlineChecker checker;
    CheckRun run;
    run.run(&checker, std::nullopt, { computer(1, "123"), computer(2, "") });

    EXPECT_EQ(run.finished, 1);
    EXPECT_TRUE(run.results.isEmpty());
}

TEST_F(OnlineCheckerTest, NothingToCheckFinishesAtOnce)
{
    OnlineChecker checker;
    CheckRun run;
    run.run(&checker, routerConfig(), {});

    EXPECT_EQ(run.finished, 1);
    EXPECT_TRUE(run.results.isEmpty());
}

TEST_F(OnlineCheckerTest, DeletingTheCheckerAbandonsRunningChecks)
{
    SilentListener silent;
    auto checker = std::make_unique<OnlineChecker>();
    QList<Result> results;
    QObject receiver;
    QObject::connect(checker.get(), &OnlineChecker::sig_checkerResult, &receiver,
                     [&results](int id, bool online) { results.append({ id, online }); });

    RouterConfig config = routerConfig();
    config.port = silent.port();
    checker->start(config, { computer(1, "42") });
    checker.reset();

    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(results.isEmpty());
}

// The direct side on the test's thread, where its running and queued checks can be looked at.
TEST_F(OnlineCheckerTest, AtMostThirtyDirectChecksRunAtOnce)
{
    const uint16_t closed_port = router::testing::freeLoopbackPort();
    OnlineChecker::ComputerList computers;
    for (int i = 0; i < 31; ++i)
        computers.append(computer(i, "127.0.0.1", closed_port));

    OnlineCheckerDirect checker;
    struct Seen
    {
        qsizetype running;
        qsizetype queued;
    };
    QList<Seen> seen;
    int finished = 0;
    QObject::connect(&checker, &OnlineCheckerDirect::sig_checkerResult, &checker,
                     [&](int, bool online) {
                         EXPECT_FALSE(online);
                         seen.append({ checker.instances().size(), checker.queue().size() });
                     });
    QObject::connect(&checker, &OnlineCheckerDirect::sig_checkerFinished, &checker,
                     [&]() {
                         EXPECT_EQ(seen.size(), 31);
                         ++finished;
                     });

    checker.start(computers);
    EXPECT_EQ(checker.instances().size(), 30);
    EXPECT_EQ(checker.queue().size(), 1);

    ASSERT_TRUE(waitUntil([&] { return finished > 0; }));
    ASSERT_EQ(seen.size(), 31);
    // The 31st starts when the first check completes, not before.
    EXPECT_EQ(seen[0].running, 30);
    EXPECT_EQ(seen[0].queued, 1);
    for (qsizetype i = 1; i < seen.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].running, 31 - i);
        EXPECT_EQ(seen[i].queued, 0);
    }
    EXPECT_EQ(finished, 1);
}

TEST_F(OnlineCheckerTest, DirectCheckWithoutPortUsesTheDefaultHostPort)
{
    OnlineCheckerDirect checker(std::chrono::milliseconds(200));
    bool finished = false;
    QObject::connect(&checker, &OnlineCheckerDirect::sig_checkerFinished, &checker,
                     [&finished]() { finished = true; });

    // A name that cannot resolve: nothing is connected to, whatever listens on that port.
    checker.start({ computer(1, "computer.invalid", 0) });
    ASSERT_EQ(checker.instances().size(), 1);
    EXPECT_EQ(checker.instances().front()->port(), OnlineCheckerDirect::kDefaultPort);
    EXPECT_TRUE(waitUntil([&finished] { return finished; }));
}

TEST_F(OnlineCheckerTest, RouterAnswerWithNothingQueuedIsIgnored)
{
    RouterConfig config = routerConfig();
    OnlineCheckerRouter checker(config);
    QList<Result> results;
    QObject::connect(&checker, &OnlineCheckerRouter::sig_checkerResult, &checker,
                     [&results](int id, bool online) { results.append({ id, online }); });

    proto::router::RouterToPeer answer;
    answer.mutable_host_status()->set_status(proto::router::HostStatus::STATUS_ONLINE);
    const QByteArray buffer = QByteArray::fromStdString(answer.SerializeAsString());

    base::ScopedLogCapture log;
    ASSERT_TRUE(QMetaObject::invokeMethod(&checker, "onTcpMessageReceived", Qt::DirectConnection,
                                          Q_ARG(uint8_t, 0), Q_ARG(QByteArray, buffer)));
    EXPECT_TRUE(results.isEmpty());
    EXPECT_TRUE(log.contains("no computer is queued"));
}

} // namespace
} // namespace client
