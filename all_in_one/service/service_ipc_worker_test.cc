#include "all_in_one/service/service_ipc_worker.h"

#include "base/ipc/ipc_channel.h"
#include "base/ipc/ipc_server.h"
#include "base/sys/scoped_sys_root.h"
#include "base/testing/file_log.h"
#include "base/testing/test_support.h"
#include "host/testing/host_test_support.h"

#include <QMetaType>

#include "base/logging.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace all_in_one {
namespace {

using base::testing::waitUntil;

struct Events
{
    int connected = 0;
    int disconnected = 0;
    QList<QByteArray> messages;

    void attach(ServiceIpcWorker* worker, QObject* context)
    {
        QObject::connect(worker, &ServiceIpcWorker::sig_connected, context, [this]() { ++connected; });
        QObject::connect(worker, &ServiceIpcWorker::sig_disconnected, context, [this]() { ++disconnected; });
        QObject::connect(worker, &ServiceIpcWorker::sig_messageReceived, context,
                         [this](const QByteArray& data) { messages.append(data); });
    }
};

class ServiceIpcWorkerTest : public ::testing::Test
{
protected:
    // The tests look for INFO and WARNING lines.
    static void SetUpTestSuite() { log_ = std::make_unique<base::testing::ScopedFileLog>(); }
    static void TearDownTestSuite() { log_.reset(); }

    static inline std::unique_ptr<base::testing::ScopedFileLog> log_;

    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        qputenv("KELTO_IPC_DIR", (root_.path() + QStringLiteral("/ipc")).toLocal8Bit());
    }
    void TearDown() override { qunsetenv("KELTO_IPC_DIR"); }

    base::sys::ScopedSysRoot root_;
};

TEST_F(ServiceIpcWorkerTest, WithoutChannel)
{
    ServiceIpcWorker worker;
    QObject context;
    Events events;
    events.attach(&worker, &context);

    {
        base::testing::LogLines log;
        worker.send("lost");
        EXPECT_TRUE(log.contains(QStringLiteral("[ServiceIpcWorker] Cannot send, channel is not connected.")));
    }

    worker.disconnectFromService();
    EXPECT_EQ(events.disconnected, 1);

    worker.connectToService(base::IpcServer::createUniqueId());
    EXPECT_EQ(events.connected, 0);
    EXPECT_EQ(events.disconnected, 2);

    base::testing::LogLines log;
    worker.send("lost");
    EXPECT_TRUE(log.contains(QStringLiteral("Cannot send")));
}

TEST_F(ServiceIpcWorkerTest, WorkerOnItsThreadTalksToTheService)
{
    ServiceIpcWorker::registerMetaTypes();
    EXPECT_TRUE(QMetaType::fromName("all_in_one::ServiceIpcWorker*").isValid());

    base::IpcServer server;
    const QString id = base::IpcServer::createUniqueId();
    ASSERT_TRUE(server.start(id));
    std::unique_ptr<base::IpcChannel> service_end;
    QList<QByteArray> service_received;
    QObject::connect(&server, &base::IpcServer::sig_newConnection, &server, [&]() {
        service_end = server.nextPendingConnection();
        QObject::connect(service_end.get(), &base::IpcChannel::sig_messageReceived, &server,
                         [&](const QByteArray& data) { service_received.append(data); });
        service_end->resume();
    });

    ServiceIpcThread thread;
    thread.start();
    auto* worker = new ServiceIpcWorker();
    worker->moveToThread(&thread);
    QObject context;
    Events events;
    events.attach(worker, &context);

    QMetaObject::invokeMethod(worker, "connectToService", Qt::QueuedConnection, Q_ARG(QString, id));
    ASSERT_TRUE(waitUntil([&]() { return events.connected == 1 && service_end; }));

    service_end->send("ping");
    ASSERT_TRUE(waitUntil([&]() { return events.messages.size() == 1; }));
    EXPECT_EQ(events.messages[0], QByteArray("ping"));

    QMetaObject::invokeMethod(worker, "send", Qt::QueuedConnection, Q_ARG(QByteArray, QByteArray("pong")));
    ASSERT_TRUE(waitUntil([&]() { return service_received.size() == 1; }));
    EXPECT_EQ(service_received[0], QByteArray("pong"));

    QMetaObject::invokeMethod(worker, "disconnectFromService", Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&]() { return events.disconnected == 1; }));
    EXPECT_EQ(events.connected, 1);

    bool destroyed = false;
    QObject::connect(worker, &QObject::destroyed, &context, [&]() { destroyed = true; });
    worker->deleteLater();
    EXPECT_TRUE(waitUntil([&]() { return destroyed; }));
}

} // namespace
} // namespace all_in_one
