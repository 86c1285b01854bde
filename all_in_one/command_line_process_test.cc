// The executable's command line as a person meets it, on the emulated service manager below a
// temporary system root: what the user interface does with options it does not know and without
// a display, what the service commands print, and when a start counts as a start. The
// executable is hard-linked into a temporary folder so that what it keeps beside itself (host
// settings, the router database) stays there.

#include "base/sys/scoped_sys_root.h"
#include "base/sys/sys_root.h"
#include "base/testing/test_support.h"
#include "base/win/service_controller.h"
#include "host/system_settings.h"
#include "host/testing/host_test_support.h"
#include "relay/settings.h"
#include "router/settings.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

constexpr int kProcessTimeoutMs = 90000;
const char kServiceName[] = "kelto-service";

using host::testing::writeJsonAtomically;

struct ProcessRun
{
    int exit_code = -1;  // -1: crashed or did not end in time.
    QString out;
    QString err;
};

class CommandLineProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        // Beside the built executable, so that a hard link (same file system) can be made.
        folder_ = std::make_unique<QTemporaryDir>(QFileInfo(QStringLiteral(KELTO_ALL_IN_ONE)).absolutePath() +
                                                  QStringLiteral("/command_line_test_XXXXXX"));
        ASSERT_TRUE(folder_->isValid());
        bin_ = folder_->path() + QStringLiteral("/bin");
        run_ = folder_->path() + QStringLiteral("/run");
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
        router_port_ = base::testing::freeListenPorts();
        relay_port_ = base::testing::freeListenPorts();
        host::SystemSettings settings(bin_ + QStringLiteral("/") + QLatin1String(host::SystemSettings::kFileName));
        settings.setTcpPort(host_port_);
        settings.setHostEnabled(true);
        settings.setRouterEnabled(false);
        ASSERT_TRUE(settings.save());
        // Only the ports differ from a clean machine: fixed ports would meet other runs.
        ASSERT_TRUE(writeJsonAtomically(router::Settings().filePath(), QJsonObject{ { "port", router_port_ } }));
        ASSERT_TRUE(writeJsonAtomically(relay::Settings().filePath(),
                              QJsonObject{ { "router_port", router_port_ }, { "peer_port", relay_port_ } }));

        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert("KELTO_SYS_ROOT", root_.path());
        environment_.insert("XDG_RUNTIME_DIR", run_);
        environment_.insert("KELTO_IPC_DIR", run_);
        environment_.insert("QT_QPA_PLATFORM", "offscreen");
        environment_.remove("KELTO_LOG_LEVEL");
        environment_.remove("KELTO_LOG_TO_STDOUT");
    }

    void TearDown() override
    {
        const QString name = QLatin1String(kServiceName);
        if (base::ServiceController::isInstalled(name))
        {
            base::ServiceController::open(name).stop();
            base::ServiceController::remove(name);
        }
    }

    ProcessRun run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        ProcessRun result;
        if (!process.waitForFinished(kProcessTimeoutMs))
        {
            process.kill();
            process.waitForFinished(5000);
            result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
            result.err = QStringLiteral("[waited %1 s for \"%2 %3\" to end; it did not]\n")
                             .arg(kProcessTimeoutMs / 1000)
                             .arg(program, arguments.join(QLatin1Char(' '))) +
                         QString::fromLocal8Bit(process.readAllStandardError());
            return result;
        }
        result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(process.readAllStandardError());
        return result;
    }

    ProcessRun run(const QStringList& arguments) { return run(executable_, arguments, environment_); }

    QString serviceLog() const { return logIn(QStringLiteral("log/kelto_service")); }
    // The user interface's log, which root's processes keep below the emulated system's root.
    QString userInterfaceLog() const { return logIn(QStringLiteral("log/kelto")); }

    QString logIn(const QString& folder) const
    {
        QString text;
        const QDir dir(root_.filePath(folder));
        for (const QFileInfo& info : dir.entryInfoList({ QStringLiteral("*.log") }, QDir::Files, QDir::Name))
        {
            QFile file(info.filePath());
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    static bool serviceInstalled() { return base::ServiceController::isInstalled(QLatin1String(kServiceName)); }

    base::sys::ScopedSysRoot root_;
    std::unique_ptr<QTemporaryDir> folder_;
    QString bin_;
    QString run_;
    QString executable_;
    uint16_t host_port_ = 0;
    uint16_t router_port_ = 0;
    uint16_t relay_port_ = 0;
    QProcessEnvironment environment_;
};

// Options of the service role given to the user interface, and a start without a display:
// one line, exit 1, and no service, no router database, no machine key left behind. As root
// the user interface would install the service without asking.
TEST_F(CommandLineProcessTest, UserInterfaceRefusesUnknownOptionsAndMissingDisplayInstallingNothing)
{
    QProcessEnvironment no_display = environment_;
    no_display.remove("DISPLAY");
    no_display.remove("QT_QPA_PLATFORM");
    no_display.remove("WAYLAND_DISPLAY");

    struct Case
    {
        QStringList arguments;
        const char* said;
    } const cases[] = {
        { { "--help" }, "Unknown option '--help'" },
        { { "--version" }, "Unknown option '--version'" },
        { { "--host-id" }, "Unknown option '--host-id'" },
        { { "-h" }, "Unknown option '-h'" },
        { {}, "DISPLAY is not set" },
        { { "--log-level", "info" }, "DISPLAY is not set" },
        { {}, "cannot connect to the X display" },
    };
    // A display on 127.0.0.1 whose port nobody listens on: set, but dead.
    QString dead_display;
    for (int number = 100; number < 200 && dead_display.isEmpty(); ++number)
    {
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, static_cast<quint16>(6000 + number)))
            dead_display = QStringLiteral("127.0.0.1:%1").arg(number);
    }
    ASSERT_FALSE(dead_display.isEmpty());
    QProcessEnvironment dead = no_display;
    dead.insert("DISPLAY", dead_display);

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const bool with_dead_display = QByteArray(c.said).startsWith("cannot connect");
        const ProcessRun result = run(executable_, c.arguments, with_dead_display ? dead : no_display);
        if (with_dead_display)
            EXPECT_TRUE(result.err.contains(dead_display)) << result.err.toStdString();
        EXPECT_EQ(result.exit_code, 1) << result.err.toStdString();
        EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
        EXPECT_TRUE(result.err.contains(QLatin1String(c.said))) << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(executable_ + QStringLiteral(" --service --help"))) << result.err.toStdString();
        EXPECT_EQ(result.err.count(QLatin1Char('\n')), 1) << result.err.toStdString();
        EXPECT_FALSE(serviceInstalled());
        EXPECT_FALSE(QFileInfo::exists(bin_ + QStringLiteral("/config/router.db3")));
    }
    EXPECT_TRUE(serviceLog().isEmpty()) << serviceLog().toStdString();
}

