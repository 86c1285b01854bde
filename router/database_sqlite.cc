// Longer than most files on purpose: each operation is one short prepare-bind-step sequence over
// the statement (the binders are in sqlite_binders.h), the row-reading helpers at the top, and
// every SQL text of the two tables stays in one place.

#include "router/database_sqlite.h"

#include "base/crypto/random.h"
#include "base/logging.h"
#include "base/sequence_checker.h"
#include "base/sys/paths.h"
#include "router/sqlite_binders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <string>
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace router {

namespace {

// Database paths longer than this are opened through a short name of their folder.
constexpr int kLongDatabasePath = 400;

sqlite3_vfs* g_default_vfs = nullptr;

// The default file layer resolves symbolic links in a database's full name, which would turn
// /proc/self/fd/<n>/<file> back into the long path; this one keeps such a name as given (the
// kernel resolves it at each open, journal and WAL names included) and is the default otherwise.
int shortPathFullPathname(sqlite3_vfs* vfs, const char* name, int out_size, char* out)
{
    static const char kPrefix[] = "/proc/self/fd/";
    if (std::strncmp(name, kPrefix, sizeof(kPrefix) - 1) == 0)
    {
        const size_t length = std::strlen(name);
        if (out_size <= 0 || length >= static_cast<size_t>(out_size))
            return SQLITE_CANTOPEN;
        std::memcpy(out, name, length + 1);
        return SQLITE_OK;
    }
    return g_default_vfs->xFullPathname(g_default_vfs, name, out_size, out);
}

const char* shortPathVfs()
{
    static const char* const name = []() -> const char* {
        static const char kName[] = "kelto-short-path";
        g_default_vfs = sqlite3_vfs_find(nullptr);
        if (!g_default_vfs)
            return nullptr;
        static sqlite3_vfs vfs = *g_default_vfs;
        vfs.pNext = nullptr;
        vfs.zName = kName;
        vfs.xFullPathname = &shortPathFullPathname;
        return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? kName : nullptr;
    }();
    return name;
}


const char kFileName[] = "/router.db3";

const char kCreateScript[] =
    "BEGIN TRANSACTION;"
    "CREATE TABLE IF NOT EXISTS \"users\" ("
    "\"id\" INTEGER UNIQUE,"
    "\"name\" TEXT NOT NULL UNIQUE,"
    "\"group\" TEXT NOT NULL,"
    "\"salt\" BLOB NOT NULL,"
    "\"verifier\" BLOB NOT NULL,"
    "\"sessions\" INTEGER DEFAULT 0,"
    "\"flags\" INTEGER DEFAULT 0,"
    "PRIMARY KEY(\"id\" AUTOINCREMENT));"
    "CREATE TABLE IF NOT EXISTS \"hosts\" ("
    "\"id\" INTEGER UNIQUE,"
    "\"key\" BLOB NOT NULL UNIQUE,"
    "PRIMARY KEY(\"id\" AUTOINCREMENT));"
    "COMMIT;";

QString& testDirectory()
{
    static QString directory;
    return directory;
}

std::function<uint32_t()>& idSource()
{
    static std::function<uint32_t()> source;
    return source;
}

QString errorText(int code)
{
    return QString::fromUtf8(sqlite3_errstr(code));
}

const char* typeName(int type)
{
    switch (type)
    {
        case SQLITE_INTEGER: return "SQLITE_INTEGER";
        case SQLITE_FLOAT: return "SQLITE_FLOAT";
        case SQLITE_TEXT: return "SQLITE_TEXT";
        case SQLITE_BLOB: return "SQLITE_BLOB";
        case SQLITE_NULL: return "SQLITE_NULL";
        default: return "UNKNOWN";
    }
}

// Finalizes the statement when the scope ends, so no path leaves one open.
class Statement
{
public:
    Statement() = default;
    ~Statement() { sqlite3_finalize(stmt_); }

    int prepare(sqlite3* db, const char* sql)
    {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        return sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    }

    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    Q_DISABLE_COPY_MOVE(Statement)
};

bool checkUtf8(const QString& text)
{
    return QString::fromUtf8(text.toUtf8()) == text;
}

// The bytes of a text or blob column: nothing (logged under |tag|, the reader's name) when the
// column has another type, no bytes or no data.
std::optional<QByteArray> readBytes(sqlite3_stmt* stmt, int index, int expected_type,
                                    const char* tag)
{
    const std::string prefix = std::string("[") + tag + "] ";
    const int type = sqlite3_column_type(stmt, index);
    if (type != expected_type)
    {
        LOG(ERROR) << (prefix + "Type is not " + typeName(expected_type) + ": ").c_str()
                   << typeName(type) << " (" << type << ")";
        return std::nullopt;
    }
    const int size = sqlite3_column_bytes(stmt, index);
    if (size <= 0)
    {
        LOG(ERROR) << (prefix + "Field has an invalid size: ").c_str() << size;
        return std::nullopt;
    }
    const void* data = expected_type == SQLITE_TEXT
                           ? static_cast<const void*>(sqlite3_column_text(stmt, index))
                           : sqlite3_column_blob(stmt, index);
    if (!data)
    {
        LOG(ERROR) << (prefix + "Failed to get the pointer to the field").c_str();
        return std::nullopt;
    }
    return QByteArray(static_cast<const char*>(data), size);
}

std::optional<int64_t> readInteger(sqlite3_stmt* stmt, int index)
{
    const int type = sqlite3_column_type(stmt, index);
    if (type != SQLITE_INTEGER)
    {
        LOG(ERROR) << "Type is not SQLITE_INTEGER:" << typeName(type) << "(" << type << ")";
        return std::nullopt;
    }
    return sqlite3_column_int64(stmt, index);
}

// One column into a record field of its type; false (logged) when the column does not fit.
bool readValue(sqlite3_stmt* stmt, int index, QString* out)
{
    const std::optional<QByteArray> bytes = readBytes(stmt, index, SQLITE_TEXT, "readText");
    if (bytes)
        *out = QString::fromUtf8(*bytes);
    return bytes.has_value();
}

bool readValue(sqlite3_stmt* stmt, int index, QByteArray* out)
{
    std::optional<QByteArray> bytes = readBytes(stmt, index, SQLITE_BLOB, "readBlob");
    if (bytes)
        *out = std::move(*bytes);
    return bytes.has_value();
}

bool readValue(sqlite3_stmt* stmt, int index, int64_t* out)
{
    const std::optional<int64_t> value = readInteger(stmt, index);
    if (value)
        *out = *value;
    return value.has_value();
}

bool readValue(sqlite3_stmt* stmt, int index, uint32_t* out)
{
    const std::optional<int64_t> value = readInteger(stmt, index);
    if (value)
        *out = static_cast<uint32_t>(*value);
    return value.has_value();
}

// Reads column |index| of the row into |out|; names the field in the log when it cannot.
template <class T>
bool readField(sqlite3_stmt* stmt, int index, const char* name, T* out)
{
    if (readValue(stmt, index, out))
        return true;
    LOG(ERROR) << (std::string("Failed to get field '") + name + "'").c_str();
    return false;
}

// A row of "users" (SELECT *): id, name, group, salt, verifier, sessions, flags.
std::optional<base::User> readUser(sqlite3_stmt* stmt)
{
    base::User user;
    if (!readField(stmt, 0, "id", &user.entry_id) || !readField(stmt, 1, "name", &user.name) ||
        !readField(stmt, 2, "group", &user.group) || !readField(stmt, 3, "salt", &user.salt) ||
        !readField(stmt, 4, "verifier", &user.verifier) ||
        !readField(stmt, 5, "sessions", &user.sessions) ||
        !readField(stmt, 6, "flags", &user.flags))
    {
        return std::nullopt;
    }
    return user;
}

// A row of "hosts" (SELECT *): the host's ID comes first.
std::optional<HostId> readHostId(sqlite3_stmt* stmt)
{
    int64_t id = 0;
    if (!readField(stmt, 0, "id", &id))
        return std::nullopt;
    return static_cast<HostId>(id);
}

bool isCompleteUser(const base::User& user)
{
    return !user.name.isEmpty() && !user.group.isEmpty() && !user.salt.isEmpty() &&
           !user.verifier.isEmpty();
}

// Binds the six account columns as parameters 1 to 6.
bool bindUser(sqlite3_stmt* stmt, const base::User& user)
{
    return writeText(stmt, user.name, 1) && writeText(stmt, user.group, 2) &&
           writeBlob(stmt, user.salt, 3) && writeBlob(stmt, user.verifier, 4) &&
           writeInt(stmt, static_cast<int32_t>(user.sessions), 5) &&
           writeInt(stmt, static_cast<int32_t>(user.flags), 6);
}

} // namespace

DatabaseSqlite::DatabaseSqlite(sqlite3* db, int folder_fd)
    : db_(db),
      folder_fd_(folder_fd)
{
    // Nothing else.
}

DatabaseSqlite::~DatabaseSqlite()
{
    sqlite3_close(db_);
    if (folder_fd_ >= 0)
        ::close(folder_fd_);
}

// static
QString DatabaseSqlite::databaseDirectory()
{
    if (!testDirectory().isEmpty())
        return testDirectory();
    return QCoreApplication::applicationDirPath() + QStringLiteral("/config");
}

// static
QString DatabaseSqlite::filePath()
{
    const QString directory = databaseDirectory();
    if (directory.isEmpty())
        return QString();
    return directory + QLatin1String(kFileName);
}

// static
void DatabaseSqlite::setDirectoryForTesting(const QString& directory)
{
    testDirectory() = directory;
}

// static
void DatabaseSqlite::setIdSourceForTesting(std::function<uint32_t()> source)
{
    idSource() = std::move(source);
}

// static
std::unique_ptr<DatabaseSqlite> DatabaseSqlite::create()
{
    const QString directory = databaseDirectory();
    if (directory.isEmpty())
    {
        LOG(ERROR) << "Invalid directory path";
        return nullptr;
    }

    QFileInfo directory_info(directory);
    if (!directory_info.exists())
    {
        if (!base::sys::makePrivateDirectory(directory))
        {
            LOG(ERROR) << "Unable to create directory for database";
            return nullptr;
        }
    }
    else if (!directory_info.isDir())
    {
        LOG(ERROR) << "Unable to create directory for database. Need to delete file" << directory;
        return nullptr;
    }

    const QString file_path = filePath();
    if (file_path.isEmpty())
    {
        LOG(ERROR) << "Invalid file path";
        return nullptr;
    }

    if (QFileInfo::exists(file_path) || QFileInfo(file_path).isSymLink())
    {
        // Every start after the first finds it: the caller then opens it.
        LOG(INFO) << "Database file already exists";
        return nullptr;
    }

    std::unique_ptr<DatabaseSqlite> db = openFile(file_path);
    if (!db)
        return nullptr;

    char* message = nullptr;
    if (sqlite3_exec(db->db_, "PRAGMA encoding = 'UTF-8';", nullptr, nullptr, &message) !=
        SQLITE_OK)
    {
        LOG(ERROR) << "Failed to set UTF-8 encoding: " << (message ? message : "");
        sqlite3_free(message);
        return nullptr;
    }

    if (sqlite3_exec(db->db_, kCreateScript, nullptr, nullptr, &message) != SQLITE_OK)
    {
        LOG(ERROR) << "sqlite3_exec failed:" << (message ? message : "");
        sqlite3_free(message);
        return nullptr;
    }

    return db;
}

// static
QString DatabaseSqlite::check()
{
    const QString file_path = filePath();
    const QFileInfo info(file_path);
    if (info.isSymLink())
        return QStringLiteral("the database %1 is a symbolic link").arg(file_path);
    if (!info.exists())
        return QStringLiteral("the database %1 does not exist").arg(file_path);
    if (!info.isFile())
        return QStringLiteral("the database %1 is not a file").arg(file_path);

    std::unique_ptr<DatabaseSqlite> db = openFile(file_path);
    if (!db)
        return QStringLiteral("the database %1 cannot be opened").arg(file_path);

    const auto failure = [&](const QString& what) {
        return QStringLiteral("the database %1 %2: %3")
            .arg(file_path, what, QString::fromUtf8(sqlite3_errmsg(db->db_)));
    };

    {
        Statement stmt;
        if (stmt.prepare(db->db_, "PRAGMA integrity_check") != SQLITE_OK)
            return failure(QStringLiteral("cannot be checked"));
        QStringList problems;
        int step = SQLITE_ROW;
        // The check reports at most 100 problems by default; a few name the damage.
        while (problems.size() < 3 && (step = sqlite3_step(stmt.get())) == SQLITE_ROW)
        {
            const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
            problems.append(text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString());
        }
        if (step != SQLITE_ROW && step != SQLITE_DONE)
            return failure(QStringLiteral("fails its integrity check"));
        if (problems != QStringList{ QStringLiteral("ok") })
        {
            return QStringLiteral("the database %1 fails its integrity check: %2")
                .arg(file_path, problems.join(QStringLiteral("; ")));
        }
    }

    // Rows are read by column index: both tables with every column, in order.
    static const char* const kSchemaProbes[] = {
        "SELECT \"id\", \"name\", \"group\", \"salt\", \"verifier\", \"sessions\", \"flags\" FROM users LIMIT 0",
        "SELECT \"id\", \"key\" FROM hosts LIMIT 0",
    };
    for (const char* probe : kSchemaProbes)
    {
        Statement stmt;
        if (stmt.prepare(db->db_, probe) != SQLITE_OK)
            return failure(QStringLiteral("lacks the router's tables"));
    }
    return QString();
}

// static
std::unique_ptr<DatabaseSqlite> DatabaseSqlite::open()
{
    const QString file_path = filePath();
    if (file_path.isEmpty())
    {
        LOG(ERROR) << "Invalid file path";
        return nullptr;
    }
    return openFile(file_path);
}

// static
std::unique_ptr<DatabaseSqlite> DatabaseSqlite::openFile(const QString& file_path)
{
    LOG(INFO) << "Opening database:" << file_path;

    // A link would have the router write where it points, wherever that is.
    if (QFileInfo(file_path).isSymLink())
    {
        LOG(ERROR) << "The database" << file_path << "is a symbolic link; it is not opened";
        return nullptr;
    }

    // The file holds every account's verifier: make it private before SQLite writes to it.
    // SQLite gives its journal files the permissions of the database file.
    QFile file(file_path);
    if (!file.exists() && file.open(QIODevice::WriteOnly))
        file.close();
    if (file.exists())
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // SQLite refuses paths longer than 512 bytes: a database deeper than that is opened through
    // a short name of its folder, held open meanwhile.
    int folder_fd = -1;
    QByteArray name = file_path.toUtf8();
    const char* vfs = nullptr;
    if (name.size() > kLongDatabasePath)
    {
        const QFileInfo info(file_path);
        folder_fd = ::open(info.absolutePath().toUtf8().constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        vfs = shortPathVfs();
        if (folder_fd < 0 || !vfs)
        {
            LOG(ERROR) << "Unable to reach the folder of the database:" << info.absolutePath();
            if (folder_fd >= 0)
                ::close(folder_fd);
            return nullptr;
        }
        name = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(folder_fd) + '/' + info.fileName().toUtf8();
    }

    sqlite3* db = nullptr;
    const int code = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
    if (code != SQLITE_OK)
    {
        LOG(ERROR) << "sqlite3_open failed:" << errorText(code) << "(" << code << ")";
        sqlite3_close(db);
        if (folder_fd >= 0)
            ::close(folder_fd);
        return nullptr;
    }

    // Another connection (the user list's, or a tool) may hold the lock for a moment; wait for
    // it rather than answer a host "no such ID" or refuse a login.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);

    // A write the router has answered must outlast a power cut. With the rollback journal,
    // FULL syncs the journal and the database but not the folder once the journal is deleted:
    // after a cut the journal can be back, hot, and roll the answered transaction back. EXTRA
    // syncs the folder as well; the file itself stays as it is.
    char* message = nullptr;
    if (sqlite3_exec(db, "PRAGMA synchronous = EXTRA;", nullptr, nullptr, &message) != SQLITE_OK)
    {
        LOG(ERROR) << "Unable to make the database" << file_path << "durable:" << (message ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
        if (folder_fd >= 0)
            ::close(folder_fd);
        return nullptr;
    }

    return std::unique_ptr<DatabaseSqlite>(new DatabaseSqlite(db, folder_fd));
}

QList<base::User> DatabaseSqlite::userList()
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    QList<base::User> users;

    Statement stmt;
    const int code = stmt.prepare(db_, "SELECT * FROM users");
    if (code != SQLITE_OK)
    {
        LOG(ERROR) << "sqlite3_prepare failed:" << errorText(code) << "(" << code << ")";
        return users;
    }

    while (sqlite3_step(stmt.get()) == SQLITE_ROW)
    {
        std::optional<base::User> user = readUser(stmt.get());
        if (user)
            users.append(std::move(*user));
    }

    return users;
}

bool DatabaseSqlite::addUser(const base::User& user)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (!isCompleteUser(user))
    {
        LOG(ERROR) << "Not valid user";
        return false;
    }

    LOG(INFO) << "[addUser] Writing user name: " << user.name;
    LOG(INFO) << "[addUser] User name hex: " << user.name.toUtf8().toHex();
    LOG(INFO) << "[addUser] Salt size: " << user.salt.size();
    LOG(INFO) << "[addUser] Verifier size: " << user.verifier.size();

    bool written = false;
    {
        Statement stmt;
        const int code = stmt.prepare(
            db_,
            "INSERT INTO users ('id', 'name', 'group', 'salt', 'verifier', 'sessions', 'flags') "
            "VALUES (NULL, ?, ?, ?, ?, ?, ?);");
        if (code != SQLITE_OK)
        {
            LOG(ERROR) << "sqlite3_prepare failed:" << errorText(code) << "(" << code << ")";
            return false;
        }

        if (!checkUtf8(user.name))
            LOG(ERROR) << "Invalid UTF-8 encoding for user name: " << user.name;

        if (bindUser(stmt.get(), user))
        {
            const int step = sqlite3_step(stmt.get());
            if (step == SQLITE_DONE)
                written = true;
            else
                LOG(ERROR) << "sqlite3_step failed:" << errorText(step) << "(" << step << ")";
        }
    }

    if (!written)
    {
        LOG(ERROR) << "User name write operation failed, skipping read-back verification.";
        return false;
    }

    LOG(INFO) << "User name written successfully: " << user.name;
    readBackUser(user);
    return true;
}

void DatabaseSqlite::readBackUser(const base::User& user)
{
    // Diagnostics only: they never change the result of the addition.
    LOG(INFO) << "Starting read-back verification...";
    {
        Statement stmt;
        const int code = stmt.prepare(db_, "SELECT name FROM users WHERE name = ?");
        if (code != SQLITE_OK)
        {
            LOG(ERROR) << "Failed to prepare read-back query: " << errorText(code);
        }
        else
        {
            LOG(INFO) << "Read-back query prepared successfully.";
            if (!checkUtf8(user.name))
                LOG(ERROR) << "Invalid UTF-8 encoding for user name: " << user.name;

            if (!writeText(stmt.get(), user.name, 1))
            {
                LOG(ERROR) << "Failed to bind parameter for read-back query.";
            }
            else
            {
                LOG(INFO) << "Read-back query parameter bound successfully.";
                if (sqlite3_step(stmt.get()) == SQLITE_ROW)
                {
                    const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
                    LOG(INFO) << "Read back user name: "
                              << (text ? QString::fromUtf8(reinterpret_cast<const char*>(text))
                                       : QStringLiteral("NULL"));
                }
                else
                {
                    LOG(ERROR) << "Read-back query did not return any rows.";
                }
            }
        }
    }
}

bool DatabaseSqlite::modifyUser(const base::User& user)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (!isCompleteUser(user))
    {
        LOG(ERROR) << "Not valid user";
        return false;
    }

    Statement stmt;
    const int code = stmt.prepare(
        db_,
        "UPDATE users SET ('name', 'group', 'salt', 'verifier', 'sessions', 'flags') = "
        "(?, ?, ?, ?, ?, ?) WHERE id=?");
    if (code != SQLITE_OK)
    {
        LOG(ERROR) << "sqlite3_prepare failed:" << errorText(code) << "(" << code << ")";
        return false;
    }

    if (!checkUtf8(user.name))
        LOG(ERROR) << "Invalid UTF-8 encoding for user name: " << user.name;

    if (!bindUser(stmt.get(), user) || !writeInt64(stmt.get(), user.entry_id, 7))
        return false;

    const int step = sqlite3_step(stmt.get());
    if (step != SQLITE_DONE)
    {
        LOG(ERROR) << "sqlite3_step failed:" << errorText(step) << "(" << step << ")";
        return false;
    }

    // An id that names no account changes nothing; that is not a success for the caller.
    if (sqlite3_changes(db_) != 1)
    {
        LOG(ERROR) << "No user with id" << user.entry_id;
        return false;
    }
    return true;
}

