#include "router/database_sqlite.h"

#include "base/crypto/generic_hash.h"
#include "base/crypto/random.h"
#include "base/crypto/scoped_log_capture.h"
#include "base/logging.h"
#include "router/testing/scoped_info_logging.h"
#include "router/user_list_db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace router {
namespace {

base::User makeUser(const QString& name)
{
    base::User user;
    user.name = name;
    user.group = "4096";
    user.salt = QByteArray(64, 's');
    user.verifier = QByteArray(512, 'v');
    user.sessions = 3;
    user.flags = base::User::FLAG_ENABLED;
    return user;
}

QByteArray keyHash()
{
    return base::GenericHash::hash(base::GenericHash::BLAKE2b512, base::Random::byteArray(512));
}

using testing::ScopedInfoLogging;

class DatabaseSqliteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        DatabaseSqlite::setDirectoryForTesting(directory());
    }

    void TearDown() override
    {
        DatabaseSqlite::setDirectoryForTesting(QString());
        DatabaseSqlite::setIdSourceForTesting({});
    }

    QString directory() const { return dir_.path() + QStringLiteral("/config"); }

    // Runs |sql| on a connection of its own, as another tool would.
    void exec(const char* sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(DatabaseSqlite::filePath().toUtf8().constData(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
    }

    QTemporaryDir dir_;
};

TEST_F(DatabaseSqliteTest, CreateMakesPrivateFilesAndNeverTouchesAnExistingOne)
{
    {
        std::unique_ptr<DatabaseSqlite> db = DatabaseSqlite::create();
        ASSERT_TRUE(db);
        EXPECT_TRUE(db->addUser(makeUser("admin")));
    }

    // Account verifiers are password equivalents: nobody but the owner may read them.
    EXPECT_EQ(QFileInfo(directory()).permissions().toInt() & 0x0077, 0);
    EXPECT_EQ(QFileInfo(DatabaseSqlite::filePath()).permissions().toInt() & 0x0077, 0);

    // Every start of an installed router finds the file: that is no error.
    base::ScopedLogCapture log;
    EXPECT_FALSE(DatabaseSqlite::create());
    if (base::minLogLevel() > base::LOG_INFO)
        EXPECT_FALSE(log.contains("Database file already exists"));

    std::unique_ptr<DatabaseSqlite> db = DatabaseSqlite::open();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->userList().size(), 1);
}

TEST_F(DatabaseSqliteTest, CreateRefusesAFileInPlaceOfTheFolder)
{
    QFile file(directory());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    base::ScopedLogCapture log;
    EXPECT_FALSE(DatabaseSqlite::create());
    EXPECT_TRUE(log.contains("Unable to create directory for database. Need to delete file"));
}

// A database that is a symbolic link is refused, as the other stores refuse theirs: the router
// would otherwise write its accounts wherever the link points. The file it points to stays as
// it is.
TEST_F(DatabaseSqliteTest, DatabaseThatIsALinkIsRefusedAndItsTargetLeftAlone)
{
    ASSERT_TRUE(QDir().mkpath(directory()));
    const QString target = dir_.path() + QStringLiteral("/elsewhere");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not the router's");
    }
    const QFileDevice::Permissions permissions = QFileInfo(target).permissions();
    ASSERT_TRUE(QFile::link(target, DatabaseSqlite::filePath()));

    base::ScopedLogCapture log;
    EXPECT_FALSE(DatabaseSqlite::create());
    EXPECT_FALSE(DatabaseSqlite::open());
    EXPECT_TRUE(log.contains("is a symbolic link")) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(DatabaseSqlite::check().contains(QStringLiteral("is a symbolic link")));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("not the router's"));
    EXPECT_EQ(QFileInfo(target).permissions(), permissions);
}

TEST_F(DatabaseSqliteTest, OpenOfAMissingFileGivesAnEmptyDatabaseWithoutTables)
{
    ASSERT_TRUE(QDir().mkpath(directory()));
    std::unique_ptr<DatabaseSqlite> db = DatabaseSqlite::open();
    ASSERT_TRUE(db);
    EXPECT_TRUE(QFile::exists(DatabaseSqlite::filePath()));

    base::ScopedLogCapture log;
    EXPECT_TRUE(db->userList().isEmpty());
    EXPECT_EQ(db->findUser("admin").entry_id, 0);
    EXPECT_FALSE(db->addUser(makeUser("admin")));
    HostId host_id = 1;
    EXPECT_EQ(db->hostId(keyHash(), &host_id), Database::ErrorCode::UNKNOWN);
    EXPECT_TRUE(log.contains("sqlite3_prepare failed:"));
}