// An option the service does not know, with or without a command: one line, exit 1, and nothing
// made: no service, no machine key, no log.
TEST_F(CommandLineProcessTest, ServiceRefusesUnknownOptionsCreatingNothing)
{
    const QStringList cases[] = {
        { "--service", "--bogus" },
        { "--service", "--bogus", "--host-id" },
        { "--install-service", "--force" },
        { "--stop-service", "-x" },
    };
    for (const QStringList& arguments : cases)
    {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const ProcessRun result = run(arguments);
        EXPECT_EQ(result.exit_code, 1) << result.err.toStdString();
        EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
        EXPECT_TRUE(result.err.startsWith(QStringLiteral("Unknown option '%1'").arg(arguments[1])))
            << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(executable_ + QStringLiteral(" --service --help"))) << result.err.toStdString();
        EXPECT_EQ(result.err.count(QLatin1Char('\n')), 1) << result.err.toStdString();
        EXPECT_FALSE(serviceInstalled());
        EXPECT_FALSE(QFileInfo::exists(base::sys::machineDataPath() + QStringLiteral("/machine.key")));
    }
    EXPECT_FALSE(QFileInfo::exists(root_.filePath(QStringLiteral("log/kelto_service"))));
}

TEST_F(CommandLineProcessTest, ServiceCommandsPrintTheirResultAlone)
{
    struct Case
    {
        QStringList arguments;
        const char* out;  // The whole output, or (ending in "...") its start.
        int exit_code;
    } const cases[] = {
        { { "--service", "--host-id" }, "0\n", 0 },
        { { "--service", "--version" }, "kelto_all_in_one 3.0.0...", 0 },
        { { "--service", "--help" }, "Usage: ...", 0 },

        { { "--install-service" }, "The service has been successfully installed.\n", 0 },
        { { "--remove-service" }, "The service was successfully deleted.\n", 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ProcessRun result = run(c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err.toStdString();
        const QString expected = QString::fromUtf8(c.out);
        if (expected.endsWith(QStringLiteral("...")))
            EXPECT_TRUE(result.out.startsWith(expected.chopped(3))) << result.out.toStdString();
        else
            EXPECT_EQ(result.out, expected);
        EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
    }
    // A failing command prints its result and, on the next line, its cause on this system;
    // its log lines stay in the file.
    const QString record = root_.path() + QStringLiteral("/services/kelto-service.json");
    const QString not_installed =
        QStringLiteral("The specified service does not exist as an installed service (no service record %1).\n")
            .arg(record);
    struct Failure
    {
        QStringList arguments;
        QString out;  // The whole output, or (ending in "...") its start.
        const char* logged;
    } const failures[] = {
        { { "--stop-service" },
          QStringLiteral("Failed to access the service. Not enough rights or service not installed.\n") + not_installed,
          "OpenServiceW failed:" },
        { { "--start-service" },
          QStringLiteral("Failed to access the service. Not enough rights or service not installed.\n") + not_installed,
          "OpenServiceW failed:" },
        { { "--remove-service" }, QStringLiteral("Failed to remove the service.\n") + not_installed,
          "OpenServiceW failed:" },
        // The registry's folder is taken by a file: nothing can be written below it.
        { { "--install-service" },
          QStringLiteral("Failed to install the service.\nAccess is denied (cannot write %1: Not a directory 14).\n")
              .arg(record),
          "CreateServiceW failed:" },
    };
    for (const Failure& c : failures)
    {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QFile blocker(root_.path() + QStringLiteral("/services"));
        const bool blocked = c.arguments.first() == QLatin1String("--install-service");
        if (blocked)
        {
            ASSERT_TRUE(QDir(root_.path() + QStringLiteral("/services")).removeRecursively());
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
            blocker.close();
        }
        const ProcessRun failed = run(c.arguments);
        if (blocked)
            ASSERT_TRUE(blocker.remove());
        EXPECT_EQ(failed.exit_code, 1);
        if (c.out.endsWith(QStringLiteral("...")))
            EXPECT_TRUE(failed.out.startsWith(c.out.chopped(3))) << failed.out.toStdString();
        else
            EXPECT_EQ(failed.out, c.out);
        EXPECT_EQ(failed.out.count(QLatin1Char('\n')), 2) << failed.out.toStdString();
        EXPECT_TRUE(failed.err.isEmpty()) << failed.err.toStdString();
        // The log line keeps the call's name and has the same cause beside it.
        const QString cause = failed.out.section(QLatin1Char('\n'), 1, 1).section(QLatin1Char('('), 1).chopped(2);
        bool logged = false;
        for (const QString& line : serviceLog().split(QLatin1Char('\n')))
            logged |= line.contains(QLatin1String(c.logged)) && line.contains(cause);
        EXPECT_TRUE(logged) << cause.toStdString() << "\n" << serviceLog().toStdString();
    }

    const ProcessRun help = run({ "--service", "--help" });
    for (const char* option : { "--install-service", "--start-service", "--stop-service", "--remove-service",
                                "--host-id", "--log-level" })
        EXPECT_TRUE(help.out.contains(QLatin1String(option))) << option;
    // What "--service" alone does is said beside it.
    EXPECT_TRUE(help.out.simplified().contains(QStringLiteral("Alone: runs the whole service"))) << help.out.toStdString();

    // The log went to its file, and reaches the terminal when asked for.
    EXPECT_TRUE(serviceLog().contains(QStringLiteral("Kelto Service Entry Point")));
    QProcessEnvironment asked = environment_;
    asked.insert("KELTO_LOG_TO_STDOUT", "1");
    const ProcessRun loud = run(executable_, { "--service", "--host-id" }, asked);
    EXPECT_EQ(loud.out, QStringLiteral("0\n"));
    EXPECT_TRUE(loud.err.contains(QStringLiteral("Kelto Service Entry Point"))) << loud.err.toStdString();
}

// A person's terminal gets the user interface's log only when asked for: its errors, and with
// KELTO_LOG_TO_STDOUT every line.
TEST_F(CommandLineProcessTest, UserInterfaceLogsToTheTerminalOnlyWhenAsked)
{
    for (const bool asked : { false, true })
    {
        SCOPED_TRACE(asked ? "asked" : "not asked");
        QProcessEnvironment environment = environment_;
        if (asked)
            environment.insert("KELTO_LOG_TO_STDOUT", "1");
        const qsizetype starts = userInterfaceLog().count(QStringLiteral("Starting in hidden mode"));
        QProcess ui;
        ui.setProcessEnvironment(environment);
        ui.start(executable_, { QStringLiteral("--hidden") });
        ASSERT_TRUE(ui.waitForStarted(kProcessTimeoutMs));
        // Once its log file shows the start, what it printed by then is on its standard error.
        QDeadlineTimer deadline(kProcessTimeoutMs);
        while (!deadline.hasExpired() && ui.state() == QProcess::Running &&
               userInterfaceLog().count(QStringLiteral("Starting in hidden mode")) == starts)
        {
            ui.waitForFinished(100);
        }
        EXPECT_GT(userInterfaceLog().count(QStringLiteral("Starting in hidden mode")), starts);
        ui.kill();
        ui.waitForFinished(10000);
        const QString printed = QString::fromLocal8Bit(ui.readAllStandardError());
        EXPECT_EQ(printed.contains(QStringLiteral("Kelto Starting (UI Mode)")), asked) << printed.toStdString();
    }
}

// "--start-service | cat" ends: neither the command nor the service it starts keeps the pipe.
// The start is reported once the roles listen.
TEST_F(CommandLineProcessTest, StartServiceThroughAPipeEndsOnceTheRolesListen)
{
    ASSERT_EQ(run({ "--install-service" }).exit_code, 0);
    const ProcessRun piped =
        run(QStringLiteral("/bin/sh"), { "-c", "\"$0\" --start-service | cat", executable_ }, environment_);
    EXPECT_EQ(piped.exit_code, 0) << piped.err.toStdString() << serviceLog().toStdString();
    EXPECT_EQ(piped.out, QStringLiteral("The service started successfully.\n")) << serviceLog().toStdString();

    // By then every role accepts connections.
    for (uint16_t port : { host_port_, static_cast<uint16_t>(host_port_ + 1), router_port_, relay_port_ })
    {
        SCOPED_TRACE(port);
        QTcpServer probe;
        EXPECT_FALSE(probe.listen(QHostAddress::LocalHost, port));
    }

    // A second start says why it fails.
    const ProcessRun again = run({ "--start-service" });
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.out, QStringLiteral("Failed to start the service.\nIt is running already.\n"));
}

// A port held by another program: the start fails with the port and its holder, yet the service
// keeps the roles that listen and takes the port once the other program lets it go.
TEST_F(CommandLineProcessTest, StartServiceWithATakenPortFailsWithTheReasonAndRecovers)
{
    ASSERT_EQ(run({ "--install-service" }).exit_code, 0);
    const uint16_t control_port = static_cast<uint16_t>(host_port_ + 1);
    struct Case
    {
        const char* name;
        uint16_t held;
        QString reason;
    } const cases[] = {
        { "control port", control_port, QStringLiteral("The UI control channel cannot listen on port %1").arg(control_port) },
        { "router port", router_port_, QStringLiteral("The router cannot listen on port %1").arg(router_port_) },
        { "host port", host_port_, QStringLiteral("The host cannot listen on port %1").arg(host_port_) },
    };
    const auto listens = [](uint16_t port) {
        QTcpServer probe;
        return !probe.listen(QHostAddress::LocalHost, port);
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QTcpServer squatter;
        ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, c.held));

        const ProcessRun result = run({ "--start-service" });
        EXPECT_EQ(result.exit_code, 1) << serviceLog().toStdString();
        EXPECT_TRUE(result.out.startsWith(QStringLiteral("Failed to start the service.\n"))) << result.out.toStdString();
        EXPECT_TRUE(result.out.contains(c.reason)) << result.out.toStdString();
        EXPECT_TRUE(result.out.contains(QStringLiteral("held by PID %1 (").arg(::getpid()))) << result.out.toStdString();
        EXPECT_FALSE(result.err.contains(QStringLiteral("INFO"))) << result.err.toStdString();

        // The service runs on, and every other role listens.
        EXPECT_TRUE(base::ServiceController::open(QLatin1String(kServiceName)).isRunning());
        for (uint16_t port : { host_port_, control_port, router_port_, relay_port_ })
        {
            if (port != c.held)
                EXPECT_TRUE(base::testing::waitUntil([&]() { return listens(port); }, std::chrono::seconds(10))) << port;
        }

        // Once the port is free the service takes it (it retries every 5 s).
        squatter.close();
        EXPECT_TRUE(base::testing::waitUntil([&]() { return listens(c.held); }, std::chrono::seconds(20)))
            << serviceLog().toStdString();
        ASSERT_EQ(run({ "--stop-service" }).exit_code, 0);
    }
}

// The start-up report names every variable but shows values only of those that hold no secret.
TEST_F(CommandLineProcessTest, StartUpReportShowsNoValueOutsideTheAllowList)
{
    QProcessEnvironment environment = environment_;
    environment.insert("COMMAND_LINE_TEST_TOKEN", "token-value-4711");
    environment.insert("KELTO_COMMAND_LINE_TEST", "shown-value-0815");
    const ProcessRun result = run(executable_, { "--service", "--host-id" }, environment);
    ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();

    const QString log = serviceLog();
    EXPECT_TRUE(log.contains(QStringLiteral("COMMAND_LINE_TEST_TOKEN"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("token-value-4711")));
    EXPECT_TRUE(log.contains(QStringLiteral("KELTO_COMMAND_LINE_TEST=shown-value-0815")));
    EXPECT_TRUE(log.contains(QStringLiteral("KELTO_SYS_ROOT=") + root_.path()));
}

} // namespace
