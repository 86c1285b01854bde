// The host-only options of the one executable, driven as the service manager and a person
// drive them, on the emulated service manager below a temporary system root. The executable is
// hard-linked into a temporary folder so that the settings it keeps beside itself stay there.

#include "base/sys/scoped_sys_root.h"
#include "base/sys/service_manager.h"
#include "base/testing/test_support.h"
#include "base/win/service_controller.h"
#include "host/system_settings.h"
#include "host/testing/host_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace host {
namespace {

using namespace std::chrono_literals;
using base::testing::waitUntil;

const char kServiceName[] = "kelto-host-service";

class HostOnlyEntryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        // Beside the built executable, so that a hard link (same file system) can be made.
        folder_ = std::make_unique<QTemporaryDir>(QFileInfo(QStringLiteral(KELTO_ALL_IN_ONE)).absolutePath() +
                                                  QStringLiteral("/host_only_test_XXXXXX"));
        ASSERT_TRUE(folder_->isValid());
        ASSERT_TRUE(QDir().mkpath(folder_->filePath("bin")));
        ASSERT_TRUE(QDir().mkpath(folder_->filePath("run")));
        QFile::setPermissions(folder_->filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        executable_ = folder_->filePath("bin/kelto_all_in_one");
        if (::link(KELTO_ALL_IN_ONE, QFile::encodeName(executable_).constData()) != 0)
        {
            ASSERT_TRUE(QFile::copy(QStringLiteral(KELTO_ALL_IN_ONE), executable_));
        }

        port_ = testing::freeLocalPort();
        SystemSettings settings(folder_->filePath(QStringLiteral("bin/") + QLatin1String(SystemSettings::kFileName)));
        settings.setTcpPort(port_);
        settings.setRouterEnabled(false);
        ASSERT_TRUE(settings.save());

        // The service manager starts services with this process's environment.
        old_ipc_dir_ = qgetenv("KELTO_IPC_DIR");
        qputenv("KELTO_IPC_DIR", folder_->filePath("run").toLocal8Bit());
    }

    void TearDown() override
    {
        const QString name = QLatin1String(kServiceName);
        if (base::ServiceController::isInstalled(name))
        {
            base::ServiceController::open(name).stop();
            base::ServiceController::remove(name);
        }
        if (old_ipc_dir_.isEmpty())
            qunsetenv("KELTO_IPC_DIR");
        else
            qputenv("KELTO_IPC_DIR", old_ipc_dir_);
    }

    bool hostAccepts()
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port_);
        return socket.waitForConnected(500);
    }

    QString log(const char* role)
    {
        QString text;
        const QDir dir(root_.filePath(QStringLiteral("log/") + QLatin1String(role)));
        for (const QFileInfo& info : dir.entryInfoList({ QStringLiteral("*.log") }, QDir::Files, QDir::Name))
        {
            QFile file(info.filePath());
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    base::sys::ScopedSysRoot root_;
    std::unique_ptr<QTemporaryDir> folder_;
    QString executable_;
    uint16_t port_ = 0;
    QByteArray old_ipc_dir_;
};

TEST_F(HostOnlyEntryTest, HostServiceOptionRunsTheHostServerUnderTheServiceManager)
{
    const QString name = QLatin1String(kServiceName);
    base::ServiceController controller = base::ServiceController::install(
        name, QStringLiteral("Kelto Host Service"), executable_, QStringLiteral("--host-service"));
    ASSERT_TRUE(controller.isValid());
    ASSERT_TRUE(controller.start());
    EXPECT_TRUE(waitUntil([this]() { return hostAccepts(); }, 60s));
    EXPECT_TRUE(log("kelto_service").contains(QStringLiteral("Kelto Host Service Entry Point")));

    ASSERT_TRUE(controller.stop());
    EXPECT_FALSE(base::ServiceController::isStarted(name));
    EXPECT_FALSE(hostAccepts());
}

TEST_F(HostOnlyEntryTest, HostUiOptionOpensTheTrayWindowOncePerUser)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder_->filePath("run"));

    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(executable_, { QStringLiteral("--host-ui") });
    ASSERT_TRUE(first.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([this]() { return log("kelto").contains(QStringLiteral("Activating host")); }, 60s));

    // A second start asks the running window to come forward and ends.
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(executable_, { QStringLiteral("--host-ui") });
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitUntil([this]() { return log("kelto").count(QStringLiteral("Activating host")) >= 2; }, 30s));
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    if (!first.waitForFinished(10000))
    {
        first.kill();
        first.waitForFinished(5000);
    }
}

} // namespace
} // namespace host
