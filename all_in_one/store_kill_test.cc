// Writers killed outright (SIGKILL) in the middle of their writes, again and again: every write a
// store acknowledged is still there afterwards, and the file still reads. Each kind of write
// (a JSON settings file, the host settings, the QSettings store of the host, the router
// database) is killed at least kKills times.
//
// The writer is this test program run again with KELTO_STORE_KILL_WRITER naming the kind: it
// writes 1, 2, 3, ... and prints "ack <n>" after each write its store reported as done.

#include "base/crypto/generic_hash.h"
#include "base/sys/sys_root.h"
#include "host/host_storage.h"
#include "host/system_settings.h"
#include "relay/settings.h"
#include "router/database_sqlite.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr char kWriterVariable[] = "KELTO_STORE_KILL_WRITER";
constexpr int kKills = 50;
// A writer that never acknowledges stops the test rather than hanging it. QSettings waits 30 s
// for a lock file that a killed writer left empty before it takes it as stale.
constexpr int kWaitMs = 60000;

QByteArray hostKeyHash(int64_t n)
{
    return base::GenericHash::hash(base::GenericHash::BLAKE2b512, QByteArray::number(n));
}

QString hostSettingsPath()
{
    return base::sys::machineDataPath() + QStringLiteral("/host_settings.json");
}

// One write of |n| through the store of |kind|; true when the store says it is done.
bool writeOnce(const QByteArray& kind, int64_t n)
{
    if (kind == "json")
    {
        relay::Settings settings;
        settings.setPeerAddress(QString::number(n));
        return settings.save();
    }
    if (kind == "host_settings")
    {
        host::SystemSettings settings(hostSettingsPath());
        settings.writeValue(QStringLiteral("host.sequence"), static_cast<qint64>(n));
        return settings.save();
    }
    if (kind == "qsettings")
    {
        host::HostStorage storage;
        storage.setLastUpdateCheck(n);
        return storage.sync();
    }
    if (kind == "database")
    {
        std::unique_ptr<router::DatabaseSqlite> database = router::DatabaseSqlite::open();
        return database && database->addHost(hostKeyHash(n));
    }
    return false;
}

// Checks what survived: every acknowledged write up to |acked|. False with |why| otherwise.
bool survived(const QByteArray& kind, int64_t acked, std::string* why)
{
    if (kind == "json")
    {
        relay::Settings settings;
        const int64_t value = settings.peerAddress().toLongLong();
        *why = "relay.json holds " + std::to_string(value) + ", error '" + settings.loadError().toStdString() + "'";
        return settings.loadError().isEmpty() && value >= acked;
    }
    if (kind == "host_settings")
    {
        host::SystemSettings settings(hostSettingsPath());
        const int64_t value =
            settings.root().value(QStringLiteral("host")).toObject().value(QStringLiteral("sequence")).toInteger();
        *why = "the host settings hold " + std::to_string(value) + ", error '" + settings.loadError().toStdString() + "'";
        return settings.loadError().isEmpty() && value >= acked;
    }
    if (kind == "qsettings")
    {
        host::HostStorage storage;
        const int64_t value = storage.lastUpdateCheck();
        *why = "the host storage holds " + std::to_string(value);
        return !host::HostStorage::hasDamagedCopy() && value >= acked;
    }
    if (kind == "database")
    {
        if (const QString damage = router::DatabaseSqlite::check(); !damage.isEmpty())
        {
            *why = damage.toStdString();
            return false;
        }
        std::unique_ptr<router::DatabaseSqlite> database = router::DatabaseSqlite::open();
        for (int64_t n = 1; n <= acked; ++n)
        {
            base::HostId id = 0;
            if (database->hostId(hostKeyHash(n), &id) != router::Database::ErrorCode::SUCCESS)
            {
                *why = "host " + std::to_string(n) + " of " + std::to_string(acked) + " is lost";
                return false;
            }
        }
        return true;
    }
    return false;
}

