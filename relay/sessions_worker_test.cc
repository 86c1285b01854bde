#include "relay/sessions_worker.h"

#include "base/testing/test_support.h"
#include "relay/key_pool.h"
#include "relay/testing/relay_test_util.h"

#include <gtest/gtest.h>

namespace relay {
namespace {

using base::testing::waitUntil;
using testing::addKey;
using testing::handOver;
using testing::makeSecret;
using testing::RawClient;

TEST(RelaySessionsWorkerTest, ServesBothAddressFamiliesAndClosesEverythingWhenDestroyed)
{
    auto pool = std::make_shared<KeyPool>(nullptr);
    const proto::router::RelayKey key = addKey(pool.get());

    // No listen interface: one dual-stack socket takes IPv4 and IPv6 peers alike. Port 0 lets
    // the system choose; the worker reports the port it got.
    auto* worker = new SessionsWorker(QString(), 0, std::chrono::minutes(5),
                                      false, std::chrono::seconds(5), pool, 8);
    uint16_t port = 0;
    int started = 0;
    QObject::connect(worker, &SessionsWorker::sig_listening, [&](quint16 p) { port = p; });
    QObject::connect(worker, &SessionsWorker::sig_sessionStarted, [&] { ++started; });
    worker->start();
    ASSERT_TRUE(waitUntil([&] { return port != 0; }));

    RawClient v4(port);
    RawClient v6(port, true);
    ASSERT_TRUE(v4.isConnected());
    ASSERT_TRUE(v6.isConnected());
    ASSERT_TRUE(v4.send(handOver(key, makeSecret("families"))));
    ASSERT_TRUE(v6.send(handOver(key, makeSecret("families"))));
    ASSERT_TRUE(waitUntil([&] { return started == 1; }));
    ASSERT_TRUE(v4.send("across"));
    EXPECT_EQ(v6.read(6), QByteArray("across"));

    // The destructor returns only after the relay's thread has closed both connections.
    delete worker;
    EXPECT_TRUE(v4.waitClosed(std::chrono::milliseconds(0)));
    EXPECT_TRUE(v6.waitClosed(std::chrono::milliseconds(0)));
}

TEST(RelaySessionsWorkerTest, UnusableListenAddressIsReported)
{
    struct Case
    {
        const char* listen_interface;
        const char* why;
    } const cases[] = {
        { "relay.example", "not an address" },
        // A valid address that is not this computer's: the bind fails.
        { "192.0.2.1", "not a local address" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        SessionsWorker worker(QString::fromLatin1(c.listen_interface), 8070,
                              std::chrono::minutes(5), false, std::chrono::seconds(5),
                              std::make_shared<KeyPool>(nullptr), 8);
        bool failed = false;
        bool listening = false;
        QObject::connect(&worker, &SessionsWorker::sig_listenFailed, [&] { failed = true; });
        QObject::connect(&worker, &SessionsWorker::sig_listening, [&] { listening = true; });
        worker.start();
        EXPECT_TRUE(waitUntil([&] { return failed || listening; }));
        EXPECT_TRUE(failed);
    }
}

} // namespace
} // namespace relay
