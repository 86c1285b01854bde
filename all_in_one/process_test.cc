// The executable driven as a person or the service manager drives it, on the emulated service
// manager below a temporary system root. The executable is hard-linked into a temporary folder
// so that what it keeps beside itself (host settings, the router database) stays there.

#include "all_in_one/control/ui_control.h"
#include "base/peer/user_list.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/firewall.h"
#include "base/sys/scoped_sys_root.h"
#include "base/sys/scratch_user.h"
#include "base/sys/service_manager.h"
#include "base/sys/sys_root.h"
#include "base/sys/x11_display.h"
#include "base/testing/test_support.h"
#include "base/win/service_controller.h"
#include "host/system_settings.h"
#include "host/testing/host_test_support.h"
#include "base/net/tcp_test_util.h"
#include "host/testing/desktop_test_client.h"
#include "relay/settings.h"
#include "router/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace all_in_one {
namespace {

using base::testing::waitUntil;
using host::testing::writeJsonAtomically;

constexpr int kProcessTimeoutMs = 60000;
const char kServiceName[] = "kelto-service";

struct ProcessRun
{
    int exit_code = -1;
    QString out;
    QString err;
};

class ProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        // Beside the built executable, so that a hard link (same file system) can be made.
        folder_ = std::make_unique<QTemporaryDir>(QFileInfo(QStringLiteral(KELTO_ALL_IN_ONE)).absolutePath() +
                                                  QStringLiteral("/process_test_XXXXXX"));
        ASSERT_TRUE(folder_->isValid());
        // Installed as deep as a person may install it, more than 200 characters, whatever the
        // depth of the build folder: socket addresses and firewall rules must not depend on it.
        QString install = folder_->path();
        while (install.size() < 200)
            install += QStringLiteral("/company_product_version");
        bin_ = install + QStringLiteral("/bin");
        run_ = install + QStringLiteral("/run");
        ASSERT_TRUE(QDir().mkpath(bin_));
        ASSERT_TRUE(QDir().mkpath(run_));
        QFile::setPermissions(run_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        executable_ = bin_ + QStringLiteral("/kelto_all_in_one");
        if (::link(KELTO_ALL_IN_ONE, QFile::encodeName(executable_).constData()) != 0)
        {
            ASSERT_TRUE(QFile::copy(QStringLiteral(KELTO_ALL_IN_ONE), executable_));
        }

        host_port_ = base::testing::freeListenPorts(2);
        ASSERT_NE(host_port_, 0);
        const uint16_t router_port = base::testing::freeListenPorts();
        host::SystemSettings settings(bin_ + QStringLiteral("/") + QLatin1String(host::SystemSettings::kFileName));
        settings.setTcpPort(host_port_);
        settings.setHostEnabled(true);
        settings.setRouterEnabled(false);
        ASSERT_TRUE(settings.save());
        ASSERT_TRUE(host::testing::turnOffUpdateChecks(settings.filePath()));
        // Only the ports differ from a clean machine: fixed ports would meet other runs.
        ASSERT_TRUE(writeJsonAtomically(router::Settings().filePath(), QJsonObject{ { "port", router_port } }));
        ASSERT_TRUE(writeJsonAtomically(relay::Settings().filePath(),
                              QJsonObject{ { "router_port", router_port }, { "peer_port", base::testing::freeListenPorts() } }));

        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert("KELTO_SYS_ROOT", root_.path());
        environment_.insert("XDG_RUNTIME_DIR", run_);
        environment_.insert("KELTO_IPC_DIR", run_);
        environment_.insert("QT_QPA_PLATFORM", "offscreen");
        environment_.remove("KELTO_LOG_LEVEL");
        // The interfaces keep their settings in a home of their own, not the user's who runs the
        // tests, and look for no updates: nothing beyond 127.0.0.1 is reached.
        const QString home = install + QStringLiteral("/home");
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/config/kelto")));
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/data")));
        ASSERT_TRUE(writeJsonAtomically(home + QStringLiteral("/config/kelto/client.json"),
                                        QJsonObject{ { "CheckUpdates", false } }));
        environment_.insert("HOME", home);
        environment_.insert("XDG_CONFIG_HOME", home + QStringLiteral("/config"));
        environment_.insert("XDG_DATA_HOME", home + QStringLiteral("/data"));
    }