// The writer's side: runs until it is killed (bounded all the same).
TEST(StoreKillTest, Writer)
{
    const QByteArray kind = qgetenv(kWriterVariable);
    if (kind.isEmpty())
        GTEST_SKIP() << "run by KilledWritersKeepEveryAcknowledgedWrite";
    router::DatabaseSqlite::setDirectoryForTesting(qEnvironmentVariable("KELTO_TEST_DATABASE_DIR"));
    int64_t n = qEnvironmentVariable("KELTO_STORE_KILL_FIRST").toLongLong();
    for (int i = 0; i < 100000; ++i, ++n)
    {
        if (!writeOnce(kind, n))
        {
            std::printf("failed %lld\n", static_cast<long long>(n));
            std::fflush(stdout);
            break;
        }
        std::printf("ack %lld\n", static_cast<long long>(n));
        std::fflush(stdout);
    }
}

TEST(StoreKillTest, KilledWritersKeepEveryAcknowledgedWrite)
{
    if (qEnvironmentVariableIsSet(kWriterVariable))
        GTEST_SKIP() << "the writer itself";

    QTemporaryDir root;
    QTemporaryDir database_dir;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(database_dir.isValid());
    qputenv("KELTO_SYS_ROOT", QFile::encodeName(root.path()));
    router::DatabaseSqlite::setDirectoryForTesting(database_dir.path());
    QDir().mkpath(base::sys::machineDataPath());
    ASSERT_TRUE(router::DatabaseSqlite::create());

    for (const QByteArray& kind : { QByteArray("json"), QByteArray("host_settings"), QByteArray("qsettings"),
                                   QByteArray("database") })
    {
        SCOPED_TRACE(kind.constData());
        int64_t acked = 0;
        int kills = 0;
        for (int round = 0; round < kKills; ++round)
        {
            QProcess writer;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QLatin1String(kWriterVariable), QString::fromLatin1(kind));
            environment.insert(QStringLiteral("KELTO_STORE_KILL_FIRST"), QString::number(acked + 1));
            environment.insert(QStringLiteral("KELTO_SYS_ROOT"), root.path());
            environment.insert(QStringLiteral("KELTO_TEST_DATABASE_DIR"), database_dir.path());
            writer.setProcessEnvironment(environment);
            writer.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=StoreKillTest.Writer") });
            ASSERT_TRUE(writer.waitForStarted(kWaitMs));

            // Killed after a random number of acknowledged writes, in the middle of the next.
            const int wanted = 1 + static_cast<int>(QRandomGenerator::global()->bounded(8));
            int seen = 0;
            QByteArray output;
            QElapsedTimer timer;
            timer.start();
            while (seen < wanted && timer.elapsed() < kWaitMs && writer.state() == QProcess::Running)
            {
                writer.waitForReadyRead(100);
                output += writer.readAllStandardOutput();
                seen = static_cast<int>(output.count("ack "));
            }
            ASSERT_GE(seen, wanted) << output.constData();
            ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
            ASSERT_TRUE(writer.waitForFinished(kWaitMs));
            ++kills;
            output += writer.readAllStandardOutput();
            ASSERT_FALSE(output.contains("failed")) << output.constData();

            for (const QByteArray& line : output.split('\n'))
            {
                if (line.startsWith("ack "))
                    acked = std::max<int64_t>(acked, line.mid(4).toLongLong());
            }
            std::string why;
            ASSERT_TRUE(survived(kind, acked, &why)) << "after kill " << kills << ": " << why;
        }
        std::printf("[ figures  ] %s: %d kills, %lld acknowledged writes, all kept\n", kind.constData(), kills,
                    static_cast<long long>(acked));
        EXPECT_EQ(kills, kKills);
    }
    router::DatabaseSqlite::setDirectoryForTesting(QString());
    qunsetenv("KELTO_SYS_ROOT");
}

} // namespace