bool DatabaseSqlite::removeUser(int64_t entry_id)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    Statement stmt;
    const int code = stmt.prepare(db_, "DELETE FROM users WHERE id=?");
    if (code != SQLITE_OK)
    {
        LOG(ERROR) << "sqlite3_prepare failed:" << errorText(code);
        return false;
    }

    if (!writeInt64(stmt.get(), entry_id, 1))
        return false;

    const int step = sqlite3_step(stmt.get());
    if (step != SQLITE_DONE)
    {
        LOG(ERROR) << "sqlite3_step failed:" << errorText(step) << "(" << step << ")";
        return false;
    }

    if (sqlite3_changes(db_) != 1)
    {
        LOG(ERROR) << "No user with id" << entry_id;
        return false;
    }
    return true;
}

base::User DatabaseSqlite::findUser(const QString& name, bool* store_failed)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (store_failed)
        *store_failed = true;

    // Everything but "no such row" means the account may exist: the administrator has to learn
    // which file failed, since the login itself can only be refused.
    auto failed = [&name](const QString& reason) {
        LOG(ERROR) << "Unable to read the account" << name << "from the database" << filePath()
                   << ":" << reason;
        return base::User();
    };
    auto sqliteFailure = [](const char* call, int code) {
        return QStringLiteral("%1 failed: %2 (%3)").arg(QLatin1String(call), errorText(code)).arg(code);
    };

    Statement stmt;
    const int code = stmt.prepare(db_, "SELECT * FROM users WHERE name=?");
    if (code != SQLITE_OK)
    {
        LOG(ERROR) << "sqlite3_prepare failed:" << errorText(code) << "(" << code << ")";
        return failed(sqliteFailure("sqlite3_prepare", code));
    }

    if (!checkUtf8(name))
        LOG(ERROR) << "Invalid UTF-8 encoding for user name: " << name;

    if (!writeText(stmt.get(), name, 1))
        return failed(QStringLiteral("the name cannot be bound"));

    const int step = sqlite3_step(stmt.get());
    if (step == SQLITE_DONE)
    {
        if (store_failed)
            *store_failed = false;
        return base::User();
    }
    if (step != SQLITE_ROW)
        return failed(sqliteFailure("sqlite3_step", step));

    std::optional<base::User> user = readUser(stmt.get());
    if (!user)
        return failed(QStringLiteral("the account's row is damaged"));

    if (store_failed)
        *store_failed = false;
    return *user;
}