    void TearDown() override
    {
        for (QProcess* process : background_)
        {
            host::testing::endProcess(*process, std::chrono::seconds(10));
            delete process;
        }
        const QString name = QLatin1String(kServiceName);
        if (base::ServiceController::isInstalled(name))
        {
            base::ServiceController::open(name).stop();
            base::ServiceController::remove(name);
        }
    }

    ProcessRun run(const QStringList& arguments, const QProcessEnvironment* environment = nullptr)
    {
        QProcess process;
        process.setProcessEnvironment(environment ? *environment : environment_);
        process.start(executable_, arguments);
        ProcessRun result;
        if (!process.waitForFinished(kProcessTimeoutMs))
        {
            process.kill();
            process.waitForFinished(5000);
            // Says what was waited for, and what the process had said by then.
            result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
            result.err = QStringLiteral("[waited %1 s for \"%2 %3\" to end; it did not]\n")
                             .arg(kProcessTimeoutMs / 1000)
                             .arg(executable_, arguments.join(QLatin1Char(' '))) +
                         QString::fromLocal8Bit(process.readAllStandardError());
            return result;
        }
        result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(process.readAllStandardError());
        return result;
    }

    QProcess* startBackground(const QStringList& arguments)
    {
        auto* process = new QProcess();
        process->setProcessEnvironment(environment_);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(executable_, arguments);
        background_.append(process);
        return process;
    }

    // Collects what |process| writes to standard error until |text| is there.
    bool waitForError(QProcess* process, QString* collected, const QString& text)
    {
        const bool found = waitUntil([&]() {
            process->waitForReadyRead(50);
            *collected += QString::fromLocal8Bit(process->readAllStandardError());
            return collected->contains(text);
        }, std::chrono::seconds(60));
        if (!found)
            *collected = QStringLiteral("[waited 60 s for \"%1\" on standard error]\n").arg(text) + *collected;
        return found;
    }

