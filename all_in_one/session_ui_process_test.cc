// The service process started as the service manager starts it, on the emulated session registry
// below a temporary system root, with a scratch user who is not root logged on to the console
// session at the test's X display: the service starts the host's user interface there by itself.

#include "base/sys/emulated_sessions.h"
#include "base/sys/identity.h"
#include "base/sys/scoped_sys_root.h"
#include "base/testing/test_support.h"
#include "base/win/service_controller.h"
#include "host/system_settings.h"
#include "host/testing/host_test_support.h"
#include "relay/settings.h"
#include "router/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

namespace all_in_one {
namespace {

using base::testing::waitUntil;
using host::testing::procList;
using host::testing::processesOf;
using host::testing::writeJsonAtomically;

class SessionUiProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "The service starts a user's interface as that user only when it runs as root";
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "No X display (the tests' environment starts one)";
        ASSERT_TRUE(root_.isValid());
        // The user reads what the service publishes there (its control port).
        const QFile::Permissions open_root = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                             QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        ASSERT_TRUE(QFile::setPermissions(root_.path(), open_root));

        // A user the test makes, not root and in no group of note.
        static int made = 0;
        user_ = QStringLiteral("kelto-ui-%1-%2").arg(::getpid()).arg(++made);
        ASSERT_EQ(QProcess::execute(QStringLiteral("useradd"),
                                    { QStringLiteral("-M"), QStringLiteral("-s"), QStringLiteral("/usr/sbin/nologin"),
                                      user_ }),
                  0);
        user_made_ = true;
        uint32_t gid = 0;
        ASSERT_TRUE(base::sys::userIdsOf(user_, &uid_, &gid));

        // Beside the built executable, reachable for that user.
        folder_ = std::make_unique<QTemporaryDir>(QFileInfo(QStringLiteral(KELTO_ALL_IN_ONE)).absolutePath() +
                                                  QStringLiteral("/session_ui_test_XXXXXX"));
        ASSERT_TRUE(folder_->isValid());
        ASSERT_TRUE(QDir().mkpath(folder_->filePath("bin")));
        const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        ASSERT_TRUE(QFile::setPermissions(folder_->path(), open));
        ASSERT_TRUE(QFile::setPermissions(folder_->filePath("bin"), open));
        executable_ = folder_->filePath("bin/kelto_all_in_one");
        if (::link(KELTO_ALL_IN_ONE, QFile::encodeName(executable_).constData()) != 0)
            ASSERT_TRUE(QFile::copy(QStringLiteral(KELTO_ALL_IN_ONE), executable_));

        host::SystemSettings settings(folder_->filePath(QStringLiteral("bin/") +
                                                        QLatin1String(host::SystemSettings::kFileName)));
        // The host port and the one above it (the user interfaces' control port).
        const uint16_t host_port = base::testing::freeListenPorts(2);
        ASSERT_NE(host_port, 0);
        host_port_ = host_port;
        settings.setTcpPort(host_port);
        settings.setHostEnabled(true);
        settings.setRouterEnabled(false);
        ASSERT_TRUE(settings.save());
        const uint16_t router_port = base::testing::freeListenPorts();
        ASSERT_TRUE(writeJsonAtomically(router::Settings().filePath(), QJsonObject{ { "port", router_port } }));
        ASSERT_TRUE(writeJsonAtomically(relay::Settings().filePath(),
                              QJsonObject{ { "router_port", router_port }, { "peer_port", base::testing::freeListenPorts() } }));

        display_ = qEnvironmentVariable("DISPLAY");
        console_id_ = sessions_.add(user_, display_, false);
        ASSERT_NE(console_id_, base::sys::kInvalidSessionId);

        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert("KELTO_SYS_ROOT", root_.path());
        environment_.remove("KELTO_LOG_LEVEL");
    }

