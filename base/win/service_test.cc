#include "base/win/service.h"

#include "base/logging.h"
#include "base/sys/service_manager.h"
#include "base/testing/test_support.h"
#include "base/win/service_controller.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace base {
namespace {

const QString kServiceName = QStringLiteral("kelto-test-service");

QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST(ServiceNamesTest, SessionStatusAndStateNames)
{
    struct Case { uint32_t value; const char* name; } statuses[] = {
        { 1, "CONSOLE_CONNECT" }, { 7, "SESSION_LOCK" }, { 11, "SESSION_TERMINATE" },
        { 0, "UNKNOWN" }, { 12, "UNKNOWN" },
    };
    for (const Case& c : statuses)
    {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(sessionStatusToString(static_cast<SessionStatus>(c.value)), c.name);
    }
    EXPECT_EQ(serviceStateToString(3), "SERVICE_STOP_PENDING");
    EXPECT_EQ(serviceStateToString(9), "Unknown State (9)");
}

TEST(ServiceNamesTest, LogLevelFromStartArguments)
{
    struct Case { QStringList args; int32_t level; bool found; } cases[] = {
        { { "svc", "--log-level", "2" }, 2, true },
        { { "svc", "--log-level", "abc" }, 0, false },
        { { "svc", "--log-level" }, 0, false },
        { { "svc", "--log-level", "1", "--log-level", "3" }, 3, true },
        { { "svc", "--log-level", "7" }, 7, true },
        { { "svc", "--LOG-LEVEL", "2" }, 0, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        bool found = !c.found;
        EXPECT_EQ(serviceLogLevelFromArgs(c.args, &found), c.level);
        EXPECT_EQ(found, c.found);
    }
}

// Each test gets an emulated system of its own below a temporary folder.
class EmulatedServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        old_root_ = qgetenv("KELTO_SYS_ROOT");
        qputenv("KELTO_SYS_ROOT", root_.path().toLocal8Bit());
        events_ = root_.filePath(QStringLiteral("events.log"));
    }

    void TearDown() override
    {
        // Never leave a test service running, not even a hung one.
        if (ServiceController::isStarted(kServiceName) && !ServiceController::open(kServiceName).stop())
        {
            sys::ServiceStatus status;
            if (sys::ServiceManager::create()->queryStatus(kServiceName, &status) == 0 && status.pid > 0)
                ::kill(static_cast<pid_t>(status.pid), SIGKILL);
        }
        if (old_root_.isEmpty())
            qunsetenv("KELTO_SYS_ROOT");
        else
            qputenv("KELTO_SYS_ROOT", old_root_);
    }

    bool waitForLine(const QString& line)
    {
        return testing::waitUntil([&]() { return readLines(events_).contains(line); });
    }

    QTemporaryDir root_;
    QByteArray old_root_;
    QString events_;
    const QString body_ = QStringLiteral(KELTO_SERVICE_TEST_BODY);
};

TEST_F(EmulatedServiceTest, LifeOfAService)
{
    ServiceController controller = ServiceController::install(
        kServiceName, QStringLiteral("Kelto Test Service"), body_, QStringLiteral("--events ") + events_);
    ASSERT_TRUE(controller.isValid());
    EXPECT_TRUE(ServiceController::isInstalled(kServiceName));
    EXPECT_EQ(controller.filePath(), QLatin1Char('"') + body_ + QStringLiteral("\" --events ") + events_);
    EXPECT_FALSE(ServiceController::install(kServiceName, QStringLiteral("Again"), body_).isValid());
    EXPECT_TRUE(controller.setDescription(QStringLiteral("Runs the tests")));
    EXPECT_FALSE(controller.isRunning());

    ASSERT_TRUE(controller.start());
    ASSERT_TRUE(testing::waitUntil([&]() { return controller.isRunning(); }));
    ASSERT_TRUE(waitForLine(QStringLiteral("start")));
    EXPECT_TRUE(readLines(events_).contains(QStringLiteral("log-level %1").arg(minLogLevel())));

    std::unique_ptr<sys::ServiceManager> manager = sys::ServiceManager::create();
    sys::ServiceStatus status;
    ASSERT_EQ(manager->queryStatus(kServiceName, &status), 0u);
    EXPECT_EQ(status.state, sys::SERVICE_STATE_RUNNING);
    EXPECT_EQ(status.controls_accepted, 0xC5u);
    EXPECT_EQ(status.checkpoint, 0u);

    manager->broadcastControl(sys::SERVICE_CONTROL_SESSIONCHANGE, sys::SERVICE_ACCEPT_SESSIONCHANGE, 7, 3);
    EXPECT_TRUE(waitForLine(QStringLiteral("session SESSION_LOCK 3")));
    EXPECT_EQ(manager->control(kServiceName, sys::SERVICE_CONTROL_POWEREVENT, 10, 0, nullptr), 0u);
    EXPECT_TRUE(waitForLine(QStringLiteral("power 10")));
    // Pause is not among the handled controls.
    EXPECT_EQ(manager->control(kServiceName, sys::SERVICE_CONTROL_PAUSE, 0, 0, nullptr), 120u);
    EXPECT_EQ(manager->control(kServiceName, sys::SERVICE_CONTROL_INTERROGATE, 0, 0, nullptr), 0u);

    // A running service is only marked for deletion.
    EXPECT_FALSE(ServiceController::remove(kServiceName));
    EXPECT_TRUE(ServiceController::isInstalled(kServiceName));

    EXPECT_TRUE(controller.stop());
    EXPECT_TRUE(readLines(events_).contains(QStringLiteral("stop SERVICE_STOP_PENDING")));
    EXPECT_FALSE(controller.isRunning());
    EXPECT_FALSE(ServiceController::isInstalled(kServiceName));
}