    QString serviceLog()
    {
        QString text;
        const QDir dir(root_.filePath(QStringLiteral("log/kelto_service")));
        for (const QFileInfo& info : dir.entryInfoList({ QStringLiteral("*.log") }, QDir::Files, QDir::Name))
        {
            QFile file(info.filePath());
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    // What the desktop agents wrote to their logs, each file under a line naming it.
    QString agentLog()
    {
        QString text;
        const QDir dir(root_.filePath(QStringLiteral("log/kelto_agent")));
        for (const QFileInfo& info : dir.entryInfoList({ QStringLiteral("*.log") }, QDir::Files, QDir::Name))
        {
            QFile file(info.filePath());
            if (file.open(QIODevice::ReadOnly))
                text += QStringLiteral("[agent log %1]\n").arg(info.fileName()) + QString::fromUtf8(file.readAll());
        }
        return text;
    }

    // Waits for every one of |texts| in the service's log; on failure |missing| (when given)
    // names those that never came.
    bool waitForServiceLog(const QStringList& texts, QStringList* missing = nullptr)
    {
        QStringList absent;
        const bool found = waitUntil([&]() {
            const QString log = serviceLog();
            absent.clear();
            for (const QString& text : texts)
            {
                if (!log.contains(text))
                    absent.append(text);
            }
            return absent.isEmpty();
        }, std::chrono::seconds(60));
        if (missing)
            *missing = absent;
        return found;
    }

    // What a failed wait for the service log prints: what was missing, then the log.
    QString missingFromServiceLog(const QStringList& missing)
    {
        return QStringLiteral("[waited 60 s for these lines in the service log: \"%1\"]\n")
                   .arg(missing.join(QStringLiteral("\", \""))) +
               serviceLog();
    }

    // This test program is not the service's executable: the control channel takes its
    // connection and closes it without a byte. Returns the bytes received (none expected), or
    // nullopt when the connection was not closed.
    std::optional<QByteArray> bytesBeforeClose()
    {
        QTcpSocket socket;
        QByteArray received;
        socket.connectToHost(QHostAddress::LocalHost, host_port_ + 1);
        if (!socket.waitForConnected(10000))
            return std::nullopt;
        const bool closed = waitUntil([&]() {
            socket.waitForReadyRead(50);
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        }, std::chrono::seconds(10));
        if (!closed)
            return std::nullopt;
        return received;
    }

    base::sys::ScopedSysRoot root_;
    std::unique_ptr<QTemporaryDir> folder_;
    QString bin_;
    QString run_;
    QString executable_;
    uint16_t host_port_ = 0;
    QProcessEnvironment environment_;
    QList<QProcess*> background_;
};

TEST_F(ProcessTest, ServiceCommandsAndFirstStart)
{
    const QString no_access = QStringLiteral("Failed to access the service. Not enough rights or service not installed.\n");
    struct Step
    {
        QStringList arguments;
        QString out;
        int exit_code;
    };
    const auto check = [&](const Step& step) {
        SCOPED_TRACE(step.arguments.join(' ').toStdString());
        const ProcessRun result = run(step.arguments);
        EXPECT_EQ(result.exit_code, step.exit_code) << result.err.toStdString();
        if (step.exit_code == 0)
        {
            EXPECT_EQ(result.out, step.out);
            return;
        }
        // A failure prints its result, then its cause on this system on one more line.
        EXPECT_TRUE(result.out.startsWith(step.out)) << result.out.toStdString();
        const QString cause = result.out.mid(step.out.size());
        EXPECT_TRUE(cause.size() > 1 && cause.endsWith(QLatin1Char('\n')) && cause.count(QLatin1Char('\n')) == 1)
            << result.out.toStdString();
    };

    for (const Step& step : {
             Step{ { "--stop-service" }, no_access, 1 },
             Step{ { "--start-service" }, no_access, 1 },
             Step{ { "--install-service" }, "The service has been successfully installed.\n", 0 },
             Step{ { "--install-service" }, "Failed to install the service.\n", 1 },
             Step{ { "--service", "--host-id" }, "0\n", 0 },
             // Both option forms of the level are accepted, not refused by the parser.
             Step{ { "--service", "--host-id", "--log-level=ERROR" }, "0\n", 0 },
             Step{ { "--service", "--host-id", "--log-level", "warning" }, "0\n", 0 },
             // Only the first action that is set runs.
             Step{ { "--start-service", "--host-id" }, "0\n", 0 },
             Step{ { "--start-service" }, "The service started successfully.\n", 0 },
         })
    {
        check(step);
    }

    // The first start prepared the router, its database and the relay, and runs all three.
    QStringList missing;
    ASSERT_TRUE(waitForServiceLog({ QStringLiteral("Router database created successfully"),
                                    QStringLiteral("Default admin user created successfully"),
                                    QStringLiteral("Router server started successfully"),
                                    QStringLiteral("Relay controller started successfully"),
                                    QStringLiteral("Host server started successfully"),
                                    QStringLiteral("UI control server started successfully on port") },
                                  &missing))
        << missingFromServiceLog(missing).toStdString();

    // The host's opening in the firewall, for this program 200 characters deep and its port.
    QList<base::sys::FirewallRule> rules;
    ASSERT_TRUE(base::sys::Firewall::create()->rules(&rules));
    bool rule_found = false;
    for (const base::sys::FirewallRule& rule : rules)
    {
        rule_found |= rule.name == QStringLiteral("Kelto Host Service") &&
                      base::sys::Firewall::isSameApplication(rule.application, executable_) &&
                      rule.local_ports == QString::number(host_port_);
    }
    EXPECT_TRUE(rule_found) << missingFromServiceLog({ QStringLiteral("Rule is added to the firewall") }).toStdString();
    EXPECT_TRUE(serviceLog().contains(QStringLiteral("still has the default password")));
    const std::optional<QByteArray> foreign = bytesBeforeClose();
    ASSERT_TRUE(foreign.has_value());
    EXPECT_TRUE(foreign->isEmpty());
    EXPECT_TRUE(waitForServiceLog({ QStringLiteral("Refused UI control connection") }, &missing))
        << missingFromServiceLog(missing).toStdString();

    // The service manager's power and session events reach the host server.
    std::unique_ptr<base::sys::ServiceManager> manager = base::sys::ServiceManager::create();
    EXPECT_EQ(manager->control(QLatin1String(kServiceName), base::sys::SERVICE_CONTROL_POWEREVENT, 32787, 0,
                               nullptr),
              0u);
    manager->broadcastControl(base::sys::SERVICE_CONTROL_SESSIONCHANGE,
                              base::sys::SERVICE_ACCEPT_SESSIONCHANGE, 7, 3);
    EXPECT_TRUE(waitForServiceLog({ QStringLiteral("Power event detected: PBT_POWERSETTINGCHANGE (32787)"),
                                    QStringLiteral("Session event detected (status: SESSION_LOCK") },
                                  &missing))
        << missingFromServiceLog(missing).toStdString();
    router::Settings router_settings;
    EXPECT_EQ(router_settings.privateKey().size(), 32);
    EXPECT_EQ(router_settings.seedKey().size(), 64);
    EXPECT_TRUE(QFileInfo::exists(bin_ + QStringLiteral("/config/router.db3")));
    EXPECT_EQ(relay::Settings().routerPublicKey(), router_settings.publicKey());
    EXPECT_EQ(relay::Settings().peerAddress(), QStringLiteral("127.0.0.1"));

    for (const Step& step : {
             Step{ { "--stop-service" }, "The service has stopped successfully.\n", 0 },
             Step{ { "--remove-service" }, "The service was successfully deleted.\n", 0 },
             Step{ { "--remove-service" }, "Failed to remove the service.\n", 1 },
             Step{ { "--install-service" }, "The service has been successfully installed.\n", 0 },
             Step{ { "--start-service" }, "The service started successfully.\n", 0 },
             Step{ { "--remove-service" },
                   "The service has stopped successfully.\nThe service was successfully deleted.\n", 0 },
         })
    {
        check(step);
    }

    const ProcessRun unknown = run({ "--stop-service", "--no-such-option" });
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_TRUE(unknown.out.isEmpty());
}

TEST_F(ProcessTest, AgentRoleArgumentsAndLogLevels)
{
    struct Case
    {
        const char* name;
        QStringList arguments;
        const char* environment_level;  // Null: not set.
        const char* expected;           // Null: nothing at INFO level.
    } const cases[] = {
        { "prefix form", { "--channel_id=a=b" }, nullptr, "Channel ID: b" },
        { "separate form", { "--channel_id", "sep", "--service" }, nullptr,
          "Starting Desktop Session Agent (channel_id=sep)" },
        { "file agent", { "--file-transfer", "--channel_id=ft" }, nullptr,
          "Starting File Transfer Agent (channel_id=ft)" },
        { "quiet by option", { "--channel_id=q1", "--log-level=error" }, nullptr, nullptr },
        { "quiet by environment", { "--channel_id=q2" }, "2", nullptr },
        { "option over environment", { "--channel_id=loud", "--log-level", "info" }, "2",
          "Channel ID: loud" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment = environment_;
        if (c.environment_level)
            environment.insert("KELTO_LOG_LEVEL", c.environment_level);
        const ProcessRun result = run(c.arguments, &environment);
        EXPECT_NE(result.exit_code, -1);
        if (c.expected)
            EXPECT_TRUE(result.err.contains(QLatin1String(c.expected))) << result.err.toStdString();
        else
            EXPECT_FALSE(result.err.contains(QStringLiteral("Agent Process Starting")))
                << result.err.toStdString();
    }
    EXPECT_FALSE(base::ServiceController::isInstalled(QLatin1String(kServiceName)));
}

// The service record names another copy of the program (an administrator's installation); a
// window of this copy says so and leaves the record alone: it is an administrator's to change.
TEST_F(ProcessTest, WindowOfAnotherCopyLeavesTheServiceRecordAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "installing the service needs root (pkexec otherwise)";

    const QString name = QLatin1String(kServiceName);
    const QString installed = QStringLiteral("/elsewhere/kelto_all_in_one");
    ASSERT_TRUE(base::ServiceController::install(name, QStringLiteral("Kelto Service"), installed,
                                                 QStringLiteral("--service"))
                    .isValid());
    const QString record = base::ServiceController::open(name).filePath();
    ASSERT_TRUE(record.contains(installed));

    // The window's log is read on its standard error, where a window writes it when asked.
    environment_.insert("KELTO_LOG_TO_STDOUT", "1");
    QProcess* window = startBackground({});
    QString log;
    ASSERT_TRUE(waitForError(window, &log, QStringLiteral("Single Instance Server started (KeltoAllInOneInstance)")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Service image path is outdated:"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("The service record is left as it is"))) << log.toStdString();
    EXPECT_EQ(base::ServiceController::open(name).filePath(), record);
    EXPECT_FALSE(base::ServiceController::open(name).filePath().contains(executable_));
}

TEST_F(ProcessTest, UserInterfaceRepairsStartsAndStaysSingle)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "installing the service needs root (pkexec otherwise)";

    // A service installed, not running.
    const QString name = QLatin1String(kServiceName);
    ASSERT_EQ(run({ "--install-service" }).exit_code, 0);

    // The windows' logs are read on their standard error, where a window writes it when asked.
    environment_.insert("KELTO_LOG_TO_STDOUT", "1");
    QProcess* first = startBackground({});
    QString first_log;
    ASSERT_TRUE(waitForError(first, &first_log, QStringLiteral("Single Instance Server started (KeltoAllInOneInstance)")))
        << first_log.toStdString();
    EXPECT_FALSE(first_log.contains(QStringLiteral("Service image path is outdated:")));
    EXPECT_TRUE(first_log.contains(QStringLiteral("Service started successfully")));
    EXPECT_TRUE(base::ServiceController::open(name).filePath().contains(executable_));
    EXPECT_TRUE(base::ServiceController::open(name).isRunning());
    QStringList missing;
    ASSERT_TRUE(waitForServiceLog({ QStringLiteral("UI control server started successfully on port") }, &missing))
        << missingFromServiceLog(missing).toStdString();

    // A second normal instance hands over and ends.
    const ProcessRun second = run({});
    EXPECT_EQ(second.exit_code, 0) << second.err.toStdString();
    EXPECT_TRUE(second.err.contains(QStringLiteral("Another instance is running. Delegating...")));
    EXPECT_TRUE(second.err.contains(QStringLiteral("Service is already running")));
    EXPECT_TRUE(waitForError(first, &first_log, QStringLiteral("Received SHOW command from secondary instance")))
        << first_log.toStdString();

    // The service's unseen start at a login finds the person's window: it ends and sends
    // nothing, the session keeps one window.
    const ProcessRun hidden_while_shown = run({ "--hidden" });
    EXPECT_EQ(hidden_while_shown.exit_code, 0) << hidden_while_shown.err.toStdString();
    EXPECT_TRUE(hidden_while_shown.err.contains(QStringLiteral("Another instance is running. Delegating...")))
        << hidden_while_shown.err.toStdString();
    EXPECT_FALSE(hidden_while_shown.err.contains(QStringLiteral("Single Instance Server started")));

    // Without the person's window, the unseen one serves the session; a second unseen start
    // ends without a word.
    first->terminate();
    ASSERT_TRUE(first->waitForFinished(20000));
    QProcess* hidden = startBackground({ "--hidden" });
    QString hidden_log;
    // The mode is logged just after the instance server: waiting for the later line, a reader
    // that got the first alone does not miss the second.
    ASSERT_TRUE(waitForError(hidden, &hidden_log, QStringLiteral("Starting in hidden mode (User Agent)")))
        << hidden_log.toStdString();
    EXPECT_TRUE(hidden_log.contains(QStringLiteral("Single Instance Server started (KeltoAgentInstance)")));
    const ProcessRun second_hidden = run({ "--hidden" });
    EXPECT_EQ(second_hidden.exit_code, 0);
    EXPECT_TRUE(second_hidden.err.contains(QStringLiteral("Another instance is running. Delegating...")));
    waitUntil([&]() {
        hidden->waitForReadyRead(50);
        hidden_log += QString::fromLocal8Bit(hidden->readAllStandardError());
        return false;
    }, std::chrono::milliseconds(500));
    EXPECT_FALSE(hidden_log.contains(QStringLiteral("Received SHOW command")));

    // The person starts the program (from the menu, ./run.sh): the unseen window shows itself
    // and no second window opens. Bounded: a second window would run until killed.
    QProcess* shown = startBackground({});
    const bool ended = shown->waitForFinished(30000);
    const QString shown_log = QString::fromLocal8Bit(shown->readAllStandardError());
    ASSERT_TRUE(ended) << "[waited 30 s for the second start to hand over and end; it did not]\n"
                       << shown_log.toStdString();
    EXPECT_EQ(shown->exitCode(), 0) << shown_log.toStdString();
    EXPECT_TRUE(shown_log.contains(QStringLiteral("Another instance is running. Delegating...")))
        << shown_log.toStdString();
    EXPECT_FALSE(shown_log.contains(QStringLiteral("Single Instance Server started")));
    EXPECT_TRUE(waitForError(hidden, &hidden_log, QStringLiteral("Received SHOW command from secondary instance")))
        << hidden_log.toStdString();
}

// A user who is neither root, an administrator nor the console's user starts the window while
// the service runs: the service refuses the window's link, and the window must not claim the
// service is stopped (nor wait for a device ID for ever).
TEST_F(ProcessTest, WindowOfAUserTheServiceRefusesSaysSo)
{
    base::sys::ScratchUser user;
    if (!user.isValid())
        GTEST_SKIP() << user.skipReason();
    // The user reaches the executable and the service's published port, nothing more.
    const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    for (QString dir = bin_; dir.startsWith(folder_->path()); dir = QFileInfo(dir).absolutePath())
        ASSERT_TRUE(QFile::setPermissions(dir, open)) << dir.toStdString();
    ASSERT_TRUE(QFile::setPermissions(root_.path(), open));

    ASSERT_EQ(run({ "--install-service" }).exit_code, 0);
    const ProcessRun started = run({ "--start-service" });
    ASSERT_EQ(started.exit_code, 0) << started.out.toStdString() << started.err.toStdString();
    QStringList missing;
    ASSERT_TRUE(waitForServiceLog({ QStringLiteral("UI control server started successfully on port") }, &missing))
        << missingFromServiceLog(missing).toStdString();

    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), user.home());
    environment.insert(QStringLiteral("USER"), user.name());
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("KELTO_SYS_ROOT"), root_.path());
    environment.insert(QStringLiteral("KELTO_IPC_DIR"), run_);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char* name : { "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS" })
    {
        if (qEnvironmentVariableIsSet(name))
            environment.insert(QLatin1String(name), qEnvironmentVariable(name));
    }
    const uid_t uid = user.uid();
    const gid_t gid = user.gid();
    QProcess* window = new QProcess();
    background_.append(window);
    window->setProcessEnvironment(environment);
    window->setWorkingDirectory(user.home());
    window->setStandardOutputFile(QProcess::nullDevice());
    window->setStandardErrorFile(QProcess::nullDevice());
    window->setChildProcessModifier([uid, gid]() {
        if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(127);
    });
    // Unseen, as the service starts it at a login: a start by hand would try to install the
    // service first.
    window->start(executable_, { QStringLiteral("--hidden") });
    ASSERT_TRUE(window->waitForStarted(20000));

