// The writers that bind one value to a parameter of a prepared SQLite statement, used by every
// operation of the router's database. |index| is the 1-based parameter index. Each returns false,
// after logging SQLite's error text and code with the column, when SQLite refuses the value;
// texts and blobs are copied, so the caller's buffers need not outlive the call.

#ifndef ROUTER_SQLITE_BINDERS_H
#define ROUTER_SQLITE_BINDERS_H

#include <QByteArray>
#include <QString>

#include <cstdint>

struct sqlite3_stmt;

namespace router {

// Also logs at INFO the text and its UTF-8 bytes in hex.
bool writeText(sqlite3_stmt* stmt, const QString& text, int index);
bool writeBlob(sqlite3_stmt* stmt, const QByteArray& blob, int index);
bool writeInt(sqlite3_stmt* stmt, int32_t value, int index);
bool writeInt64(sqlite3_stmt* stmt, int64_t value, int index);

} // namespace router

#endif // ROUTER_SQLITE_BINDERS_H