Database::ErrorCode DatabaseSqlite::hostId(const QByteArray& key_hash, HostId* host_id)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (key_hash.isEmpty())
    {
        LOG(ERROR) << "Invalid key hash";
        return ErrorCode::UNKNOWN;
    }
    if (!host_id)
    {
        LOG(ERROR) << "Invalid host id";
        return ErrorCode::UNKNOWN;
    }

    *host_id = 0;

    Statement stmt;
    const int code = stmt.prepare(db_, "SELECT * FROM hosts WHERE key=?");
    if (code != SQLITE_OK)
    {
        LOG(ERROR) << "sqlite3_prepare failed:" << errorText(code) << "(" << code << ")";
        return ErrorCode::UNKNOWN;
    }

    if (!writeBlob(stmt.get(), key_hash, 1))
        return ErrorCode::UNKNOWN;

    const int step = sqlite3_step(stmt.get());
    if (step == SQLITE_ROW)
    {
        const std::optional<HostId> id = readHostId(stmt.get());
        if (!id)
            return ErrorCode::UNKNOWN;
        *host_id = *id;
        return ErrorCode::SUCCESS;
    }

    // No row is the normal answer for a key this router never issued. Anything else (a lock
    // that outlasted the busy time-out, an I/O error) says nothing about the host, which must
    // not be told to forget its ID.
    if (step == SQLITE_DONE)
        return ErrorCode::NO_HOST_FOUND;

    LOG(ERROR) << "sqlite3_step failed:" << errorText(step) << "(" << step << ")";
    return ErrorCode::UNKNOWN;
}