TEST_F(DatabaseSqliteTest, AddUserNeedsEveryField)
{
    std::unique_ptr<DatabaseSqlite> db = DatabaseSqlite::create();
    ASSERT_TRUE(db);

    struct Case
    {
        const char* what;
        void (*clear)(base::User*);
    } const cases[] = {
        { "name", [](base::User* u) { u->name.clear(); } },
        { "group", [](base::User* u) { u->group.clear(); } },
        { "salt", [](base::User* u) { u->salt.clear(); } },
        { "verifier", [](base::User* u) { u->verifier.clear(); } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        base::User user = makeUser("someone");
        c.clear(&user);
        base::ScopedLogCapture log;
        EXPECT_FALSE(db->addUser(user));
        EXPECT_TRUE(log.contains("Not valid user"));
    }
    EXPECT_TRUE(db->userList().isEmpty());
}

TEST_F(DatabaseSqliteTest, UserNamesAreExactAndUnique)
{
    std::unique_ptr<DatabaseSqlite> db = DatabaseSqlite::create();
    ASSERT_TRUE(db);

    EXPECT_TRUE(db->addUser(makeUser("Support")));
    EXPECT_TRUE(db->addUser(makeUser("support")));
    {
        base::ScopedLogCapture log;
        EXPECT_FALSE(db->addUser(makeUser("support")));
        EXPECT_TRUE(log.contains("sqlite3_step failed:"));
        EXPECT_TRUE(log.contains("User name write operation failed"));
    }

    const base::User found = db->findUser("support");
    EXPECT_GT(found.entry_id, 0);
    EXPECT_EQ(found.name, "support");
    EXPECT_EQ(found.verifier, QByteArray(512, 'v'));
    EXPECT_EQ(found.sessions, 3u);
    bool store_failed = true;
    EXPECT_EQ(db->findUser("SUPPORT", &store_failed).entry_id, 0);
    EXPECT_FALSE(store_failed) << "no such account is no failure of the store";
    EXPECT_EQ(db->userList().size(), 2);

    // A name with an unpaired surrogate is logged and still stored in its UTF-8 conversion.
    const QString broken = QStringLiteral("user") + QChar(0xD800);
    base::ScopedLogCapture log;
    EXPECT_TRUE(db->addUser(makeUser(broken)));
    EXPECT_TRUE(log.contains("Invalid UTF-8 encoding for user name: "));
    EXPECT_EQ(db->userList().size(), 3);
}

TEST_F(DatabaseSqliteTest, AddingAUserDoesNotListTheOthers)
{
    std::unique_ptr<DatabaseSqlite> db = DatabaseSqlite::create();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->addUser(makeUser("first-account")));
    ASSERT_TRUE(db->addUser(makeUser("second-account")));

    ScopedInfoLogging logging;
    base::ScopedLogCapture log;
    ASSERT_TRUE(db->addUser(makeUser("third-account")));
    EXPECT_TRUE(log.contains("third-account"));
    EXPECT_FALSE(log.contains("first-account")) << log.lines().join('\n').toStdString();
    EXPECT_FALSE(log.contains("second-account"));
}

TEST_F(DatabaseSqliteTest, ModifyAndRemoveSucceedOnlyForAnExistingAccount)
{
    std::unique_ptr<DatabaseSqlite> db = DatabaseSqlite::create();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->addUser(makeUser("alice")));
    base::User alice = db->findUser("alice");
    ASSERT_GT(alice.entry_id, 0);

    base::User ghost = makeUser("ghost");
    ghost.entry_id = alice.entry_id + 100;
    EXPECT_FALSE(db->modifyUser(ghost));
    EXPECT_FALSE(db->removeUser(ghost.entry_id));
    EXPECT_EQ(db->findUser("alice").name, "alice");

    alice.sessions = 1;
    alice.flags = 0;
    EXPECT_TRUE(db->modifyUser(alice));
    EXPECT_EQ(db->findUser("alice").sessions, 1u);
    EXPECT_EQ(db->findUser("alice").flags, 0u);

    EXPECT_TRUE(db->removeUser(alice.entry_id));
    EXPECT_FALSE(db->removeUser(alice.entry_id));
    EXPECT_TRUE(db->userList().isEmpty());
}

TEST_F(DatabaseSqliteTest, RowsWrittenByAnotherToolWithNullFieldsAreSkipped)
{
    ASSERT_TRUE(DatabaseSqlite::create());
    exec("INSERT INTO users (name, \"group\", salt, verifier, sessions, flags) "
         "VALUES ('broken', '4096', x'01', x'02', NULL, 0);");

    std::unique_ptr<DatabaseSqlite> db = DatabaseSqlite::open();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->addUser(makeUser("good")));

    base::ScopedLogCapture log;
    const QList<base::User> users = db->userList();
    ASSERT_EQ(users.size(), 1);
    EXPECT_EQ(users.front().name, "good");
    EXPECT_TRUE(log.contains("SQLITE_NULL"));
    EXPECT_TRUE(log.contains("Failed to get field 'sessions'"));
    // The account exists but cannot be read: that is the store's failure, not an unknown name.
    bool store_failed = false;
    EXPECT_EQ(db->findUser("broken", &store_failed).entry_id, 0);
    EXPECT_TRUE(store_failed);
    EXPECT_TRUE(log.contains("Unable to read the account"));

    // The user list that the server authenticator reads is the same store.
    UserListDb list(std::move(db));
    EXPECT_EQ(list.find("good", &store_failed).name, "good");
    EXPECT_FALSE(store_failed);
    list.find("broken", &store_failed);
    EXPECT_TRUE(store_failed);
    EXPECT_EQ(list.list().size(), 1);
}

