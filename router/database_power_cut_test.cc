// The router's database against a power cut: an ext4 file system in an image on a loop device
// is shut down without flushing its journal (what a cut leaves on the disk) right after writes
// the database has acknowledged, then mounted again; every acknowledged write must be there.
//
// The mounts are made in a private mount namespace: the test runs itself again under
// "unshare --mount" and skips, saying why, where that is not allowed, where it does not run as
// root or where the machine has no loop devices or no mkfs.ext4.

#include "base/peer/user.h"
#include "router/database_sqlite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <vector>

namespace router {
namespace {

constexpr char kNamespaceVariable[] = "KELTO_POWER_CUT_NAMESPACE";

// The ext4 shutdown request and its flag that drops the journal's unwritten part, as the kernel
// defines them.
constexpr unsigned long kExt4IocShutdown = _IOR('X', 125, uint32_t);
constexpr uint32_t kExt4GoingFlagsNoLogFlush = 0x2;

// Cycles of writes and cuts, and the writes of each kind in a cycle.
constexpr int kCycles = 6;
constexpr int kWritesPerCycle = 4;

// Runs |program| with |arguments|; "" when it succeeded, else its output.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(30000))
        return program + QStringLiteral(" cannot be run: ") + process.errorString();
    if (!process.waitForFinished(120000))
        return program + QStringLiteral(" did not finish");
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll());
    return QString();
}

QByteArray hostKey(int cycle, int index)
{
    QByteArray key(64, '\0');
    for (int i = 0; i < key.size(); ++i)
        key[i] = static_cast<char>((cycle * 131 + index * 17 + i * 7) & 0xFF);
    return key;
}

// Cuts the power of the file system that holds |folder|: nothing more reaches its disk, the
// journal's unwritten part included.
::testing::AssertionResult cutPower(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return ::testing::AssertionFailure() << "open: " << std::strerror(errno);
    uint32_t flags = kExt4GoingFlagsNoLogFlush;
    const int result = ::ioctl(fd, kExt4IocShutdown, &flags);
    const int error = errno;
    ::close(fd);
    if (result != 0)
        return ::testing::AssertionFailure() << "EXT4_IOC_SHUTDOWN: " << std::strerror(error);
    return ::testing::AssertionSuccess();
}

// Runs in the private mount namespace only (see AcknowledgedWritesOutlastPowerCuts below).
TEST(DatabasePowerCutTest, InNamespaceEveryAcknowledgedWriteOutlastsTheCut)
{
    if (!qEnvironmentVariableIsSet(kNamespaceVariable))
        GTEST_SKIP() << "runs inside the private mount namespace of AcknowledgedWritesOutlastPowerCuts";

    // On the disk the tests run on, not in a tmpfs: the loop device reads and writes the image.
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/power-cut-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString image = dir.path() + QStringLiteral("/disk.img");
    const QString mount_point = dir.path() + QStringLiteral("/mnt");
    ASSERT_TRUE(QDir().mkpath(mount_point));
    {
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(32 * 1024 * 1024));
    }
    const QString made = run(QStringLiteral("mkfs.ext4"), { QStringLiteral("-q"), QStringLiteral("-F"), image });
    ASSERT_TRUE(made.isEmpty()) << made.toStdString();

    const QString mount_options = QStringLiteral("loop");
    DatabaseSqlite::setDirectoryForTesting(mount_point + QStringLiteral("/config"));

    std::set<QString> users;
    std::vector<QByteArray> hosts;
    for (int cycle = 0; cycle < kCycles; ++cycle)
    {
        SCOPED_TRACE(cycle);
        const QString mounted = run(QStringLiteral("mount"), { QStringLiteral("-o"), mount_options, image, mount_point });
        ASSERT_TRUE(mounted.isEmpty()) << mounted.toStdString();

        // What the cuts before have left: every write that was answered.
        if (cycle > 0)
        {
            EXPECT_EQ(DatabaseSqlite::check(), QString());
            std::unique_ptr<DatabaseSqlite> db = DatabaseSqlite::open();
            ASSERT_TRUE(db);
            std::set<QString> found;
            for (const base::User& user : db->userList())
                found.insert(user.name);
            for (const QString& name : users)
                EXPECT_TRUE(found.count(name)) << "lost user " << name.toStdString();
            for (size_t i = 0; i < hosts.size(); ++i)
            {
                HostId host_id = 0;
                EXPECT_EQ(db->hostId(hosts[i], &host_id), Database::ErrorCode::SUCCESS) << "lost host " << i;
            }
        }

        {
            std::unique_ptr<DatabaseSqlite> db = cycle == 0 ? DatabaseSqlite::create() : DatabaseSqlite::open();
            ASSERT_TRUE(db);
            for (int i = 0; i < kWritesPerCycle; ++i)
            {
                base::User user = base::User::create(
                    QStringLiteral("user-%1-%2").arg(cycle).arg(i), QStringLiteral("Secret123"));
                user.flags = base::User::FLAG_ENABLED;
                if (db->addUser(user))
                    users.insert(user.name);
                const QByteArray key = hostKey(cycle, i);
                if (db->addHost(key))
                    hosts.push_back(key);
            }
            // Within a moment of the last answer, with the connection still open as the
            // router's is.
            ASSERT_TRUE(cutPower(mount_point));
        }
        ASSERT_EQ(static_cast<int>(users.size()), (cycle + 1) * kWritesPerCycle);
        ASSERT_EQ(static_cast<int>(hosts.size()), (cycle + 1) * kWritesPerCycle);
        const QString unmounted = run(QStringLiteral("umount"), { mount_point });
        ASSERT_TRUE(unmounted.isEmpty()) << unmounted.toStdString();
    }
    DatabaseSqlite::setDirectoryForTesting(QString());
}

// The test above, run again by this one in a private mount namespace.
TEST(DatabasePowerCutTest, AcknowledgedWritesOutlastPowerCuts)
{
    if (qEnvironmentVariableIsSet(kNamespaceVariable))
        GTEST_SKIP() << "already inside the namespace";
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a loop device needs root";
    if (!QFileInfo::exists(QStringLiteral("/dev/loop-control")))
        GTEST_SKIP() << "this machine has no loop devices (/dev/loop-control)";
    if (QStandardPaths::findExecutable(QStringLiteral("mkfs.ext4")).isEmpty() &&
        !QFileInfo::exists(QStringLiteral("/sbin/mkfs.ext4")))
    {
        GTEST_SKIP() << "mkfs.ext4 is not installed";
    }

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kNamespaceVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("PATH"), environment.value(QStringLiteral("PATH")) +
                                                   QStringLiteral(":/sbin:/usr/sbin"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"),
                { QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                  QCoreApplication::applicationFilePath(),
                  QStringLiteral("--gtest_filter=DatabasePowerCutTest.InNamespace*") });
    ASSERT_TRUE(child.waitForStarted(30000)) << "unshare cannot be run: " << child.errorString().toStdString();
    ASSERT_TRUE(child.waitForFinished(300000));
    const QByteArray output = child.readAll();
    if (child.exitCode() != 0 && output.contains("unshare failed"))
        GTEST_SKIP() << "a private mount namespace is not allowed here: " << output.trimmed().constData();
    if (child.exitCode() != 0 && (output.contains("failed to setup loop device") || output.contains("no loop device")))
        GTEST_SKIP() << "no loop device can be set up here: " << output.trimmed().constData();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
}

} // namespace
} // namespace router