bool DatabaseSqlite::addHost(const QByteArray& key_hash)
{
    DCHECK_ON_SEQUENCE(sequence_checker_);
    if (key_hash.isEmpty())
    {
        LOG(ERROR) << "Invalid parameters";
        return false;
    }

    for (int attempt = 0; attempt < kMaxHostIdAttempts; ++attempt)
    {
        const uint32_t random = idSource() ? idSource()() : base::Random::number32();
        // Always nine decimal digits.
        const int64_t candidate = static_cast<int64_t>(random % 900000000U) + 100000000;

        {
            Statement probe;
            int code = probe.prepare(db_, "SELECT id FROM hosts WHERE id=?");
            if (code != SQLITE_OK)
            {
                LOG(ERROR) << "sqlite3_prepare failed:" << errorText(code) << "(" << code << ")";
                continue;
            }
            if (writeInt64(probe.get(), candidate, 1))
            {
                code = sqlite3_step(probe.get());
                if (code == SQLITE_ROW)
                    continue;
                if (code != SQLITE_DONE)
                    LOG(ERROR) << "sqlite3_step failed:" << errorText(code) << "(" << code << ")";
            }
        }

        Statement insert;
        int code = insert.prepare(db_, "INSERT INTO hosts ('id', 'key') VALUES (?, ?)");
        if (code != SQLITE_OK)
        {
            LOG(ERROR) << "sqlite3_prepare failed:" << errorText(code) << "(" << code << ")";
            return false;
        }
        if (!writeInt64(insert.get(), candidate, 1) || !writeBlob(insert.get(), key_hash, 2))
            return false;

        code = sqlite3_step(insert.get());
        if (code != SQLITE_DONE)
        {
            LOG(ERROR) << "sqlite3_step failed:" << errorText(code) << "(" << code << ")";
            return false;
        }
        return true;
    }

    LOG(ERROR) << "Failed to generate unique host id";
    return false;
}

} // namespace router
