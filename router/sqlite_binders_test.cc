#include "router/sqlite_binders.h"

#include "base/crypto/scoped_log_capture.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>

namespace router {
namespace {

// A statement with two parameters, so that index 3 is out of range.
class SqliteBindersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        ASSERT_EQ(sqlite3_prepare_v2(db_, "SELECT ?1, ?2", -1, &stmt_, nullptr), SQLITE_OK);
    }

    void TearDown() override
    {
        sqlite3_finalize(stmt_);
        sqlite3_close(db_);
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// The text and blob writers name themselves in brackets; the integer writers do not, and their
// line is spaced differently. Both forms are read by people who search the router's logs.
TEST_F(SqliteBindersTest, RefusedValueIsLoggedInItsWritersForm)
{
    struct Case
    {
        const char* what;
        std::function<bool(sqlite3_stmt*, int)> write;
        const char* line;
    } const cases[] = {
        { "text", [](sqlite3_stmt* stmt, int index) { return writeText(stmt, "name", index); },
          "[writeText] sqlite3_bind_text failed:  \"column index out of range\"  (error code:  25 , "
          "column:  3 )" },
        { "blob",
          [](sqlite3_stmt* stmt, int index) { return writeBlob(stmt, QByteArray("\x01\x02", 2), index); },
          "[writeBlob] sqlite3_bind_blob failed:  \"column index out of range\"  (error code:  25 , "
          "column:  3 )" },
        { "int", [](sqlite3_stmt* stmt, int index) { return writeInt(stmt, -7, index); },
          "sqlite3_bind_int failed: \"column index out of range\" (error code: 25 column: 3 )" },
        { "int64",
          [](sqlite3_stmt* stmt, int index) { return writeInt64(stmt, int64_t{ 1 } << 40, index); },
          "sqlite3_bind_int64 failed: \"column index out of range\" (error code: 25 column: 3 )" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        base::ScopedLogCapture log;
        EXPECT_TRUE(c.write(stmt_, 1));
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
        EXPECT_FALSE(c.write(stmt_, 3));
        EXPECT_EQ(log.lines(), QStringList{ QString::fromUtf8(c.line) });
    }
}

// A bound value is SQLite's own copy: the caller's buffer may go at once.
TEST_F(SqliteBindersTest, BoundValuesReadBackAfterTheirBuffersAreGone)
{
    {
        QString text = QStringLiteral("Grüße");
        QByteArray blob("\x00\xff", 2);
        ASSERT_TRUE(writeText(stmt_, text, 1));
        ASSERT_TRUE(writeBlob(stmt_, blob, 2));
        text.fill(QLatin1Char('x'));
        blob.fill('y');
    }
    ASSERT_EQ(sqlite3_step(stmt_), SQLITE_ROW);
    EXPECT_EQ(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, 0))),
              QStringLiteral("Grüße"));
    ASSERT_EQ(sqlite3_column_bytes(stmt_, 1), 2);
    EXPECT_EQ(QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt_, 1)), 2), QByteArray("\x00\xff", 2));
}

} // namespace
} // namespace router
