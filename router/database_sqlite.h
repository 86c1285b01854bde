// The router's database over SQLite: one file, "router.db3", in the folder "config" beside the
// executable, with the tables "users" and "hosts". The folder is made 0700 and the file 0600,
// because the file holds every account's SRP verifier.
//
// Each object owns one connection, closed by the destructor. Every connection waits a short
// while for a lock held by another connection instead of failing at once. Every operation
// prepares, steps and finalizes its statements before it returns; statements run in
// autocommit mode.
// Threading: used only on the thread that opened it.

#ifndef ROUTER_DATABASE_SQLITE_H
#define ROUTER_DATABASE_SQLITE_H

#include "base/sequence_checker.h"
#include "router/database.h"

#include <functional>

struct sqlite3;

namespace router {

class DatabaseSqlite final : public Database
{
public:
    ~DatabaseSqlite() final;

    // Makes the folder and a new file with the schema; null when the file already exists or
    // anything fails.
    static std::unique_ptr<DatabaseSqlite> create();
    // Opens the file (SQLite makes an empty one when it is missing); null on failure.
    static std::unique_ptr<DatabaseSqlite> open();

    // "" when the database file exists, is a regular file, passes SQLite's integrity check and
    // holds both tables with their columns; otherwise the file and SQLite's error. The router
    // does not start on a database that fails: it would refuse every login as if the password
    // were wrong.
    static QString check();

    // The executable's folder + "/config", or the folder set for tests.
    static QString databaseDirectory();
    static QString filePath();
    // Points every later create() and open() at |directory|; an empty text restores the default.
    static void setDirectoryForTesting(const QString& directory);
    // Replaces the random draw of addHost() (an empty function restores it).
    static void setIdSourceForTesting(std::function<uint32_t()> source);

    // How long a statement waits for another connection's lock before it fails.
    static constexpr int kBusyTimeoutMs = 2000;
    static constexpr int kMaxHostIdAttempts = 100;

    // Database implementation.
    QList<base::User> userList() final;
    bool addUser(const base::User& user) final;
    bool modifyUser(const base::User& user) final;
    bool removeUser(int64_t entry_id) final;
    base::User findUser(const QString& name, bool* store_failed = nullptr) final;
    ErrorCode hostId(const QByteArray& key_hash, HostId* host_id) final;
    bool addHost(const QByteArray& key_hash) final;

private:
    DatabaseSqlite(sqlite3* db, int folder_fd);
    static std::unique_ptr<DatabaseSqlite> openFile(const QString& file_path);
    void readBackUser(const base::User& user);

    sqlite3* db_;
    // Bound to the thread of the first operation.
    base::SequenceChecker sequence_checker_;
    // The database's folder held open while the database is reached through a short name of it.
    int folder_fd_ = -1;
};

class DatabaseFactorySqlite final : public DatabaseFactory
{
public:
    std::unique_ptr<Database> createDatabase() final { return DatabaseSqlite::create(); }
    std::unique_ptr<Database> openDatabase() final { return DatabaseSqlite::open(); }
};

} // namespace router

#endif // ROUTER_DATABASE_SQLITE_H