    const auto window_log = [&]() {
        QString text;
        const QDir dir(user.home() + QStringLiteral("/.cache/kelto"));
        for (const QFileInfo& info : dir.entryInfoList({ QStringLiteral("*.log") }, QDir::Files, QDir::Name))
        {
            QFile file(info.filePath());
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    };
    ASSERT_TRUE(waitForServiceLog({ QStringLiteral("is neither an administrator nor the console's user") }, &missing))
        << missingFromServiceLog(missing).toStdString() << window_log().toStdString();
    const bool told = waitUntil([&]() {
        return window_log().contains(QStringLiteral("The service refused this window's link"));
    }, std::chrono::seconds(60));
    EXPECT_TRUE(told) << "[waited 60 s for the window to say the service refused it]\n"
                      << window_log().toStdString();
    // Before the account goes.
    window->kill();
    window->waitForFinished(20000);
}

// An installation in a deep folder: the service whose executable lies more than 200 characters
// deep, started by the service manager without options, starts, opens the firewall for its
// port, accepts a desktop client on 127.0.0.1 for the console session (an X display registered
// in the emulated session registry) and starts the desktop agent there.
TEST_F(ProcessTest, ServiceInstalledDeepServesADesktopSession)
{
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        GTEST_SKIP() << "no X display (DISPLAY is not set)";
    const struct passwd* account = ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    ASSERT_NE(base::sys::EmulatedSessions().add(QString::fromLocal8Bit(account->pw_name), display, false),
              base::sys::kInvalidSessionId);
    ASSERT_GT(executable_.size(), 200);

    {
        host::SystemSettings settings(bin_ + QStringLiteral("/") + QLatin1String(host::SystemSettings::kFileName));
        base::UserList users;
        base::User viewer = base::User::create(QStringLiteral("viewer"), QStringLiteral("Secret456"));
        viewer.sessions = proto::peer::SESSION_TYPE_DESKTOP_VIEW;
        viewer.flags = base::User::FLAG_ENABLED;
        users.add(viewer);
        settings.setUserList(users);
        settings.setConnectConfirmationEnabled(false);
        ASSERT_TRUE(settings.save());
    }

    ProcessRun result = run({ "--install-service" });
    ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
    // Started by the service manager itself, as at boot: no level on its command line.
    ASSERT_EQ(base::sys::ServiceManager::create()->start(QLatin1String(kServiceName), {}), 0u);

    QStringList missing;
    ASSERT_TRUE(waitForServiceLog({ QStringLiteral("No --log-level parameter specified, using default INFO level"),
                                    QStringLiteral("Host server started successfully"),
                                    QStringLiteral("Rule is added to the firewall") },
                                  &missing))
        << missingFromServiceLog(missing).toStdString();
    QList<base::sys::FirewallRule> rules;
    ASSERT_TRUE(base::sys::Firewall::create()->rules(&rules));
    bool rule_found = false;
    for (const base::sys::FirewallRule& rule : rules)
        rule_found |= base::sys::Firewall::isSameApplication(rule.application, executable_);
    EXPECT_TRUE(rule_found);

    using namespace std::chrono_literals;
    host::testing::DesktopTestClient client(host_port_, QStringLiteral("viewer"), QStringLiteral("Secret456"),
                                            proto::peer::SESSION_TYPE_DESKTOP_VIEW);
    ASSERT_TRUE(client.waitForAuthentication())
        << "[waited for the host to accept the desktop client]\n" << serviceLog().toStdString();
    ASSERT_TRUE(client.waitFor(0, [](const auto& m) { return m.has_capabilities(); }, 60s))
        << "[waited for the desktop agent's capabilities]\n" << serviceLog().toStdString();
    // The desktop agent is started in the console session for the client, and the client sees
    // that session's screen: a picture of the display's size that decodes.
    ASSERT_TRUE(waitForServiceLog({ QStringLiteral("Desktop session process created and stored") }, &missing))
        << missingFromServiceLog(missing).toStdString();
    std::unique_ptr<base::sys::X11Display> x11 = base::sys::X11Display::open();
    ASSERT_TRUE(x11);
    const QSize screen_size = x11->rootRect().size();
    client.sendConfig(proto::desktop::VIDEO_ENCODING_ZSTD);
    std::unique_ptr<base::FrameSimple> picture;
    const bool pictured = base::testing::waitUntil([&]() {
        picture = host::testing::decodeAll(proto::desktop::VIDEO_ENCODING_ZSTD, client.messages());
        return picture && picture->size() == screen_size;
    }, 60s);
    EXPECT_TRUE(pictured) << "[waited 60 s for a picture of " << screen_size.width() << "x"
                          << screen_size.height() << " from the desktop agent; got "
                          << (picture ? QStringLiteral("%1x%2").arg(picture->size().width()).arg(picture->size().height())
                                      : QStringLiteral("none")).toStdString()
                          << "]\n" << serviceLog().toStdString() << agentLog().toStdString();

    result = run({ "--remove-service" });
    EXPECT_EQ(result.exit_code, 0) << result.err.toStdString();
}

} // namespace
} // namespace all_in_one