TEST_F(DatabaseSqliteTest, DatabaseDeeperThanSQLitePathsReachIsCreatedWrittenAndReopened)
{
    // SQLite refuses paths of more than 512 bytes; a product installed deeper keeps its database.
    QString folder = dir_.path();
    while (folder.size() < 700)
        folder += QStringLiteral("/a_folder_as_deep_as_installs_go");
    DatabaseSqlite::setDirectoryForTesting(folder);
    ASSERT_GT(DatabaseSqlite::filePath().toUtf8().size(), 700);

    const QByteArray hash = keyHash();
    HostId first_id = 0;
    {
        std::unique_ptr<DatabaseSqlite> db = DatabaseSqlite::create();
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->addHost(hash));
        ASSERT_EQ(db->hostId(hash, &first_id), Database::ErrorCode::SUCCESS);
    }
    EXPECT_TRUE(QFileInfo::exists(DatabaseSqlite::filePath()));

    std::unique_ptr<DatabaseSqlite> db = DatabaseSqlite::open();
    ASSERT_TRUE(db);
    HostId host_id = 0;
    ASSERT_EQ(db->hostId(hash, &host_id), Database::ErrorCode::SUCCESS);
    EXPECT_EQ(host_id, first_id);
}

TEST_F(DatabaseSqliteTest, HostRegistrationAndLookup)
{
    std::unique_ptr<DatabaseSqlite> db = DatabaseSqlite::create();
    ASSERT_TRUE(db);

    const QByteArray hash = keyHash();
    ASSERT_TRUE(db->addHost(hash));
    HostId host_id = 0;
    ASSERT_EQ(db->hostId(hash, &host_id), Database::ErrorCode::SUCCESS);
    EXPECT_GE(host_id, 100000000u);
    EXPECT_LE(host_id, 999999999u);
    EXPECT_FALSE(db->addHost(hash));

    // An unknown key is an ordinary answer, not an error.
    {
        base::ScopedLogCapture log;
        EXPECT_EQ(db->hostId(keyHash(), &host_id), Database::ErrorCode::NO_HOST_FOUND);
        EXPECT_EQ(host_id, 0u);
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
    }

    base::ScopedLogCapture log;
    EXPECT_EQ(db->hostId(QByteArray(), &host_id), Database::ErrorCode::UNKNOWN);
    EXPECT_TRUE(log.contains("Invalid key hash"));
    EXPECT_EQ(db->hostId(hash, nullptr), Database::ErrorCode::UNKNOWN);
    EXPECT_FALSE(db->addHost(QByteArray()));
}

TEST_F(DatabaseSqliteTest, AddHostGivesUpAfterOneHundredTakenIds)
{
    std::unique_ptr<DatabaseSqlite> db = DatabaseSqlite::create();
    ASSERT_TRUE(db);

    DatabaseSqlite::setIdSourceForTesting([] { return 42u; });
    const QByteArray first = keyHash();
    ASSERT_TRUE(db->addHost(first));
    HostId host_id = 0;
    ASSERT_EQ(db->hostId(first, &host_id), Database::ErrorCode::SUCCESS);
    EXPECT_EQ(host_id, 100000042u);

    int draws = 0;
    DatabaseSqlite::setIdSourceForTesting([&draws] {
        ++draws;
        return 42u;
    });
    const QByteArray second = keyHash();
    base::ScopedLogCapture log;
    EXPECT_FALSE(db->addHost(second));
    EXPECT_EQ(draws, 100);
    EXPECT_TRUE(log.contains("Failed to generate unique host id"));
    EXPECT_EQ(db->hostId(second, &host_id), Database::ErrorCode::NO_HOST_FOUND);
}

TEST_F(DatabaseSqliteTest, LockedDatabaseIsNotTakenForAnUnknownHost)
{
    std::unique_ptr<DatabaseSqlite> db = DatabaseSqlite::create();
    ASSERT_TRUE(db);
    const QByteArray hash = keyHash();
    ASSERT_TRUE(db->addHost(hash));

    // Another connection holds an exclusive lock.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(DatabaseSqlite::filePath().toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);

    // Held past the busy time-out: the store failed, the host was not found missing.
    {
        base::ScopedLogCapture log;
        HostId host_id = 0;
        EXPECT_EQ(db->hostId(hash, &host_id), Database::ErrorCode::UNKNOWN);
        EXPECT_TRUE(log.contains("sqlite3_step failed:"));
    }

    // Released while the lookup waits: the lookup succeeds.
    std::atomic<bool> waiting{ false };
    std::thread releaser([&] {
        while (!waiting)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    });
    waiting = true;
    HostId host_id = 0;
    EXPECT_EQ(db->hostId(hash, &host_id), Database::ErrorCode::SUCCESS);
    EXPECT_NE(host_id, 0u);
    releaser.join();
    sqlite3_close(other);
}

} // namespace
} // namespace router