TEST_F(EmulatedServiceTest, SessionEventsFromTheTestTool)
{
    ServiceController controller = ServiceController::install(
        kServiceName, QStringLiteral("Kelto Test Service"), body_, QStringLiteral("--events ") + events_);
    ASSERT_TRUE(controller.isValid());
    ASSERT_TRUE(controller.start());
    ASSERT_TRUE(testing::waitUntil([&]() { return controller.isRunning(); }));

    auto tool = [](const QStringList& args) {
        QProcess process;
        process.start(QStringLiteral(KELTO_SYS_TOOL), args);
        return process.waitForFinished(30000) && process.exitCode() == 0;
    };
    ASSERT_TRUE(tool({ "session", "add", "alice", ":150" }));
    ASSERT_TRUE(tool({ "session", "lock", "1" }));
    ASSERT_TRUE(tool({ "session", "logoff", "1" }));
    EXPECT_FALSE(tool({ "session", "lock", "1" }));

    for (const char* line : { "session CONSOLE_CONNECT 1", "session SESSION_LOGON 1", "session SESSION_LOCK 1",
                              "session SESSION_LOGOFF 1" })
    {
        SCOPED_TRACE(line);
        EXPECT_TRUE(waitForLine(QString::fromLatin1(line)));
    }
    EXPECT_TRUE(controller.stop());
}

TEST_F(EmulatedServiceTest, StopOfAStoppedServiceAndRemoval)
{
    ServiceController controller = ServiceController::install(
        kServiceName, QStringLiteral("Kelto Test Service"), body_);
    ASSERT_TRUE(controller.isValid());
    EXPECT_EQ(controller.filePath(), QLatin1Char('"') + body_ + QLatin1Char('"'));
    EXPECT_TRUE(controller.setFilePath(QStringLiteral("/opt/kelto/kelto"), QStringLiteral("--service")));
    EXPECT_EQ(ServiceController::open(kServiceName).filePath(), "\"/opt/kelto/kelto\" --service");
    EXPECT_FALSE(controller.stop());
    EXPECT_FALSE(ServiceController::isStarted(kServiceName));

    EXPECT_TRUE(ServiceController::remove(kServiceName));
    EXPECT_FALSE(ServiceController::isInstalled(kServiceName));
    EXPECT_FALSE(ServiceController::open(kServiceName).isValid());
    EXPECT_FALSE(ServiceController::remove(kServiceName));
}

TEST_F(EmulatedServiceTest, StartOfAServiceThatDiesAtOnce)
{
    ServiceController controller =
        ServiceController::install(kServiceName, QStringLiteral("Dies"), QStringLiteral("/bin/false"));
    ASSERT_TRUE(controller.isValid());
    EXPECT_FALSE(controller.start());
    EXPECT_FALSE(ServiceController::isStarted(kServiceName));

    // A program that does not exist cannot be started at all.
    ASSERT_TRUE(controller.setFilePath(root_.filePath(QStringLiteral("missing"))));
    EXPECT_FALSE(controller.start());
}

TEST_F(EmulatedServiceTest, ControlAfterTheEventLoopEndedReturns)
{
    ServiceController controller = ServiceController::install(
        kServiceName, QStringLiteral("Kelto Test Service"), body_, QStringLiteral("--events ") + events_);
    ASSERT_TRUE(controller.isValid());
    ASSERT_TRUE(controller.start());
    ASSERT_TRUE(testing::waitUntil([&]() { return controller.isRunning(); }));

    // Power event 98 ends the loop, and the body sends itself a session change that arrives
    // after the loop has gone: the service must still come to its end.
    EXPECT_EQ(sys::ServiceManager::create()->control(kServiceName, sys::SERVICE_CONTROL_POWEREVENT, 98, 0, nullptr),
              0u);
    EXPECT_TRUE(testing::waitUntil([&]() { return !controller.isRunning(); }));
    EXPECT_FALSE(readLines(events_).contains(QStringLiteral("session SESSION_LOGON 2")));
}

