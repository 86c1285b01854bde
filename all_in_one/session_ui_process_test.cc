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
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

    QString serviceLog() const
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

    base::sys::ScopedSysRoot root_;
    base::sys::EmulatedSessions sessions_;
    std::unique_ptr<QTemporaryDir> folder_;
    QString executable_;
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
    const auto command = [this](const QString& option) {
        QProcess process;
        process.setProcessEnvironment(environment_);
        process.start(executable_, { option });
        if (!process.waitForFinished(90000))
        {
            process.kill();
            process.waitForFinished(5000);
            return QStringLiteral("[did not end]");
        }
        return QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
    };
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

} // namespace
} // namespace all_in_one
