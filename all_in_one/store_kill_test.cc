// Writers killed outright (SIGKILL) in the middle of their writes, again and again: every write a
// store acknowledged is still there afterwards, and the file still reads. Each kind of write
// (a JSON settings file, the host settings, the QSettings store of the host, the router
// database) is killed at least kKills times.
//
// The writer is a child process of the test: it writes 1, 2, 3, ... and reports each write its
// store said was done.

#include "base/crypto/generic_hash.h"
#include "base/sys/sys_root.h"
#include "host/host_storage.h"
#include "host/system_settings.h"
#include "relay/settings.h"
#include "router/database_sqlite.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace {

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
        if (!database)
            return false;
        // A writer killed after its commit and before its report leaves host |n| in the store,
        // and the next writer starts again at |n|: a host already there is a write done.
        base::HostId id = 0;
        if (database->hostId(hostKeyHash(n), &id) == router::Database::ErrorCode::SUCCESS)
            return true;
        return database->addHost(hostKeyHash(n));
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

// The writer: a child of the test that writes |first|, |first| + 1, ... and reports each write
// its store acknowledged on |fd|, until it is killed (bounded all the same).
[[noreturn]] void runWriter(const QByteArray& kind, int64_t first, int fd)
{
    for (int64_t n = first; n < first + 100000; ++n)
    {
        const int64_t report = writeOnce(kind, n) ? n : -n;
        if (::write(fd, &report, sizeof(report)) != sizeof(report) || report < 0)
            break;
    }
    ::_exit(1);
}

class StoreKillTest : public testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        ASSERT_TRUE(database_dir_.isValid());
        qputenv("KELTO_SYS_ROOT", QFile::encodeName(root_.path()));
        router::DatabaseSqlite::setDirectoryForTesting(database_dir_.path());
        QDir().mkpath(base::sys::machineDataPath());
        ASSERT_TRUE(router::DatabaseSqlite::create());
    }

    void TearDown() override
    {
        router::DatabaseSqlite::setDirectoryForTesting(QString());
        qunsetenv("KELTO_SYS_ROOT");
    }

    QTemporaryDir root_;
    QTemporaryDir database_dir_;
};

TEST_P(StoreKillTest, KilledWriterKeepsEveryAcknowledgedWrite)
{
    const QByteArray kind = GetParam();
    int64_t acked = 0;
    int kills = 0;
    for (int round = 0; round < kKills; ++round)
    {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0)
        {
            ::close(fds[0]);
            runWriter(kind, acked + 1, fds[1]);
        }
        ::close(fds[1]);

        // Killed after a random number of acknowledged writes, in the middle of a later one.
        const int wanted = 1 + static_cast<int>(QRandomGenerator::global()->bounded(8));
        int seen = 0;
        const auto readReport = [&](int timeout_ms) {
            pollfd poll_fd{ fds[0], POLLIN, 0 };
            if (::poll(&poll_fd, 1, timeout_ms) <= 0)
                return false;
            int64_t report = 0;
            if (::read(fds[0], &report, sizeof(report)) != sizeof(report))
                return false;
            EXPECT_GT(report, 0) << "the store refused write " << -report;
            if (report > 0)
            {
                acked = std::max(acked, report);
                ++seen;
            }
            return report > 0;
        };
        QElapsedTimer timer;
        timer.start();
        while (seen < wanted && timer.elapsed() < kWaitMs && readReport(kWaitMs))
        {
        }
        EXPECT_GE(seen, wanted);
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ++kills;
        // What it acknowledged before it died.
        while (readReport(0))
        {
        }
        ::close(fds[0]);

        std::string why;
        ASSERT_TRUE(survived(kind, acked, &why)) << "after kill " << kills << ": " << why;
    }
    std::printf("[ figures  ] %s: %d kills, %lld acknowledged writes, all kept\n", kind.constData(), kills,
                static_cast<long long>(acked));
    std::fflush(stdout);
    EXPECT_EQ(kills, kKills);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StoreKillTest,
                         testing::Values("json", "host_settings", "qsettings", "database"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
