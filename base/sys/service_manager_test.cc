#include "base/sys/local_service_manager.h"
#include "base/sys/service_dispatcher.h"
#include "base/sys/sessions.h"
#include "base/sys/systemd_service_manager.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "base/testing/test_support.h"

#include <csignal>

#include <gtest/gtest.h>

namespace base::sys {
namespace {

class LocalServiceManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        old_root_ = qgetenv("KELTO_SYS_ROOT");
        qputenv("KELTO_SYS_ROOT", root_.path().toLocal8Bit());
    }
    void TearDown() override
    {
        if (old_root_.isEmpty())
            qunsetenv("KELTO_SYS_ROOT");
        else
            qputenv("KELTO_SYS_ROOT", old_root_);
    }

    static ServiceConfig config(const QString& name)
    {
        ServiceConfig result;
        result.name = name;
        result.display_name = QStringLiteral("Display ") + name;
        result.binary_path = QStringLiteral("\"/bin/sleep\" 30");
        result.dependencies = { QStringLiteral("dep-a") };
        result.description = QStringLiteral("Description");
        return result;
    }

    QTemporaryDir root_;
    QByteArray old_root_;
    LocalServiceManager manager_;
};

TEST_F(LocalServiceManagerTest, RecordsRoundTrip)
{
    ASSERT_EQ(manager_.install(config(QStringLiteral("svc-one"))), 0u);
    EXPECT_EQ(manager_.install(config(QStringLiteral("svc-one"))), uint32_t(SERVICE_ERROR_EXISTS));
    EXPECT_TRUE(manager_.errorDetail().contains(LocalServiceManager::recordPath(QStringLiteral("svc-one"))))
        << manager_.errorDetail().toStdString();
    manager_.clearErrorDetail();

    ServiceConfig read;
    ASSERT_EQ(manager_.queryConfig(QStringLiteral("svc-one"), &read), 0u);
    EXPECT_EQ(read.display_name, "Display svc-one");
    EXPECT_EQ(read.binary_path, "\"/bin/sleep\" 30");
    EXPECT_EQ(read.dependencies, QStringList{ "dep-a" });
    EXPECT_EQ(read.start_type, uint32_t(SERVICE_START_TYPE_AUTO));

    ServiceConfigChange change;
    change.description = QStringLiteral("Changed");
    change.start_type = SERVICE_START_TYPE_DISABLED;
    ASSERT_EQ(manager_.changeConfig(QStringLiteral("svc-one"), change), 0u);
    ASSERT_EQ(manager_.queryConfig(QStringLiteral("svc-one"), &read), 0u);
    EXPECT_EQ(read.description, "Changed");
    EXPECT_EQ(read.display_name, "Display svc-one");
    EXPECT_EQ(manager_.start(QStringLiteral("svc-one"), {}), uint32_t(SERVICE_ERROR_DISABLED));

    const QList<ServiceEntry> entries = manager_.enumerate(ServiceManager::KIND_SERVICES);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].config.name, "svc-one");
    EXPECT_EQ(entries[0].status.state, uint32_t(SERVICE_STATE_STOPPED));

    EXPECT_EQ(manager_.remove(QStringLiteral("svc-one")), 0u);
    EXPECT_EQ(manager_.queryConfig(QStringLiteral("svc-one"), &read), uint32_t(SERVICE_ERROR_DOES_NOT_EXIST));
}