    void TearDown() override
    {
        const QString name = QStringLiteral("kelto-service");
        if (base::ServiceController::isInstalled(name))
        {
            base::ServiceController::open(name).stop();
            base::ServiceController::remove(name);
        }
        if (service_)
            host::testing::endProcess(*service_);
        // The user interface outlives the service; logging the session off ends it.
        if (console_id_ != base::sys::kInvalidSessionId)
            sessions_.logoff(console_id_);
        for (int64_t pid : processesOf(executable_, "--hidden", uid_))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        // A user whose processes still run cannot be deleted.
        waitUntil([this]() {
            if (!user_made_)
                return true;
            for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            {
                if (entry.front().isDigit() && QFileInfo(QStringLiteral("/proc/") + entry).ownerId() == uid_)
                    return false;
            }
            return true;
        }, std::chrono::seconds(20));
        if (user_made_)
            QProcess::execute(QStringLiteral("userdel"), { user_ });
    }

    QString serviceLog() const { return logOf(QStringLiteral("kelto_service")); }
    // The log of root's own user interfaces.
    QString userInterfaceLog() const { return logOf(QStringLiteral("kelto")); }

    QString logOf(const QString& folder) const
    {
        QString text;
        const QDir dir(root_.filePath(QStringLiteral("log/") + folder));
        for (const QFileInfo& info : dir.entryInfoList({ QStringLiteral("*.log") }, QDir::Files, QDir::Name))
        {
            QFile file(info.filePath());
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    // Runs |option| (a service command) and returns what it printed; |exit_code| gets its code.
    QString command(const QString& option, int* exit_code = nullptr) const
    {
        QProcess process;
        process.setProcessEnvironment(environment_);
        process.start(executable_, { option });
        if (!process.waitForFinished(90000))
        {
            process.kill();
            process.waitForFinished(5000);
            return QStringLiteral("[did not end]");
        }
        if (exit_code)
            *exit_code = process.exitCode();
        return QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
    }

    // Starts the service as a person does in a terminal, outside the service manager, and waits
    // until its control channel listens.
    void startServiceByHand()
    {
        service_ = std::make_unique<QProcess>();
        service_->setProcessEnvironment(environment_);
        service_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service_->start(executable_, { QStringLiteral("--service") });
        ASSERT_TRUE(service_->waitForStarted(20000));
        ASSERT_TRUE(waitUntil([this]() { return serviceLog().contains(QStringLiteral("UI control server started successfully")); },
                              std::chrono::seconds(60)))
            << serviceLog().right(4000).toStdString();
    }

    // Starts root's user interface with |arguments| in |window|; its single-instance socket lies
    // in |runtime|, apart from any other window of this machine.
    void startRootWindow(QProcess* window, const QTemporaryDir& runtime, const QStringList& arguments) const
    {
        ASSERT_TRUE(runtime.isValid());
        QProcessEnvironment window_environment = environment_;
        window_environment.insert("XDG_RUNTIME_DIR", runtime.path());
        window->setProcessEnvironment(window_environment);
        window->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        window->start(executable_, arguments);
        ASSERT_TRUE(window->waitForStarted(20000));
    }

    base::sys::ScopedSysRoot root_;
    base::sys::EmulatedSessions sessions_;
    std::unique_ptr<QTemporaryDir> folder_;
    QString executable_;
    // The host's port; the control channel's is the next one.
    uint16_t host_port_ = 0;
    QString user_;
    bool user_made_ = false;
    uint32_t uid_ = 0;
    QString display_;
    uint32_t console_id_ = base::sys::kInvalidSessionId;
    QProcessEnvironment environment_;
    std::unique_ptr<QProcess> service_;
};

TEST_F(SessionUiProcessTest, ServiceStartsTheUserInterfaceInTheConsoleSessionAsItsUser)
{
    service_ = std::make_unique<QProcess>();
    service_->setProcessEnvironment(environment_);
    service_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service_->start(executable_, { QStringLiteral("--service") });
    ASSERT_TRUE(service_->waitForStarted(20000));

    // No session event, no person: the interface appears in the console session, as its user, on
    // its display.
    QList<int64_t> interfaces;
    ASSERT_TRUE(waitUntil([&]() {
        interfaces = processesOf(executable_, "--hidden", uid_);
        return !interfaces.isEmpty();
    }, std::chrono::seconds(60))) << serviceLog().right(4000).toStdString();
    const QList<QByteArray> environment = procList(interfaces.first(), "environ");
    EXPECT_TRUE(environment.contains("DISPLAY=" + display_.toLocal8Bit()));
    EXPECT_TRUE(environment.contains("USER=" + user_.toLocal8Bit()));
    EXPECT_TRUE(environment.contains("KELTO_SESSION_ID=" + QByteArray::number(console_id_)));
    // The service logs the start once the launch has returned, which can be after the process
    // is seen.
    EXPECT_TRUE(waitUntil([&]() {
        return serviceLog().contains(QStringLiteral("User interface started in session %1").arg(console_id_));
    }, std::chrono::seconds(10))) << serviceLog().right(4000).toStdString();
}

// Removing the service ends what the service started: its process, the user interface it
// started in the console session, and its runtime folder with the channel sockets.
TEST_F(SessionUiProcessTest, RemovingTheServiceLeavesNoProcessAndNoRuntimeFolder)
{
    ASSERT_EQ(command(QStringLiteral("--install-service")), QStringLiteral("The service has been successfully installed.\n"));
    ASSERT_EQ(command(QStringLiteral("--start-service")), QStringLiteral("The service started successfully.\n"))
        << serviceLog().right(4000).toStdString();

    ASSERT_TRUE(waitUntil([&]() { return !processesOf(executable_, "--hidden", uid_).isEmpty(); },
                          std::chrono::seconds(60)))
        << serviceLog().right(4000).toStdString();
    const QString runtime_folder = root_.filePath(QStringLiteral("ipc"));
    ASSERT_TRUE(QFileInfo(runtime_folder).isDir());
    ASSERT_FALSE(processesOf(executable_, "--service", 0).isEmpty());

    EXPECT_EQ(command(QStringLiteral("--remove-service")),
              QStringLiteral("The service has stopped successfully.\nThe service was successfully deleted.\n"));
    EXPECT_TRUE(processesOf(executable_, "--hidden", uid_).isEmpty());
    EXPECT_TRUE(processesOf(executable_, "--service", 0).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(runtime_folder)) << QDir(runtime_folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).join(' ').toStdString();
    EXPECT_TRUE(serviceLog().contains(QStringLiteral("Ending the user interface of session %1").arg(console_id_)));
}

// The service a person runs in a terminal is the service for the user interfaces: the one it
// started in the console session links to it and is served, instead of taking it for a squatter.
TEST_F(SessionUiProcessTest, UserInterfaceLinksToTheServiceRunByHand)
{
    startServiceByHand();
    ASSERT_TRUE(waitUntil([&]() { return !processesOf(executable_, "--hidden", uid_).isEmpty(); },
                          std::chrono::seconds(60)))
        << serviceLog().right(4000).toStdString();
    // A command comes only from a window that trusted the service with the link.
    EXPECT_TRUE(waitUntil([&]() { return serviceLog().contains(QStringLiteral("Received UI control command:")); },
                          std::chrono::seconds(60)))
        << serviceLog().right(4000).toStdString();
}

// A window started while the service runs by hand starts no second service through the service
// manager, and a second service started anyway ends at once, saying which one runs.
TEST_F(SessionUiProcessTest, NoSecondServiceBesideTheOneRunByHand)
{
    ASSERT_EQ(command(QStringLiteral("--install-service")), QStringLiteral("The service has been successfully installed.\n"));
    startServiceByHand();
    const int64_t first = service_->processId();

    QProcess window;
    QTemporaryDir runtime;
    ASSERT_NO_FATAL_FAILURE(startRootWindow(&window, runtime, {}));
    const QString started = QStringLiteral("Service installed but not running. Starting service...");
    const QString left = QStringLiteral("The service runs outside the service manager (PID %1)").arg(first);
    EXPECT_TRUE(waitUntil([&]() { return userInterfaceLog().contains(left) || userInterfaceLog().contains(started); },
                          std::chrono::seconds(60)))
        << QDir(root_.filePath(QStringLiteral("log"))).entryList().join(' ').toStdString()
        << userInterfaceLog().right(4000).toStdString();
    EXPECT_FALSE(userInterfaceLog().contains(started)) << userInterfaceLog().right(4000).toStdString();
    window.kill();
    window.waitForFinished(10000);

    int exit_code = 0;
    EXPECT_TRUE(command(QStringLiteral("--start-service"), &exit_code).startsWith(QStringLiteral("Failed to start the service.\n")));
    EXPECT_EQ(exit_code, 1);
    EXPECT_TRUE(serviceLog().contains(
        QStringLiteral("Another Kelto service runs already: PID %1 (%2)").arg(first).arg(executable_)))
        << serviceLog().right(4000).toStdString();
    EXPECT_TRUE(waitUntil([&]() { return processesOf(executable_, "--service", 0) == QList<int64_t>{ first }; },
                          std::chrono::seconds(30)))
        << serviceLog().right(4000).toStdString();
    EXPECT_EQ(service_->state(), QProcess::Running);
}

// The user interface the service started ends with the service, also when the person ends the
// service run by hand.
TEST_F(SessionUiProcessTest, UserInterfaceEndsWithTheServiceRunByHand)
{
    startServiceByHand();
    ASSERT_TRUE(waitUntil([&]() { return !processesOf(executable_, "--hidden", uid_).isEmpty(); },
                          std::chrono::seconds(60)))
        << serviceLog().right(4000).toStdString();
    ::kill(static_cast<pid_t>(service_->processId()), SIGTERM);
    ASSERT_TRUE(service_->waitForFinished(60000));
    EXPECT_TRUE(waitUntil([&]() { return processesOf(executable_, "--hidden", uid_).isEmpty(); },
                          std::chrono::seconds(30)))
        << serviceLog().right(4000).toStdString();
}

// An ordinary user's process that holds the control port and calls itself the service on its
// command line is still refused by root's user interface: the service runs as root.
TEST_F(SessionUiProcessTest, OrdinaryUsersProcessCallingItselfTheServiceIsRefused)
{
    const QByteArray program = QFile::encodeName(executable_);
    const uint16_t control_port = static_cast<uint16_t>(host_port_ + 1);
    uint32_t gid = 0;
    ASSERT_TRUE(base::sys::userIdsOf(user_, &uid_, &gid));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t squatter = ::fork();
    ASSERT_GE(squatter, 0);
    if (squatter == 0)
    {
        // As the user: the port first, then a program that keeps it under the service's name.
        ::close(ready[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid_, uid_, uid_) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(control_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 8) != 0)
            ::_exit(3);
        [[maybe_unused]] const ssize_t written = ::write(ready[1], "1", 1);
        ::execl("/bin/sh", program.constData(), "-c", "while :; do sleep 1; done", "--service",
                static_cast<char*>(nullptr));
        ::_exit(4);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool listening = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    const auto end_squatter = qScopeGuard([squatter]() {
        ::kill(squatter, SIGKILL);
        ::waitpid(squatter, nullptr, 0);
    });
    ASSERT_TRUE(listening);
    int status = 0;
    ASSERT_EQ(::waitpid(squatter, &status, WNOHANG), 0) << "the squatter ended with status " << status;

    QProcess window;
    QTemporaryDir runtime;
    ASSERT_NO_FATAL_FAILURE(startRootWindow(&window, runtime, { QStringLiteral("--hidden") }));
    EXPECT_TRUE(waitUntil([&]() {
        return userInterfaceLog().contains(QStringLiteral("held by a process other than the service; link refused"));
    }, std::chrono::seconds(60))) << "port " << control_port << userInterfaceLog().right(4000).toStdString();
    EXPECT_FALSE(userInterfaceLog().contains(QStringLiteral("TCP socket connected to service")));
    window.kill();
    window.waitForFinished(10000);
}

} // namespace
} // namespace all_in_one