TEST_F(EmulatedServiceTest, ConsoleModeWhenNotStartedByTheRegistry)
{
    QProcess process;
    process.start(body_, { QStringLiteral("--events"), events_, QStringLiteral("--quit-after-start") });
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(readLines(events_).count(QStringLiteral("start")), 1);
}

// A body started by systemd: status goes to the notify socket, SIGTERM asks it to stop and
// logind's PrepareForSleep signal arrives as power events.
class SystemdServiceTest : public EmulatedServiceTest
{
protected:
    void SetUp() override
    {
        EmulatedServiceTest::SetUp();
        // An abstract name, as systemd may give one: short whatever the depth of the temporary
        // folder.
        notify_path_ = QStringLiteral("@kelto-notify-%1-%2")
                           .arg(QCoreApplication::applicationPid())
                           .arg(QRandomGenerator::global()->generate());
        notify_fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(notify_fd_, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(notify_path_);
        ASSERT_LT(static_cast<size_t>(encoded.size()), sizeof(address.sun_path));
        std::memcpy(address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
        address.sun_path[0] = '\0';
        ASSERT_EQ(bind(notify_fd_, reinterpret_cast<sockaddr*>(&address),
                       static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + encoded.size())),
                  0);
    }

    void TearDown() override
    {
        if (notify_fd_ >= 0)
            close(notify_fd_);
        EmulatedServiceTest::TearDown();
    }

    // The next status datagram, or an empty one after |timeout_ms|.
    QByteArray nextNotification(int timeout_ms)
    {
        pollfd fd = { notify_fd_, POLLIN, 0 };
        if (poll(&fd, 1, timeout_ms) != 1)
            return QByteArray();
        char buffer[512];
        const ssize_t got = recv(notify_fd_, buffer, sizeof(buffer), 0);
        return got > 0 ? QByteArray(buffer, got) : QByteArray();
    }

    QString notify_path_;
    int notify_fd_ = -1;
};

TEST_F(SystemdServiceTest, StopDuringTheStartWaitsForTheStartAndPowerEventsArrive)
{
    const QString monitor_output = root_.filePath(QStringLiteral("monitor-output"));
    {
        QFile file(monitor_output);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray header =
            "signal time=1.0 sender=:1.4 -> destination=(null destination) serial=9 "
            "path=/org/freedesktop/login1; interface=org.freedesktop.login1.Manager; "
            "member=PrepareForSleep\n";
        file.write(header + "   boolean true\n" + header + "   boolean false\n");
    }

    QProcess body;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KELTO_SVC_NAME"), kServiceName);
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), notify_path_);
    environment.remove(QStringLiteral("KELTO_SVC_CONTROL"));
    body.setProcessEnvironment(environment);
    body.setProcessChannelMode(QProcess::ForwardedChannels);
    body.start(body_, { QStringLiteral("--events"), events_, QStringLiteral("--slow-start"),
                        QStringLiteral("500"), QStringLiteral("--power-monitor"), monitor_output });
    ASSERT_TRUE(body.waitForStarted(10000));

    // The stop request comes while the start handler still runs.
    QList<QByteArray> notifications;
    for (int i = 0; i < 10 && !notifications.contains(QByteArrayLiteral("STATUS=Starting")); ++i)
    {
        const QByteArray text = nextNotification(1000);
        if (!text.isEmpty())
            notifications.append(text);
    }
    ASSERT_TRUE(notifications.contains(QByteArrayLiteral("STATUS=Starting")));
    body.terminate();

    ASSERT_TRUE(body.waitForFinished(20000));
    EXPECT_EQ(body.exitStatus(), QProcess::NormalExit);
    for (QByteArray text = nextNotification(100); !text.isEmpty(); text = nextNotification(100))
        notifications.append(text);

    const qsizetype ready = notifications.indexOf(QByteArrayLiteral("READY=1\nSTATUS=Running"));
    const qsizetype stopping = notifications.indexOf(QByteArrayLiteral("STOPPING=1\nSTATUS=Stopping"));
    EXPECT_GE(ready, 0);
    EXPECT_GT(stopping, ready);
    EXPECT_EQ(notifications.lastIndexOf(QByteArrayLiteral("READY=1\nSTATUS=Running")), ready);

    const QStringList lines = readLines(events_);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QStringLiteral("start"));
    EXPECT_EQ(lines.filter(QStringLiteral("stop ")).size(), 1);
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("stop ")));
    const qsizetype suspend = lines.indexOf(QStringLiteral("power 4"));
    EXPECT_GT(suspend, 0);
    EXPECT_GT(lines.indexOf(QStringLiteral("power 18")), suspend);
}

} // namespace
} // namespace base