TEST_F(LocalServiceManagerTest, FailuresNameTheirCause)
{
    const QString record = root_.filePath(QStringLiteral("services/svc-missing.json"));
    ServiceConfig read;
    EXPECT_EQ(manager_.queryConfig(QStringLiteral("svc-missing"), &read), uint32_t(SERVICE_ERROR_DOES_NOT_EXIST));
    EXPECT_EQ(manager_.errorDetail(), QStringLiteral("no service record ") + record);

    // The records' folder is taken by a file: the record cannot be written, and the detail says
    // which file and why.
    manager_.clearErrorDetail();
    {
        QFile blocker(root_.filePath(QStringLiteral("services")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(manager_.install(config(QStringLiteral("svc-missing"))), uint32_t(ERROR_CODE_ACCESS_DENIED));
    EXPECT_EQ(manager_.errorDetail(), QStringLiteral("cannot write ") + record + QStringLiteral(": Not a directory 14"));

    // A program that cannot run.
    QFile::remove(root_.filePath(QStringLiteral("services")));
    ServiceConfig broken = config(QStringLiteral("svc-broken"));
    broken.binary_path = QStringLiteral("\"") + root_.filePath(QStringLiteral("no-such-program")) + QStringLiteral("\"");
    ASSERT_EQ(manager_.install(broken), 0u);
    manager_.clearErrorDetail();
    EXPECT_EQ(manager_.start(QStringLiteral("svc-broken"), {}), uint32_t(ERROR_CODE_FILE_NOT_FOUND));
    EXPECT_TRUE(manager_.errorDetail().startsWith(QStringLiteral("cannot run ") + root_.filePath(QStringLiteral("no-such-program")) +
                                                  QStringLiteral(": No such file or directory")))
        << manager_.errorDetail().toStdString();
}

TEST_F(LocalServiceManagerTest, NamesThatCannotBeServices)
{
    for (const char* name : { "", "..", "a/b", "../escape", "with space", "semi;colon" })
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(manager_.install(config(QString::fromLatin1(name))), uint32_t(SERVICE_ERROR_INVALID_NAME));
    }
    EXPECT_TRUE(QDir(root_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty() ||
                QDir(root_.filePath("services")).isEmpty());
}

TEST_F(LocalServiceManagerTest, ProcessStateDecidesTheStatus)
{
    ASSERT_EQ(manager_.install(config(QStringLiteral("sleeper"))), 0u);
    ServiceStatus status;
    EXPECT_EQ(manager_.control(QStringLiteral("sleeper"), SERVICE_CONTROL_STOP, 0, 0, &status),
              uint32_t(SERVICE_ERROR_NOT_ACTIVE));

    // A process that never reaches a dispatcher stays START_PENDING and accepts no stop.
    ASSERT_EQ(manager_.start(QStringLiteral("sleeper"), { QStringLiteral("--log-level"), QStringLiteral("0") }), 0u);
    ASSERT_EQ(manager_.queryStatus(QStringLiteral("sleeper"), &status), 0u);
    EXPECT_EQ(status.state, uint32_t(SERVICE_STATE_START_PENDING));
    EXPECT_GT(status.pid, 0);
    EXPECT_EQ(manager_.start(QStringLiteral("sleeper"), {}), uint32_t(SERVICE_ERROR_ALREADY_RUNNING));
    EXPECT_EQ(manager_.control(QStringLiteral("sleeper"), SERVICE_CONTROL_STOP, 0, 0, nullptr),
              uint32_t(SERVICE_ERROR_CANNOT_ACCEPT_CTRL));

    // Marked for deletion while it runs; gone once its process has died.
    EXPECT_EQ(manager_.remove(QStringLiteral("sleeper")), 0u);
    EXPECT_EQ(manager_.remove(QStringLiteral("sleeper")), uint32_t(SERVICE_ERROR_MARKED_FOR_DELETE));
    EXPECT_EQ(manager_.install(config(QStringLiteral("sleeper"))), uint32_t(SERVICE_ERROR_MARKED_FOR_DELETE));
    ASSERT_EQ(::kill(static_cast<pid_t>(status.pid), SIGKILL), 0);
    EXPECT_TRUE(testing::waitUntil([&]() {
        ServiceConfig unused;
        return manager_.queryConfig(QStringLiteral("sleeper"), &unused) == SERVICE_ERROR_DOES_NOT_EXIST;
    }));
}

// A service that reported it stopped is stopping until its process has ended, as under systemd,
// and a pid another process took over later does not keep it so.
TEST_F(LocalServiceManagerTest, StoppedServiceWhoseProcessStillEndsIsStopping)
{
    const QString name = QStringLiteral("ender");
    ASSERT_EQ(manager_.install(config(name)), 0u);
    ASSERT_EQ(manager_.start(name, {}), 0u);
    ServiceStatus status;
    ASSERT_EQ(manager_.queryStatus(name, &status), 0u);
    const int64_t pid = status.pid;
    ASSERT_GT(pid, 0);

    ServiceStatus reported;
    reported.state = SERVICE_STATE_STOPPED;
    reported.pid = pid;
    ASSERT_TRUE(LocalServiceManager::writeStatus(name, reported));
    ASSERT_EQ(manager_.queryStatus(name, &status), 0u);
    EXPECT_EQ(status.state, uint32_t(SERVICE_STATE_STOP_PENDING));
    EXPECT_EQ(status.controls_accepted, 0u);
    EXPECT_EQ(manager_.start(name, {}), uint32_t(SERVICE_ERROR_ALREADY_RUNNING));

    // The same pid with another start time is another process.
    QFile file(LocalServiceManager::statusPath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    ASSERT_TRUE(object.contains(QStringLiteral("pidStart")));
    object[QStringLiteral("pidStart")] = object.value(QStringLiteral("pidStart")).toInteger() + 1;
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(object).toJson());
    file.close();
    ASSERT_EQ(manager_.queryStatus(name, &status), 0u);
    EXPECT_EQ(status.state, uint32_t(SERVICE_STATE_STOPPED));

    ASSERT_TRUE(LocalServiceManager::writeStatus(name, reported));
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    EXPECT_TRUE(testing::waitUntil([&]() {
        return manager_.queryStatus(name, &status) == 0u && status.state == SERVICE_STATE_STOPPED;
    }));
}

TEST_F(LocalServiceManagerTest, DriversAreKernelModules)
{
    QTemporaryDir fake;
    ASSERT_TRUE(fake.isValid());
    ASSERT_TRUE(QDir().mkpath(fake.filePath("proc")));
    QFile modules(fake.filePath("proc/modules"));
    ASSERT_TRUE(modules.open(QIODevice::WriteOnly));
    modules.write("snd 126976 3 snd_pcm, Live 0x0000000000000000\n"
                  "loading 16384 0 - Loading 0x0000000000000000\n"
                  "broken line\n");
    modules.close();
    qputenv("KELTO_SYSFS_ROOT", fake.path().toLocal8Bit());
    const QList<ServiceEntry> drivers = manager_.enumerate(ServiceManager::KIND_DRIVERS);
    qunsetenv("KELTO_SYSFS_ROOT");

    ASSERT_EQ(drivers.size(), 2);
    EXPECT_EQ(drivers[0].config.name, "snd");
    EXPECT_EQ(drivers[0].status.state, uint32_t(SERVICE_STATE_RUNNING));
    EXPECT_EQ(drivers[0].config.start_type, uint32_t(SERVICE_START_TYPE_SYSTEM));
    EXPECT_EQ(drivers[1].status.state, uint32_t(SERVICE_STATE_STOPPED));
}

TEST(SessionChangesTest, EventsBetweenSnapshots)
{
    auto session = [](uint32_t id, const char* name, uint32_t state, const char* user, bool locked) {
        SessionRecord record;
        record.id = id;
        record.name = QString::fromLatin1(name);
        record.state = state;
        record.user = QString::fromLatin1(user);
        record.locked = locked;
        return record;
    };
    const QList<SessionRecord> before = {
        session(1, "console", SESSION_STATE_ACTIVE, "alice", false),
        session(2, "remote#1", SESSION_STATE_ACTIVE, "bob", false),
        session(3, "remote#2", SESSION_STATE_ACTIVE, "carol", false),
    };
    const QList<SessionRecord> after = {
        session(1, "console", SESSION_STATE_ACTIVE, "alice", true),
        session(2, "remote#1", SESSION_STATE_DISCONNECTED, "bob", false),
        session(4, "remote#3", SESSION_STATE_ACTIVE, "dave", false),
    };
    const QList<SessionChange> expected = {
        { SESSION_EVENT_LOCK, 1 },
        { SESSION_EVENT_REMOTE_DISCONNECT, 2 },
        { SESSION_EVENT_REMOTE_CONNECT, 4 },
        { SESSION_EVENT_LOGON, 4 },
        { SESSION_EVENT_LOGOFF, 3 },
    };
    EXPECT_TRUE(sessionChanges(before, after) == expected);
    EXPECT_TRUE(sessionChanges(after, after).isEmpty());
}

TEST(ServiceDispatcherTest, NotStartedByTheRegistry)
{
    bool called = false;
    EXPECT_EQ(runServiceDispatcher(QStringLiteral("kelto-nothing"), [&](const QStringList&) { called = true; }),
              uint32_t(SERVICE_ERROR_FAILED_CONTROLLER_CONNECT));
    EXPECT_FALSE(called);
    EXPECT_FALSE(registerServiceControlHandler(QStringLiteral("kelto-nothing"),
                                               [](uint32_t, uint32_t, uint32_t) { return 0u; }));
    EXPECT_FALSE(setServiceStatus(ServiceStatus()));
}

TEST(SystemdServiceManagerTest, DependenciesWithoutAUnitAreLeftOut)
{
    // A stand-in systemctl that knows one unit besides nothing else.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString systemctl = dir.filePath(QStringLiteral("systemctl"));
    {
        QFile script(systemctl);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n"
                     "if [ \"$1\" = show ]; then\n"
                     "  for last; do :; done\n"
                     "  if [ \"$last\" = network-online.service ]; then echo LoadState=loaded;\n"
                     "  else echo LoadState=not-found; fi\n"
                     "fi\n"
                     "exit 0\n");
    }
    ASSERT_TRUE(QFile::setPermissions(systemctl, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner));

    const QString unit_dir = dir.filePath(QStringLiteral("units"));
    SystemdServiceManager manager(unit_dir, dir.filePath(QStringLiteral("run")), systemctl);
    ServiceConfig config;
    config.name = QStringLiteral("kelto-host-service");
    config.display_name = QStringLiteral("Kelto Host Service");
    config.binary_path = QStringLiteral("\"/opt/kelto/kelto\" --host-service");
    config.dependencies = { QStringLiteral("RpcSs"), QStringLiteral("network-online"), QStringLiteral("AFD") };
    ASSERT_EQ(manager.install(config), 0u);

    QFile unit(unit_dir + QStringLiteral("/kelto-host-service.service"));
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    const QByteArray text = unit.readAll();
    EXPECT_TRUE(text.contains("Requires=network-online.service\n")) << text.toStdString();
    EXPECT_FALSE(text.contains("RpcSs"));
    EXPECT_FALSE(text.contains("AFD"));
}

TEST(SystemdServiceManagerTest, UnitFileRoundTrip)
{
    ServiceConfig config;
    config.name = QStringLiteral("kelto-service");
    config.display_name = QStringLiteral("Kelto 100% Service");
    config.binary_path = QStringLiteral("\"/opt/kelto/kelto\" --service");
    config.dependencies = { QStringLiteral("network-online"), QStringLiteral("bad name") };
    config.description = QStringLiteral("Line one\nline two");
    config.restart_delay_ms = 60000;

    const QString text = SystemdServiceManager::unitFileText(config, QStringLiteral("/run/kelto"));
    EXPECT_TRUE(text.contains("Type=notify\n"));
    EXPECT_TRUE(text.contains("ExecStart=\"/opt/kelto/kelto\" --service $KELTO_START_ARGS\n"));
    EXPECT_TRUE(text.contains("EnvironmentFile=-/run/kelto/kelto-service.env\n"));
    EXPECT_TRUE(text.contains("Description=Kelto 100%% Service\n"));
    EXPECT_TRUE(text.contains("Requires=network-online.service\n"));
    EXPECT_TRUE(text.contains("RestartSec=60000ms\n"));
    EXPECT_TRUE(text.contains("LimitNOFILE=65536\n"));
    EXPECT_FALSE(text.contains("bad name"));

    ServiceConfig parsed;
    ASSERT_TRUE(SystemdServiceManager::parseUnitFile(text, &parsed));
    EXPECT_EQ(parsed.name, config.name);
    EXPECT_EQ(parsed.display_name, config.display_name);
    EXPECT_EQ(parsed.binary_path, config.binary_path);
    EXPECT_EQ(parsed.dependencies, QStringList{ "network-online" });
    EXPECT_EQ(parsed.description, "Line one line two");
    EXPECT_EQ(parsed.restart_delay_ms, 60000);
    EXPECT_FALSE(SystemdServiceManager::parseUnitFile("[Unit]\nDescription=x\n", &parsed));

    EXPECT_EQ(systemdNotifyText(ServiceStatus{ SERVICE_STATE_RUNNING }), "READY=1\nSTATUS=Running");
    EXPECT_TRUE(systemdNotifyText(ServiceStatus{ SERVICE_STATE_STOP_PENDING }).startsWith("STOPPING=1"));
    EXPECT_EQ(SystemdServiceManager::stateFromActiveState("deactivating"), uint32_t(SERVICE_STATE_STOP_PENDING));
    EXPECT_EQ(SystemdServiceManager::stateFromActiveState("failed"), uint32_t(SERVICE_STATE_STOPPED));
}

// A stand-in for systemctl that records its arguments and answers "show" from a file.
class FakeSystemctlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        const QString script = dir_.filePath("systemctl");
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n"
                   "echo \"$*\" >> \"$(dirname \"$0\")/calls\"\n"
                   "if grep -qx \"$1\" \"$(dirname \"$0\")/refused\" 2>/dev/null; then\n"
                   "  if [ -f \"$(dirname \"$0\")/refusal\" ]; then cat \"$(dirname \"$0\")/refusal\" >&2;\n"
                   "  else echo \"Access denied by policy\" >&2; fi; exit 4\n"
                   "fi\n"
                   "if [ \"$1\" = show ]; then cat \"$(dirname \"$0\")/show\" 2>/dev/null; fi\n"
                   "exit 0\n");
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        setShow("LoadState=not-found\nActiveState=inactive\nMainPID=0\n");
    }

    void setShow(const QByteArray& text)
    {
        QFile file(dir_.filePath("show"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QStringList calls()
    {
        QFile file(dir_.filePath("calls"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir dir_;
};

TEST_F(FakeSystemctlTest, CommandsOfAServiceLife)
{
    SystemdServiceManager manager(dir_.filePath("units"), dir_.filePath("env"), dir_.filePath("systemctl"));
    ServiceConfig config;
    config.name = QStringLiteral("kelto-service");
    config.display_name = QStringLiteral("Kelto Service");
    config.binary_path = QStringLiteral("\"/opt/kelto/kelto\" --service");

    ASSERT_EQ(manager.install(config), 0u);
    EXPECT_TRUE(QFile::exists(dir_.filePath("units/kelto-service.service")));
    EXPECT_EQ(manager.install(config), uint32_t(SERVICE_ERROR_EXISTS));
    // Said with what is there: "already exists" alone does not tell a person what.
    EXPECT_TRUE(manager.errorDetail().contains(dir_.filePath("units/kelto-service.service")))
        << manager.errorDetail().toStdString();
    manager.clearErrorDetail();

    setShow("LoadState=loaded\nActiveState=inactive\nMainPID=0\n");
    ASSERT_EQ(manager.start(QStringLiteral("kelto-service"), { "--log-level", "1" }), 0u);
    QFile env(dir_.filePath("env/kelto-service.env"));
    ASSERT_TRUE(env.open(QIODevice::ReadOnly));
    EXPECT_EQ(env.readAll(), "KELTO_START_ARGS=--log-level 1\n");
    EXPECT_EQ(manager.start(QStringLiteral("kelto-service"), { "two words" }),
              uint32_t(ERROR_CODE_CALL_NOT_IMPLEMENTED));

    setShow("LoadState=loaded\nActiveState=active\nMainPID=42\n");
    ServiceStatus status;
    ASSERT_EQ(manager.queryStatus(QStringLiteral("kelto-service"), &status), 0u);
    EXPECT_EQ(status.state, uint32_t(SERVICE_STATE_RUNNING));
    EXPECT_EQ(status.pid, 42);
    EXPECT_EQ(manager.control(QStringLiteral("kelto-service"), SERVICE_CONTROL_STOP, 0, 0, nullptr), 0u);
    EXPECT_EQ(manager.remove(QStringLiteral("kelto-service")), 0u);
    EXPECT_FALSE(QFile::exists(dir_.filePath("units/kelto-service.service")));

    // Never a password prompt: an ordinary user's refusal comes back as an answer.
    const QStringList expected = {
        "show --no-ask-password --no-pager -p LoadState kelto-service.service",
        "daemon-reload --no-ask-password",
        "enable --no-ask-password kelto-service.service",
        "show --no-ask-password --no-pager -p LoadState,ActiveState,MainPID kelto-service.service",
        "start --no-ask-password --no-block kelto-service.service",
        "show --no-ask-password --no-pager -p LoadState,ActiveState,MainPID kelto-service.service",
        "show --no-ask-password --no-pager -p LoadState,ActiveState,MainPID kelto-service.service",
        "show --no-ask-password --no-pager -p LoadState,ActiveState,MainPID kelto-service.service",
        "stop --no-ask-password --no-block kelto-service.service",
        "disable --no-ask-password kelto-service.service",
        "daemon-reload --no-ask-password",
    };
    EXPECT_EQ(calls().join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
}

// A refusal carries what failed on this system: the unit that is missing, the systemctl command
// with its exit code and message, the folder that cannot be written.
TEST_F(FakeSystemctlTest, FailuresNameTheirCause)
{
    const QString units = dir_.filePath("units");
    SystemdServiceManager manager(units, dir_.filePath("env"), dir_.filePath("systemctl"));
    const QString name = QStringLiteral("kelto-service");

    ServiceStatus status;
    EXPECT_EQ(manager.queryStatus(name, &status), uint32_t(SERVICE_ERROR_DOES_NOT_EXIST));
    EXPECT_TRUE(manager.errorDetail().contains("kelto-service.service")) << manager.errorDetail().toStdString();
    EXPECT_TRUE(manager.errorDetail().contains(units)) << manager.errorDetail().toStdString();

    manager.clearErrorDetail();
    setShow("LoadState=loaded\nActiveState=inactive\nMainPID=0\n");
    {
        QFile refused(dir_.filePath("refused"));
        ASSERT_TRUE(refused.open(QIODevice::WriteOnly));
        refused.write("start\n");
    }
    EXPECT_EQ(manager.start(name, {}), uint32_t(SERVICE_ERROR_GEN_FAILURE));
    EXPECT_TRUE(manager.errorDetail().contains("start --no-block kelto-service.service exited with 4: "
                                               "Access denied by policy"))
        << manager.errorDetail().toStdString();

    // An answer that moves the terminal's cursor comes back as one plain line.
    manager.clearErrorDetail();
    {
        QFile refusal(dir_.filePath("refusal"));
        ASSERT_TRUE(refusal.open(QIODevice::WriteOnly));
        refusal.write("==== AUTHENTICATING ====\r\x1b[0mFailed to start: Permission denied\r\n");
    }
    EXPECT_EQ(manager.start(name, {}), uint32_t(SERVICE_ERROR_GEN_FAILURE));
    EXPECT_TRUE(manager.errorDetail().endsWith("==== AUTHENTICATING ==== [0mFailed to start: Permission denied"))
        << manager.errorDetail().toStdString();
    QFile::remove(dir_.filePath("refusal"));

    // The unit folder is taken by a file.
    manager.clearErrorDetail();
    setShow("LoadState=not-found\n");
    {
        QFile blocker(units);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    ServiceConfig config;
    config.name = name;
    config.binary_path = QStringLiteral("\"/opt/kelto/kelto\" --service");
    EXPECT_EQ(manager.install(config), uint32_t(ERROR_CODE_ACCESS_DENIED));
    EXPECT_TRUE(manager.errorDetail().contains(units)) << manager.errorDetail().toStdString();
}

TEST(SystemdServiceManagerTest, RealSystemd)
{
    if (!ServiceManager::isSystemdRunning())
        GTEST_SKIP() << "systemd is not running as the init system here";
    SystemdServiceManager manager;
    ServiceStatus status;
    EXPECT_EQ(manager.queryStatus(QStringLiteral("kelto-no-such-unit"), &status),
              uint32_t(SERVICE_ERROR_DOES_NOT_EXIST));
    EXPECT_FALSE(manager.enumerate(ServiceManager::KIND_SERVICES).isEmpty());
}

} // namespace
} // namespace base::sys
